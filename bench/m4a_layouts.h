#pragma once
// Songs of any size for the benchmarks, made from the fixture site's small M4A sample
// (site/audio/song.m4a: ftyp, moov, free, mdat): its mdat grown by filler after the samples,
// with moov ahead of the audio or after it. Every layout plays the same four seconds.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace tb::bench {

struct Box {
    std::size_t start = 0;  // of its head
    std::size_t size = 0;
};

inline std::uint32_t bigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

inline void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
}

// The sample's boxes all have 32-bit sizes.
inline std::optional<Box> findBox(const std::string& bytes, std::size_t from, std::size_t to, const char* type)
{
    for (std::size_t at = from; at + 8 <= to;) {
        const std::size_t size = bigEndian32(bytes, at);
        if (size < 8)
            return std::nullopt;
        if (bytes.compare(at + 4, 4, type) == 0)
            return Box{at, size};
        at += size;
    }
    return std::nullopt;
}

inline std::optional<Box> findPath(const std::string& bytes, Box box, std::initializer_list<const char*> path)
{
    for (const char* type : path) {
        const std::optional<Box> inner = findBox(bytes, box.start + 8, box.start + box.size, type);
        if (!inner)
            return std::nullopt;
        box = *inner;
    }
    return box;
}

// The sample (ftyp, moov, free, mdat) with mdat grown to `bytes` by filler after its samples:
// the chunk offsets still point at the same audio.
inline std::string movieFirst(const std::string& sample, std::size_t bytes)
{
    const std::optional<Box> mdat = findBox(sample, 0, sample.size(), "mdat");
    if (!mdat || mdat->start + mdat->size != sample.size() || bytes < sample.size())
        return {};
    std::string grown = sample;
    grown.resize(bytes, '\0');
    putBigEndian32(grown, mdat->start, static_cast<std::uint32_t>(mdat->size + bytes - sample.size()));
    return grown;
}

// The same file as ftyp, mdat, moov, with every chunk offset moved by as much as the audio moved.
inline std::string movieLast(const std::string& first)
{
    const std::optional<Box> ftyp = findBox(first, 0, first.size(), "ftyp");
    const std::optional<Box> moov = findBox(first, 0, first.size(), "moov");
    const std::optional<Box> mdat = findBox(first, 0, first.size(), "mdat");
    if (!ftyp || !moov || !mdat)
        return {};
    std::string movie = first.substr(moov->start, moov->size);
    const std::size_t newMdatStart = ftyp->size;
    for (std::size_t track = 8; track < movie.size();) {
        const std::optional<Box> trak = findBox(movie, track, movie.size(), "trak");
        if (!trak)
            break;
        const std::optional<Box> stco = findPath(movie, *trak, {"mdia", "minf", "stbl", "stco"});
        if (!stco)
            return {};
        const std::uint32_t count = bigEndian32(movie, stco->start + 12);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = stco->start + 16 + 4 * i;
            putBigEndian32(movie, at, static_cast<std::uint32_t>(bigEndian32(movie, at) - mdat->start + newMdatStart));
        }
        track = trak->start + trak->size;
    }
    return first.substr(0, ftyp->size) + first.substr(mdat->start, mdat->size) + movie;
}

}  // namespace tb::bench
