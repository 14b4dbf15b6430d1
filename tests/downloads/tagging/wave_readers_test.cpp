// WAVE tags as players find them. GStreamer, which many Linux players play through, reads
// only the RIFF INFO list (gst-discoverer-1.0 shows what it found); exiftool reads that list
// too (told that its text is UTF-8, as TagLib writes it: exiftool takes it for Latin-1
// otherwise). mutagen reads the ID3v2 chunk (tag_writer_test.cpp); the audio and a second
// write changing nothing are checked there for every format.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "downloads/tagging/tag_writer.h"
#include "engine_test_support.h"

namespace tb::downloads {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

struct ReadFields {
    std::string title;
    std::string artist;
    std::string date;
    std::string comment;
};

std::string outputOf(const std::string& command)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> program(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    for (std::size_t n; program && (n = std::fread(buffer, 1, sizeof buffer, program.get())) > 0;)
        output.append(buffer, n);
    return output;
}

// The first "  name: value" line of gst-discoverer's tag list for each field.
ReadFields gstreamerFields(const std::string& path)
{
    const std::string output = outputOf("/usr/bin/gst-discoverer-1.0 -v '" + path + "' 2>&1");
    const auto field = [&output](const std::string& name) {
        const std::size_t at = output.find("\n      " + name + ": ");
        if (at == std::string::npos)
            return std::string();
        const std::size_t start = at + 9 + name.size();
        return output.substr(start, output.find('\n', start) - start);
    };
    EXPECT_NE(output.find("container format: WAV"), std::string::npos) << output;
    return {field("title"), field("artist"), field("datetime"), field("comment")};
}

// exiftool's RIFF INFO fields, one tab-separated line; "-" for a field it did not find.
ReadFields exiftoolFields(const std::string& path)
{
    std::string output = outputOf(
        "/usr/bin/exiftool -charset RIFF=UTF8 -T -RIFF:Title -RIFF:Artist "
        "-RIFF:DateCreated -RIFF:Comment '"
        + path + "' 2>&1");
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= output.size();) {
        const std::size_t end = std::min(output.find_first_of("\t\n", at), output.size());
        const std::string value = output.substr(at, end - at);
        fields.push_back(value == "-" ? std::string() : value);
        at = end + 1;
    }
    if (fields.size() < 4)
        return {"exiftool: " + output, {}, {}, {}};
    return {fields[0], fields[1], fields[2], fields[3]};
}

void expectFields(const ReadFields& read, const std::string& title, const std::string& artist, const std::string& date,
                  const std::string& comment)
{
    EXPECT_EQ(read.title, title);
    EXPECT_EQ(read.artist, artist);
    EXPECT_EQ(read.date, date);
    EXPECT_EQ(read.comment, comment);
}

TEST(WaveTags, PlayersThatReadTheInfoListFindTitleArtistYearAndPage)
{
    const TempDir dir;
    const std::string path = dir / "song.wav";
    writeFile(path, readFile(AUDIO_SAMPLES "/song.wav"));
    const SongTags full =
        songTags("赵一鸣 - 夜空中的星 (Live)", "音乐小站", "2016-12-05 13:20", "http://127.0.0.1:8610/up/172787");
    ASSERT_EQ(writeSongTags(path, full), TagResult::Written);
    for (const auto& [reader, fields] :
         {std::pair{"GStreamer", gstreamerFields(path)}, std::pair{"exiftool", exiftoolFields(path)}}) {
        SCOPED_TRACE(reader);
        expectFields(fields, "夜空中的星 (Live)", "赵一鸣", "2016", full.comment);
    }

    // No artist and no year: the fields the file already has stay, the others change.
    const SongTags bare = songTags("小幸运", "Music Fan 88", "", "http://127.0.0.1:8610/up/172786");
    ASSERT_EQ(writeSongTags(path, bare), TagResult::Written);
    for (const auto& [reader, fields] :
         {std::pair{"GStreamer", gstreamerFields(path)}, std::pair{"exiftool", exiftoolFields(path)}}) {
        SCOPED_TRACE(reader);
        expectFields(fields, "小幸运", "赵一鸣", "2016", bare.comment);
    }
}

}  // namespace
}  // namespace tb::downloads
