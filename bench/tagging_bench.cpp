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
#include "m4a_layouts.h"

namespace {

using namespace tb::downloads;
using tb::bench::movieFirst;
using tb::bench::movieLast;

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
