// What writing a finished song's tags costs: 100 songs of about 5 MB, each a fresh copy of an
// M4A file as the queue has just written it (so its bytes are in the page cache), tagged
// with its own title, artist, year, page address and uploader. Two layouts of the same
// audio: the `moov` box ahead of the audio (made for playing while downloading; the tags
// make it grow, so the audio behind it moves) and the `moov` box after the audio. Prints
// the median, 90th percentile and slowest time per song; see bench/README.md.
//   tagging_bench [--songs N] [--mib N] [--folder DIR] [--keep]
// --keep leaves the untagged and tagged copies of the first song of each layout in the folder
// (a new one under the temporary folder unless --folder names one).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "downloads/tagging/tag_writer.h"

namespace {

using namespace tb::downloads;

struct Box {
    std::size_t start = 0;  // of its head
    std::size_t size = 0;
};

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
}

// The sample's boxes all have 32-bit sizes.
std::optional<Box> findBox(const std::string& bytes, std::size_t from, std::size_t to, const char* type)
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

std::optional<Box> findPath(const std::string& bytes, Box box, std::initializer_list<const char*> path)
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
std::string movieFirst(const std::string& sample, std::size_t bytes)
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
std::string movieLast(const std::string& first)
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

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

struct Figures {
    double medianMs = 0;
    double p90Ms = 0;
    double slowestMs = 0;
    int failed = 0;
};

Figures tagSongs(const std::string& folder, const std::string& file, int songs, const std::string& keptName)
{
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < songs; ++i) {
        const std::string path = folder + "/song " + std::to_string(i) + ".m4a.Ab12Cd.part";
        if (!writeFile(path, file)) {
            ++figures.failed;
            continue;
        }
        const SongTags tags = songTags("歌手" + std::to_string(i) + " - 夜空中的星 第" + std::to_string(i) + "版", "音乐小站",
                                       "2016-12-05 13:20", "http://127.0.0.1:8610/up/" + std::to_string(172787 - i));
        const auto start = std::chrono::steady_clock::now();
        const TagResult result = writeSongTags(path, tags);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        figures.failed += result == TagResult::Written ? 0 : 1;
        if (i == 0 && !keptName.empty()) {
            writeFile(folder + "/" + keptName + " untagged.m4a", file);
            std::filesystem::rename(path, folder + "/" + keptName + " tagged.m4a");
        }
        std::filesystem::remove(path);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        figures.medianMs = times[times.size() / 2];
        figures.p90Ms = times[times.size() * 9 / 10];
        figures.slowestMs = times.back();
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    int songs = 100;
    bool keep = false;
    double mib = 5;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--songs") == 0 && hasValue)
            songs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mib") == 0 && hasValue)
            mib = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--folder") == 0 && hasValue)
            folder = argv[++i];
    }
    const std::string sample = readFile(TUNEBASKET_SOURCE_DIR "/site/audio/song.m4a");
    const std::string first = movieFirst(sample, static_cast<std::size_t>(mib * 1024 * 1024));
    const std::string last = movieLast(first);
    if (first.empty() || last.empty()) {
        std::fprintf(stderr, "site/audio/song.m4a is not laid out as ftyp, moov, free, mdat\n");
        return 1;
    }
    const bool ownFolder = folder.empty();
    if (ownFolder) {
        std::string name = std::filesystem::temp_directory_path() / "tunebasket-tagging-bench.XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = name;
    }
    std::filesystem::create_directories(folder);
    std::printf("%d songs of %.1f MiB, in %s\n\n", songs, static_cast<double>(first.size()) / (1024 * 1024), folder.c_str());
    std::printf("| layout | median ms | 90th percentile ms | slowest ms | failed |\n|---|---:|---:|---:|---:|\n");
    for (const auto& [name, file] : {std::pair{"moov ahead of the audio", &first}, std::pair{"moov after the audio", &last}}) {
        const Figures figures = tagSongs(folder, *file, songs, keep ? std::string(name).substr(0, 10) : std::string());
        std::printf("| %s | %.2f | %.2f | %.2f | %d |\n", name, figures.medianMs, figures.p90Ms, figures.slowestMs,
                    figures.failed);
    }
    std::error_code ignored;
    if (ownFolder && !keep)
        std::filesystem::remove(folder, ignored);
    return 0;
}
