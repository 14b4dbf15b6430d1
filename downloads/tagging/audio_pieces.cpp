#include "downloads/tagging/audio_pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tb::downloads {
namespace {

// A song has a few of these; more is a hostile file, whose every piece TagLib would keep in
// memory.
constexpr std::uint64_t kMostFlacBlocks = 1024;
constexpr std::uint64_t kMostWaveChunks = 1024;
// A fragmented MP4 song has two boxes a fragment, a fragment every second or so.
constexpr std::uint64_t kMostMp4Boxes = 100000;

constexpr std::size_t kId3v2HeaderBytes = 10;
constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::uint64_t kApeFooterBytes = 32;

std::uint8_t byteAt(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// Reads all of count bytes at offset, fewer only at the end of the file; nothing on an error.
std::optional<std::size_t> readAt(int fd, std::uint64_t offset, char* out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

class SinglePiece final : public PieceWalker {
public:
    explicit SinglePiece(std::optional<AudioPiece> piece) : m_piece(piece)
    {
        if (!piece)
            fail();
    }
    std::optional<AudioPiece> next() override { return std::exchange(m_piece, std::nullopt); }

private:
    std::optional<AudioPiece> m_piece;
};

// The size of the ID3v2 tag at the start of the file, 0 without one; nothing when its header
// is no valid one or the tag claims more than the file holds.
std::optional<std::uint64_t> leadingId3v2(FileReader& file)
{
    const std::optional<std::string_view> head = file.view(0, std::min<std::uint64_t>(file.size(), kId3v2HeaderBytes));
    if (!head)
        return std::nullopt;
    if (!head->starts_with("ID3"))
        return 0;
    const std::size_t size = id3v2TagSize(*head);
    if (size == 0 || size > file.size())
        return std::nullopt;
    return size;
}

// Where the audio of an MP3 file ends: ahead of an ID3v1 tag, and ahead of an APE tag (which
// sits before ID3v1 when both are there). Nothing when the APE tag claims more than lies
// between start and it.
std::optional<std::uint64_t> mpegAudioEnd(FileReader& file, std::uint64_t start)
{
    std::uint64_t end = file.size();
    if (end - start >= kId3v1Bytes) {
        const std::optional<std::string_view> id3v1 = file.view(end - kId3v1Bytes, 3);
        if (!id3v1)
            return std::nullopt;
        if (*id3v1 == "TAG")
            end -= kId3v1Bytes;
    }
    if (end - start >= kApeFooterBytes) {
        const std::optional<std::string_view> footer = file.view(end - kApeFooterBytes, kApeFooterBytes);
        if (!footer)
            return std::nullopt;
        if (footer->starts_with("APETAGEX")) {
            // The size counts the items and the footer; a header of the same size may come first.
            const std::uint64_t size = littleEndian32(footer->substr(12, 4));
            const bool header = littleEndian32(footer->substr(20, 4)) & 0x80000000u;
            const std::uint64_t whole = size + (header ? kApeFooterBytes : 0);
            if (size < kApeFooterBytes || whole > end - start)
                return std::nullopt;
            end -= whole;
        }
    }
    return end;
}

std::optional<AudioPiece> mpegAudio(FileReader& file)
{
    const std::optional<std::uint64_t> start = leadingId3v2(file);
    if (!start)
        return std::nullopt;
    const std::optional<std::uint64_t> end = mpegAudioEnd(file, *start);
    if (!end || *end - *start < 4)
        return std::nullopt;
    // A tag that claims more or less than it holds puts its end anywhere but at a frame.
    const std::optional<std::string_view> frame = file.view(*start, 4);
    if (!frame || !isMpegFrameHeader(*frame))
        return std::nullopt;
    return AudioPiece{*start, *end - *start, std::nullopt};
}

std::optional<AudioPiece> flacAudio(FileReader& file)
{
    const std::optional<std::uint64_t> start = leadingId3v2(file);
    if (!start)
        return std::nullopt;
    const std::optional<std::string_view> magic = file.view(*start, 4);
    if (!magic || *magic != "fLaC")
        return std::nullopt;
    std::uint64_t at = *start + 4;
    for (std::uint64_t blocks = 0;; ++blocks) {
        const std::optional<std::string_view> head = file.view(at, 4);
        if (!head || blocks == kMostFlacBlocks)
            return std::nullopt;
        const int type = byteAt(*head, 0) & 0x7F;
        const std::uint64_t length = bigEndian(head->substr(1, 3));
        constexpr int kStreamInfo = 0;
        constexpr int kInvalidType = 127;
        constexpr std::uint64_t kStreamInfoBytes = 34;
        if (type == kInvalidType || (blocks == 0 && (type != kStreamInfo || length != kStreamInfoBytes)))
            return std::nullopt;
        if (length > file.size() - at - 4)
            return std::nullopt;
        at += 4 + length;
        if (byteAt(*head, 0) & 0x80)  // the last block
            break;
    }
    // Frames start with fourteen sync bits, 11111111111110.
    const std::optional<std::string_view> frame = file.view(at, 2);
    if (!frame || byteAt(*frame, 0) != 0xFF || (byteAt(*frame, 1) & 0xFE) != 0xF8)
        return std::nullopt;
    return AudioPiece{at, file.size() - at, std::nullopt};
}

std::optional<AudioPiece> waveAudio(FileReader& file)
{
    constexpr std::uint64_t kRiffHeadBytes = 12;
    constexpr std::uint64_t kChunkHeadBytes = 8;
    const std::optional<std::string_view> riff = file.view(0, kRiffHeadBytes);
    if (!riff || !riff->starts_with("RIFF") || riff->substr(8, 4) != "WAVE")
        return std::nullopt;
    // The RIFF size claims the whole file, no more and no less.
    if (littleEndian32(riff->substr(4, 4)) != file.size() - 8)
        return std::nullopt;
    std::optional<AudioPiece> data;
    bool format = false;
    std::uint64_t chunks = 0;
    for (std::uint64_t at = kRiffHeadBytes; at < file.size(); ++chunks) {
        const std::optional<std::string_view> head = file.view(at, kChunkHeadBytes);
        if (!head || chunks == kMostWaveChunks)
            return std::nullopt;
        const std::uint64_t size = littleEndian32(head->substr(4, 4));
        const std::uint64_t padded = size + (size & 1);  // chunks start at even offsets
        const std::uint64_t body = at + kChunkHeadBytes;
        if (padded > file.size() - body)
            return std::nullopt;
        const std::string_view id = head->substr(0, 4);
        if (id == "data") {
            if (data)  // two would leave it to chance which one a player plays
                return std::nullopt;
            data = AudioPiece{body, size, std::nullopt};
        }
        format = format || id == "fmt ";
        at = body + padded;
    }
    return format ? data : std::nullopt;
}

// The top-level boxes of an MP4 file, one at a time: they must tile the file exactly, each
// with its size (none "to the end of the file"), one `moov` and at least one `mdat` among them.
class Mp4Pieces final : public PieceWalker {
public:
    explicit Mp4Pieces(FileReader& file) : m_file(file) {}

    std::optional<AudioPiece> next() override
    {
        while (!broken() && m_at < m_file.size()) {
            const std::optional<std::string_view> head = m_file.view(m_at, std::min<std::uint64_t>(16, m_file.size() - m_at));
            if (!head || head->size() < 8 || ++m_boxes > kMostMp4Boxes)
                return fail();
            if (m_boxes == 1 && head->substr(4, 4) != "ftyp")
                return fail();
            std::uint64_t size = bigEndian(head->substr(0, 4));
            std::uint64_t headBytes = 8;
            if (size == 1) {  // a 64-bit size follows the type
                if (head->size() < 16)
                    return fail();
                size = bigEndian(head->substr(8, 8));
                headBytes = 16;
            }
            // Size 0, "to the end of the file", swallows whatever a tag writer appends.
            if (size < headBytes || size > m_file.size() - m_at)
                return fail();
            const std::string_view type = head->substr(4, 4);
            const std::uint64_t start = m_at;
            m_at += size;
            m_movies += type == "moov" ? 1 : 0;
            if (type == "mdat") {
                ++m_media;
                return AudioPiece{start + headBytes, size - headBytes, std::nullopt};
            }
        }
        if (m_movies != 1 || m_media == 0)
            return fail();
        return std::nullopt;
    }

private:
    FileReader& m_file;
    std::uint64_t m_at = 0;
    std::uint64_t m_boxes = 0;
    int m_movies = 0;
    std::uint64_t m_media = 0;
};

}  // namespace

std::uint32_t littleEndian32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = std::min<std::size_t>(bytes.size(), 4); i-- > 0;)
        value = (value << 8) | byteAt(bytes, i);
    return value;
}

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

FileReader::FileReader(int fd, std::uint64_t size) : m_fd(fd), m_size(size), m_window(kWindowBytes) {}

std::optional<std::string_view> FileReader::view(std::uint64_t offset, std::size_t count)
{
    if (count > kWindowBytes || offset > m_size || count > m_size - offset)
        return std::nullopt;
    const bool inWindow =
        offset >= m_windowStart && offset - m_windowStart <= m_windowBytes && count <= m_windowBytes - (offset - m_windowStart);
    if (!inWindow) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, m_size - offset));
        const std::optional<std::size_t> got = readAt(m_fd, offset, m_window.data(), wanted);
        m_windowStart = offset;
        m_windowBytes = got.value_or(0);
        if (m_windowBytes < count)  // the file is shorter than it was, or unreadable
            return std::nullopt;
    }
    return std::string_view(m_window.data() + (offset - m_windowStart), count);
}

bool FileReader::read(std::uint64_t offset, char* out, std::size_t count)
{
    constexpr std::size_t kThroughWindow = 4096;
    if (count <= kThroughWindow) {
        const std::optional<std::string_view> bytes = view(offset, count);
        if (bytes && count > 0)
            std::memcpy(out, bytes->data(), count);
        return bytes.has_value();
    }
    if (offset > m_size || count > m_size - offset)
        return false;
    return readAt(m_fd, offset, out, count) == count;
}

std::unique_ptr<PieceWalker> audioPieces(FileReader& file, AudioFormat format)
{
    switch (format) {
    case AudioFormat::Mpeg: return std::make_unique<SinglePiece>(mpegAudio(file));
    case AudioFormat::Flac: return std::make_unique<SinglePiece>(flacAudio(file));
    case AudioFormat::Wav: return std::make_unique<SinglePiece>(waveAudio(file));
    case AudioFormat::Mp4: return std::make_unique<Mp4Pieces>(file);
    case AudioFormat::OggVorbis:
    case AudioFormat::OggOpus: return oggAudioPieces(file, format);
    case AudioFormat::Unknown: break;
    }
    return std::make_unique<SinglePiece>(std::nullopt);
}

}  // namespace tb::downloads
