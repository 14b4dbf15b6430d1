/*
 * Checks splitSongName, yearOf and songTags against tables of names and publishing times, printing
 * each failing input.
 */
#include "downloads/tagging/song_tags.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::downloads {
namespace {

// Concatenates piece the given number of times; a count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct SplitCase {
    std::string name;
    std::string artist;
    std::string title;
};

TEST(SongNameSplit, FirstSeparatorWinsAndNamesWithoutOneAreAllTitle)
{
    // Each of the five characters takes three UTF-8 bytes: 5 × 3 × 20 = 300.
    const std::string longTitle = repeated("很长的歌名", 20);  // 300 bytes
    // Each case holds the full name, the expected artist and the expected title. "Lily Chen - Love
    // Song - Live" splits at its first " - ", so the second stays in the title. The fullwidth
    // hyphen splits with or without blanks, as "周可欣－温柔的勇气" shows.
    const std::vector<SplitCase> cases = {
        {"赵一鸣 - 夜空中的星", "赵一鸣", "夜空中的星"},
        {"小幸运", "", "小幸运"},
        {"Lily Chen - Love Song - Live", "Lily Chen", "Love Song - Live"},
        {"周可欣－温柔的勇气", "周可欣", "温柔的勇气"},
        {"周可欣 － 温柔的勇气", "周可欣", "温柔的勇气"},
        {"Kevin Wang — Summer Rain", "Kevin Wang", "Summer Rain"},
        {"A — B - C", "A", "B - C"},
        {"A - B — C", "A", "B — C"},
        {"A－B - C", "A", "B - C"},
        // A hyphen or dash needs blanks on both sides to separate.
        {"a-b", "", "a-b"},
        {"AC-DC - Thunder", "AC-DC", "Thunder"},
        {"x —y", "", "x —y"},
        {"x -y - z", "x -y", "z"},
        {"  Jay周  -\t晴天 Live\u3000", "Jay周", "晴天 Live"},
        // A separator with nothing on one side does not make an artist or a title of nothing.
        {"赵一鸣 - ", "", "赵一鸣 -"},
        {" - 夜空中的星", "", "- 夜空中的星"},
        {"－", "", "－"},
        {"", "", ""},
        {longTitle, "", longTitle},
        {"王雨桐 - " + longTitle, "王雨桐", longTitle},
        {longTitle + "－" + longTitle, longTitle, longTitle},
    };
    for (const SplitCase& c : cases) {
        const SongNameParts parts = splitSongName(c.name);
        EXPECT_EQ(parts.artist, c.artist) << c.name;
        EXPECT_EQ(parts.title, c.title) << c.name;
    }
}

TEST(SongNameSplit, YearIsTheFourDigitsAPublishingTimeStartsWith)
{
    // A year comes only from four leading digits, after blanks, that are not followed by another
    // digit and are not all zeros. So "20161205" and "0000-01-01" give nothing, while "2016年12月5日"
    // gives 2016.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2016-12-05 13:20", "2016"},
        {"2016", "2016"},
        {" 2015-03-08", "2015"},
        {"2016年12月5日", "2016"},
        {"", ""},
        {"12-05", ""},
        {"20161205", ""},
        {"昨天", ""},
        {"0000-01-01", ""},
        {"201x-01-01", ""},
    };
    for (const auto& [published, year] : cases)
        EXPECT_EQ(yearOf(published), year) << published;
}

TEST(SongNameSplit, TagsTakeTheUploaderAsUploaderNeverAsArtist)
{
    // A name without a separator leaves the artist empty even when an uploader is given; the page
    // address becomes the comment.
    const SongTags tags = songTags("小幸运", "听歌的猫", "2015-03-08 09:00", "http://127.0.0.1/up/172786");
    EXPECT_EQ(tags.title, "小幸运");
    EXPECT_EQ(tags.artist, "");
    EXPECT_EQ(tags.year, "2015");
    EXPECT_EQ(tags.comment, "http://127.0.0.1/up/172786");
    EXPECT_EQ(tags.uploader, "听歌的猫");
}

}  // namespace
}  // namespace tb::downloads
