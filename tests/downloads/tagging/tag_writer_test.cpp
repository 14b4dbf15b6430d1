// Tags written into the fixture site's real song files, read back by mutagen (read_tags.py):
// each format's fields, the audio untouched, a second write changing nothing, and the files
// we must not write into left byte for byte as they were.

#include "downloads/tagging/tag_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
    std::string mediaToEnd = sample("m4a");  // mdat, the last box, "to the end of the file"
    mediaToEnd.replace(mediaToEnd.find("mdat") - 4, 4, std::string(4, '\0'));
    const std::string id3Ahead = "ID3\x04\x00\x00\x00\x00\x00\x0a"s + std::string(10, '\0');
    const std::vector<Case> cases = {
        {"赵一鸣 - 夜空中的星.m4a.Ab12Cd.part", sample("m4a"), TagResult::Written, "MP4"},
        {"media to the end.m4a", mediaToEnd, TagResult::Written, "MP4"},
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
