// The audio of a song file found by its layout: a change to the audio is seen wherever it is,
// a change to anything else (tags, headers, where the pages are cut) is not, also for files
// larger than the buffers the comparison reads through.

#include "downloads/tagging/audio_payload.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "downloads/tagging/tag_writer.h"
#include "engine_test_support.h"
#include "platform/unique_fd.h"

namespace tb::downloads {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
using namespace std::string_literals;

std::string sample(const std::string& extension) { return readFile(std::string(AUDIO_SAMPLES "/song.") + extension); }

AudioFormat formatOf(const std::string& bytes)
{
    return audioFormatOf(std::string_view(bytes).substr(0, kAudioFormatProbeBytes));
}

std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

class AudioPayloadTest : public ::testing::Test {
protected:
    AudioMatch compare(const std::string& served, const std::string& result)
    {
        writeFile(m_dir / "served", served);
        writeFile(m_dir / "result", result);
        const platform::UniqueFd servedFd(::open((m_dir / "served").c_str(), O_RDONLY | O_CLOEXEC));
        const platform::UniqueFd resultFd(::open((m_dir / "result").c_str(), O_RDONLY | O_CLOEXEC));
        return compareAudio(servedFd.get(), resultFd.get(), formatOf(served));
    }

    std::string tagged(const std::string& bytes)
    {
        const std::string path = m_dir / "tagged";
        writeFile(path, bytes);
        const SongTags tags = songTags("赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20", "http://127.0.0.1/up/1");
        EXPECT_EQ(writeSongTags(path, tags), TagResult::Written);
        return readFile(path);
    }

    TempDir m_dir;
};

struct SampleCase {
    std::string extension;
    std::size_t audioByte;                 // a byte of the audio
    std::optional<std::size_t> otherByte;  // a byte of a tag or header
};

TEST_F(AudioPayloadTest, OnlyAChangeToTheAudioCounts)
{
    const std::string ogg = sample("ogg");
    const std::string opus = sample("opus");
    const std::vector<SampleCase> cases = {
        {"mp3", sample("mp3").size() - 1, 15},                 // inside the empty ID3v2 tag
        {"m4a", sample("m4a").size() - 1, 48},                 // the movie's creation time
        {"flac", sample("flac").size() - 1, 100},              // inside the padding block
        {"ogg", ogg.size() - 1, ogg.find("\x03vorbis") + 12},  // the vendor string
        {"opus", opus.size() - 1, opus.find("OpusTags") + 12},
        {"wav", 44 + 100, std::nullopt},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string song = sample(c.extension);
        EXPECT_EQ(compare(song, song), AudioMatch::Same);
        EXPECT_EQ(compare(song, tagged(song)), AudioMatch::Same);
        EXPECT_EQ(compare(song, flipped(song, c.audioByte)), AudioMatch::Different);
        const std::string withTags = tagged(song);
        const std::size_t moved = withTags.find(song.substr(c.audioByte - 31, 32));
        ASSERT_NE(moved, std::string::npos);
        EXPECT_EQ(compare(song, flipped(withTags, moved + 31)), AudioMatch::Different) << "the same byte after tagging";
        if (c.otherByte) {
            EXPECT_EQ(compare(song, flipped(song, *c.otherByte)), AudioMatch::Same);
        }
        // Different for the formats whose audio runs to the end of the file, Unreadable for
        // those whose layout says where it ends.
        EXPECT_NE(compare(song, song.substr(0, song.size() - 1)), AudioMatch::Same) << "a cut result";
        EXPECT_NE(compare(song.substr(0, song.size() / 2), song), AudioMatch::Same) << "a cut original";
    }
}

// Past the 64 KiB the comparison reads at a time and the 128 KiB window the layouts are read
// through: a megabyte of WAVE data (an odd count, padded) and an Ogg stream of many pages.
TEST_F(AudioPayloadTest, SongsLargerThanTheBuffersCompareToTheirLastByte)
{
    const std::string wavSample = sample("wav");
    std::string wav = wavSample.substr(0, 44) + std::string((1 << 20) + 1, '\x80') + '\0';
    const auto setLittleEndian = [&wav](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            wav[at + i] = static_cast<char>(value >> (8 * i));
    };
    setLittleEndian(4, static_cast<std::uint32_t>(wav.size() - 8));
    setLittleEndian(40, (1 << 20) + 1);

    const std::string oggSample = sample("ogg");
    const std::size_t audioPages = 3361;  // the audio starts on the third page
    std::string ogg = oggSample;
    while (ogg.size() < 300 * 1024)
        ogg += oggSample.substr(audioPages);

    for (const std::string& song : {wav, ogg}) {
        SCOPED_TRACE(song.substr(0, 4));
        EXPECT_EQ(compare(song, song), AudioMatch::Same);
        EXPECT_EQ(compare(song, flipped(song, song.size() - (song.starts_with("RIFF") ? 2 : 1))), AudioMatch::Different);
        EXPECT_EQ(compare(song, flipped(song, song.size() / 2)), AudioMatch::Different);
    }
    EXPECT_EQ(compare(wav, flipped(wav, wav.size() - 1)), AudioMatch::Same) << "the pad byte is no audio";
}

}  // namespace
}  // namespace tb::downloads
