// Tags written into the fixture site's real song files, read back by mutagen (read_tags.py):
// each format's fields, the audio untouched, a second write changing nothing, and the files
// we must not write into left byte for byte as they were.

#include "downloads/tagging/tag_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloads/tagging/audio_format.h"
#include "engine_test_support.h"

namespace tb::downloads {
namespace {

using test::holdsExactly;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Tags = std::map<std::string, std::string>;
using namespace std::string_literals;

std::string sample(const std::string& extension) { return readFile(std::string(AUDIO_SAMPLES "/song.") + extension); }

// read_tags.py's blocks, one map per file; empty when the reader fails.
std::vector<Tags> readTags(const std::vector<std::string>& paths)
{
    std::string command = "/usr/bin/python3 '" READ_TAGS_SCRIPT "'";
    for (const std::string& path : paths)
        command += " '" + path + "'";  // temporary folders hold no quotes
    const std::unique_ptr<FILE, int (*)(FILE*)> reader(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    for (std::size_t n; reader && (n = std::fread(buffer, 1, sizeof buffer, reader.get())) > 0;)
        output.append(buffer, n);
    std::vector<Tags> files(1);
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        if (line.empty())
            files.emplace_back();
        else
            files.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    files.pop_back();
    return files.size() == paths.size() ? files : std::vector<Tags>{};
}

Tags readTags(const std::string& path)
{
    const std::vector<Tags> files = readTags(std::vector{path});
    return files.empty() ? Tags{} : files[0];
}

// The 32-bit big-endian number at `at`: a box's size, a table's count.
std::uint32_t sizeAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i)
        size = (size << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return size;
}

void setSizeAt(std::string& bytes, std::size_t at, std::uint32_t size)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(size >> (8 * (3 - i)));
}

const SongTags kFull = songTags("赵一鸣 - 夜空中的星 (Live)", "音乐小站", "2016-12-05 13:20", "http://127.0.0.1:8610/up/172787");
const SongTags kBare = songTags("小幸运", "Music Fan 88", "", "http://127.0.0.1:8610/up/172786");

void expectTags(const Tags& read, const SongTags& tags)
{
    EXPECT_EQ(read.at("title"), tags.title);
    EXPECT_EQ(read.at("artist"), tags.artist);
    EXPECT_EQ(read.at("date"), tags.year);
    EXPECT_EQ(read.at("comment"), tags.comment);
    EXPECT_EQ(read.at("uploader"), tags.uploader);
}

struct FormatCase {
    std::string extension;
    std::string readerFormat;
};

TEST(TagWriter, EachFormatGetsItsFieldsAndKeepsItsAudioAndASecondWriteChangesNothing)
{
    const std::vector<FormatCase> cases = {{"m4a", "MP4"},       {"mp3", "MP3"},      {"flac", "FLAC"},
                                           {"ogg", "OggVorbis"}, {"opus", "OggOpus"}, {"wav", "WAVE"}};
    const TempDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string path = dir / ("song." + c.extension);
        writeFile(path, sample(c.extension));
        const Tags before = readTags(path);
        ASSERT_EQ(before.at("format"), c.readerFormat);

        // No artist and no year: no such fields.
        ASSERT_EQ(writeSongTags(path, kBare), TagResult::Written);
        Tags read = readTags(path);
        ASSERT_FALSE(read.empty());
        expectTags(read, kBare);

        ASSERT_EQ(writeSongTags(path, kFull), TagResult::Written);
        read = readTags(path);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.at("format"), c.readerFormat);
        expectTags(read, kFull);
        EXPECT_EQ(read.at("audio"), before.at("audio"));

        const std::string once = readFile(path);
        ASSERT_EQ(writeSongTags(path, kFull), TagResult::Written);
        EXPECT_TRUE(holdsExactly(path, once)) << "tagged twice";

        // Fields without a value leave what the file already says.
        ASSERT_EQ(writeSongTags(path, kBare), TagResult::Written);
        read = readTags(path);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.at("title"), kBare.title);
        EXPECT_EQ(read.at("artist"), kFull.artist);
        EXPECT_EQ(read.at("date"), kFull.year);
        EXPECT_EQ(read.at("audio"), before.at("audio"));
    }
}

// The queue tags its partial files ("….m4a.Ab12Cd.part"): the content says what to write, the
// name says nothing.
TEST(TagWriter, TheContentNotTheNameChoosesTheFormat)
{
    struct Case {
        std::string name;
        std::string bytes;
        TagResult result;
        std::string readerFormat;
    };
    const std::string id3Ahead = "ID3\x04\x00\x00\x00\x00\x00\x0a"s + std::string(10, '\0');
    const std::vector<Case> cases = {
        {"赵一鸣 - 夜空中的星.m4a.Ab12Cd.part", sample("m4a"), TagResult::Written, "MP4"},
        {"song.m4a", sample("mp3"), TagResult::Written, "MP3"},
        {"song.mp3", sample("ogg"), TagResult::Written, "OggVorbis"},
        {"id3-ahead.flac", id3Ahead + sample("flac"), TagResult::Written, "FLAC"},
        {"song.mp3.part", sample("bin"), TagResult::UnknownFormat, "unknown"},
        {"page.m4a", "<!DOCTYPE html><html><body>404</body></html>", TagResult::UnknownFormat, "unknown"},
        {"empty.m4a", "", TagResult::UnknownFormat, "unknown"},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        writeFile(path, c.bytes);
        const std::string served = dir / ("as served " + c.name);  // the reader goes by the name too
        writeFile(served, c.bytes);
        EXPECT_EQ(writeSongTags(path, kFull), c.result);
        const std::vector<Tags> read = readTags({path, served});
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0].at("format"), c.readerFormat);
        EXPECT_EQ(read[0].at("audio"), read[1].at("audio"));
        if (c.result == TagResult::Written)
            expectTags(read[0], kFull);
        else
            EXPECT_TRUE(holdsExactly(path, c.bytes)) << "untouched";
    }
}

// A file that only starts like MP4 is refused before anything rewrites it, and a path that
// is no file fails.
TEST(TagWriter, BrokenFilesAndPathsThatAreNoFileFailUntouched)
{
    const std::string song = sample("m4a");
    const std::string garbage = test::randomBytes(20000);
    const std::size_t movie = song.find("moov") - 4;
    const std::string movieBox = song.substr(movie, sizeAt(song, movie));
    // A chunk offset table that claims 50 entries more than it holds.
    std::string overclaimed = song;
    const std::size_t table = overclaimed.find("stco") + 8;
    setSizeAt(overclaimed, table, sizeAt(overclaimed, table) + 50);
    // Empty trak boxes nested 20 deep at the start of moov.
    std::string deep = "\0\0\0\x08udta"s;
    for (int i = 0; i < 20; ++i)
        deep = "\0\0\0\0trak"s + deep;
    for (std::size_t at = 0; at < deep.size(); at += 8)
        setSizeAt(deep, at, static_cast<std::uint32_t>(deep.size() - at));
    std::string tooDeep = song;
    tooDeep.insert(movie + 8, deep);
    setSizeAt(tooDeep, movie, static_cast<std::uint32_t>(movieBox.size() + deep.size()));
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"truncated", song.substr(0, song.size() / 2)},
        {"cut in a box head", song.substr(0, 36)},
        {"ftyp then garbage", song.substr(0, 32) + garbage},
        {"trailing bytes", song + "x"},
        {"an offset table claiming more than it holds", overclaimed},
        {"boxes nested deeper than a song's", tooDeep},
        {"a second moov", song + movieBox},
        {"no moov", song.substr(0, 28) + "\0\0\0\x10mdat12345678"s},
    };
    const TempDir dir;
    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        const std::string path = dir / "song.m4a";
        writeFile(path, bytes);
        EXPECT_EQ(writeSongTags(path, kFull), TagResult::Failed);
        EXPECT_TRUE(holdsExactly(path, bytes));
    }
    for (const std::string& path : {dir / "missing.m4a", dir / "no folder/song.m4a", dir.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(writeSongTags(path, kFull), TagResult::Failed);
    }
}

// The ID3v2 size of an MP3 file: synchsafe, seven bits a byte.
void setId3SizeAt(std::string& bytes, std::size_t at, std::uint32_t size)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + 6 + i] = static_cast<char>((size >> (7 * (3 - i))) & 0x7F);
}

std::uint32_t littleEndianAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

void setLittleEndianAt(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::size_t filesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

std::string patched(std::string bytes, const std::function<void(std::string&)>& patch)
{
    patch(bytes);
    return bytes;
}

// An APE tag of `size` bytes by its footer (items and footer), without a header.
std::string apeFooter(std::uint32_t size)
{
    std::string footer = "APETAGEX"s + std::string(24, '\0');
    setLittleEndianAt(footer, 8, 2000);
    setLittleEndianAt(footer, 12, size);
    return footer;
}

// The fixture samples' layouts: the MP3 frames start at 20 (after an empty ID3v2 tag), the
// FLAC padding block at 60 and its frames at 8256, the second Ogg Vorbis page at 58, the WAVE
// data chunk at 36, the MP4 mdat box at 1114, last.
constexpr std::size_t kFlacPadding = 60;
constexpr std::size_t kWaveData = 36;
constexpr std::size_t kMp4Media = 1114;

struct LayoutCase {
    std::string what;
    std::string bytes;
    TagResult result;
};

// Files whose tags, boxes, blocks, pages or chunks claim more (or less) than the file holds:
// players play many of them happily, and a tag written over such a claim cuts the audio or
// swallows the tag into it. They are kept byte for byte as served; files whose layout holds,
// trailing tags included, are tagged, and their audio, as another reader finds it, stays.
TEST(TagWriter, LayoutsThatLieAreKeptAsServedAndTheOthersKeepTheirAudio)
{
    const std::string mp3 = sample("mp3");
    const std::string flac = sample("flac");
    const std::string ogg = sample("ogg");
    const std::string wav = sample("wav");
    const std::string m4a = sample("m4a");
    const auto id3Size = [&](std::uint32_t size) { return patched(mp3, [=](std::string& b) { setId3SizeAt(b, 0, size); }); };
    const auto flacPadding = [&](std::uint32_t length) {
        return patched(flac, [=](std::string& b) { setSizeAt(b, kFlacPadding, (0x81u << 24) | length); });
    };
    const auto mediaSize = [&](std::uint32_t size) {
        return patched(m4a, [=](std::string& b) { setSizeAt(b, kMp4Media, size); });
    };
    std::string id3Ahead = "ID3\x04\x00\x00\x00\x00\x00\x0a"s + std::string(10, '\0') + flac;
    setId3SizeAt(id3Ahead, 0, static_cast<std::uint32_t>(id3Ahead.size()) + 1);
    const auto waveSize = [&](std::size_t at, std::int64_t change) {
        return patched(
            wav, [=](std::string& b) { setLittleEndianAt(b, at, static_cast<std::uint32_t>(littleEndianAt(b, at) + change)); });
    };
    const std::vector<LayoutCase> cases = {
        {"MP3: an ID3v2 size past the end", id3Size(static_cast<std::uint32_t>(mp3.size()) + 1000), TagResult::Failed},
        {"MP3: an ID3v2 size short of its tag", id3Size(5), TagResult::Failed},
        {"MP3: an ID3v2 size into the audio", id3Size(100), TagResult::Failed},
        {"MP3: an APE tag larger than the file", mp3 + apeFooter(100000), TagResult::Failed},
        {"MP3: ID3v1 and APE tags at the end", mp3 + apeFooter(32) + "TAG" + std::string(125, 'x'), TagResult::Written},
        {"MP4: mdat of size 0, to the end of the file", mediaSize(0), TagResult::Failed},
        {"MP4: mdat past the end", mediaSize(static_cast<std::uint32_t>(m4a.size() - kMp4Media + 1000)), TagResult::Failed},
        {"FLAC: a metadata block past the end", flacPadding(0xFFFFFF), TagResult::Failed},
        {"FLAC: a metadata block short of its bytes", flacPadding(8192 - 100), TagResult::Failed},
        {"FLAC: an ID3v2 tag ahead of it past the end", id3Ahead, TagResult::Failed},
        {"FLAC: an empty ID3v1 tag at the end", flac + "TAG" + std::string(125, '\0'), TagResult::Written},
        {"Ogg: cut after its first page", ogg.substr(0, 58), TagResult::Failed},
        {"Ogg: cut inside its header packets", ogg.substr(0, 1000), TagResult::Failed},
        {"Ogg: its last page cut", ogg.substr(0, ogg.size() - 10), TagResult::Failed},
        {"Ogg: bytes after its last page", ogg + "OggS", TagResult::Failed},
        {"Opus: cut inside its header packets", sample("opus").substr(0, 60), TagResult::Failed},
        {"WAVE: a data chunk larger than the file", waveSize(kWaveData + 4, 1000), TagResult::Failed},
        {"WAVE: a data chunk short of its bytes", waveSize(kWaveData + 4, -1000), TagResult::Failed},
        {"WAVE: a RIFF size past the end", waveSize(4, 1000), TagResult::Failed},
        {"WAVE: a RIFF size short of the file", waveSize(4, -100), TagResult::Failed},
    };
    const TempDir dir;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "song";
        const std::string served = dir / "served";
        writeFile(path, c.bytes);
        writeFile(served, c.bytes);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        EXPECT_EQ(writeSongTags(path, kFull), c.result);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u) << "the tagged copy keeps the file's permissions";
        if (c.result == TagResult::Written) {
            const std::vector<Tags> read = readTags({path, served});
            ASSERT_EQ(read.size(), 2u);
            expectTags(read[0], kFull);
            EXPECT_EQ(read[0].at("audio"), read[1].at("audio"));
            EXPECT_TRUE(readFile(path).ends_with(c.bytes.substr(c.bytes.size() - 160))) << "the trailing tags stay";
        } else {
            EXPECT_TRUE(holdsExactly(path, c.bytes)) << "untouched";
        }
    }
    EXPECT_EQ(filesIn(dir.path()), 2u) << "no copy is left behind";
}

TEST(AudioFormat, FirstBytesTellTheContainer)
{
    const auto ogg = [](const std::string& packet) {
        return "OggS" + std::string(22, '\0') + std::string(1, '\x01') + std::string(1, '\x1e') + packet;
    };
    const std::vector<std::pair<std::string, AudioFormat>> cases = {
        {"\0\0\0\x20"
         "ftypM4A "s,
         AudioFormat::Mp4},
        {"ID3\x04\x00\x00\x00\x00\x01\x00"s, AudioFormat::Mpeg},
        {"\xff\xfb\x90\x64", AudioFormat::Mpeg},     // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
        {"\xff\xf3\x48\xc4", AudioFormat::Mpeg},     // MPEG-2 layer III
        {"\xff\xf1\x50\x80", AudioFormat::Unknown},  // ADTS: raw AAC, no container we tag
        {"\xff\xfb\xf0\x64", AudioFormat::Unknown},  // bit rate index 15 is no frame
        {"\xff\xfb\x9c\x64", AudioFormat::Unknown},  // sample rate index 3 is no frame
        {"fLaC\x00\x00\x00\x22"s, AudioFormat::Flac},
        {ogg("\x01vorbis"), AudioFormat::OggVorbis},
        {ogg("OpusHead"), AudioFormat::OggOpus},
        {ogg("Speex   "), AudioFormat::Unknown},
        {"OggS", AudioFormat::Unknown},
        {"RIFF\x24\x7d\x00\x00WAVEfmt "s, AudioFormat::Wav},
        {"RIFF\x24\x7d\x00\x00AVI LIST"s, AudioFormat::Unknown},
        {"ID3\x04\x00\x00\x00\x00\x80\x00"s, AudioFormat::Unknown},  // a size that is not synchsafe
        {"\xef\xbb\xbf<!DOCTYPE html>", AudioFormat::Unknown},
        {"ftyp", AudioFormat::Unknown},
        {"", AudioFormat::Unknown},
    };
    for (const auto& [bytes, format] : cases)
        EXPECT_EQ(audioFormatOf(bytes), format) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace tb::downloads
