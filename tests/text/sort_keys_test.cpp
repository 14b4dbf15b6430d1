/*
 * Tests the sort keys. sizeInBytes turns a size text into a byte count with binary units, and
 * timeValue turns a date, or a date and time, into seconds from 1970-01-01 00:00. ChineseCollator
 * gives strings that order names when compared with <. The tables list texts that parse and texts
 * that must give nullopt, and the sorting cases compare values only through these results.
 */
#include "text/sort_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tb::text {
namespace {

// Units are powers of 1024, so 980 KB is 1003520 bytes and sorts below 1 MB (1048576).
constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024;
constexpr double kGiB = kMiB * 1024;

TEST(SizeInBytes, ReadsNumberAndUnitInAnyCaseWithOrWithoutBlank)
{
    struct Case {
        const char* text;
        double bytes;
    };
    const Case cases[] = {
        {"3.00 MB", 3 * kMiB},
        {"980 KB", 980 * kKiB},
        {"9.5 MB", 9.5 * kMiB},
        {"1.1 GB", 1.1 * kGiB},
        {"512 B", 512},
        {"512B", 512},
        {"12k", 12 * kKiB},
        {"1.5 MiB", 1.5 * kMiB},
        {"2 gib", 2 * kGiB},
        {"0.75mb", 0.75 * kMiB},
        {".5 K", 0.5 * kKiB},
        {"7. KiB", 7 * kKiB},
        {"  10.2 MB \t", 10.2 * kMiB},
    };
    // The ASSERT ends the test before *bytes could read an empty optional.
    for (const Case& c : cases) {
        const std::optional<double> bytes = sizeInBytes(c.text);
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*bytes, c.bytes) << c.text;
    }
}

TEST(SizeInBytes, AnythingButANumberAndAKnownUnitIsNoSize)
{
    // Each of these fails: no number, no unit, TB, a plural or split unit, a sign, a comma
    // decimal, two points, or words around the size.
    for (const char* text : {"", " ", "MB", "3.00", "3.00 TB", "3.00 MBs", "3 M B", "-3 MB", "3,5 MB", "1.2.3 MB", "约 3 MB",
                             "3 MB 以上", "文件大小", ". MB"})
        EXPECT_EQ(sizeInBytes(text), std::nullopt) << text;
}

TEST(SizeInBytes, OrdersSizesAcrossUnitsByTheirValue)
{
    std::vector<std::string> sizes{"1.1 GB", "10.2 MB", "980 KB", "9.5 MB", "1023 B", "1 KB"};
    // The comparator dereferences the optionals directly, so every size listed here must parse.
    std::sort(sizes.begin(), sizes.end(),
              [](const std::string& a, const std::string& b) { return *sizeInBytes(a) < *sizeInBytes(b); });
    // 1023 B sorts just below 1 KB (1024 bytes), and 980 KB stays below 9.5 MB whatever the digits
    // say.
    EXPECT_EQ(sizes, (std::vector<std::string>{"1023 B", "1 KB", "980 KB", "9.5 MB", "10.2 MB", "1.1 GB"}));
}

TEST(TimeValue, ReadsTheSitesFormAndItsNeighbours)
{
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t k20161205 = 17140 * kDay;  // days since 1970-01-01
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // A day or hour may drop its leading zero, dashes or slashes may separate the date, and blanks
    // around and between the parts are skipped. Times before 1970 come out negative.
    const Case cases[] = {
        {"2016-12-05 13:20", k20161205 + 13 * 3600 + 20 * 60},
        {"2016-12-05 13:20:07", k20161205 + 13 * 3600 + 20 * 60 + 7},
        {"2016/12/05 13:20", k20161205 + 13 * 3600 + 20 * 60},
        {"2016-12-05", k20161205},
        {"2016-12-5 9:05", k20161205 + 9 * 3600 + 5 * 60},
        {" 2016-12-05  00:00 ", k20161205},
        {"1970-01-01 00:00", 0},
        {"1969-12-31 23:59:59", -1},
        {"2016-02-29 23:59:59", 16861 * kDay - 1},  // a leap day, the second before 2016-03-01
        {"2000-02-29", 11016 * kDay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeValue(c.text), std::optional<std::int64_t>(c.seconds)) << c.text;
}

TEST(TimeValue, DatesAndTimesThatDoNotExistAreNoTime)
{
    // Month, day and time fields are range-checked, February included (1900 has no 29th, 2000
    // has). Mixed separators, a T, a 12-hour suffix, a short year, a one-digit minute or a missing
    // field all fail.
    for (const char* text : {"",
                             "2016",
                             "2016-12",
                             "2016-13-01",
                             "2016-00-10",
                             "2016-12-00",
                             "2015-02-29",
                             "2016-02-30",
                             "1900-02-29",
                             "2016-04-31",
                             "2016-12-05 24:00",
                             "2016-12-05 13:60",
                             "2016-12-05 13:20:60",
                             "2016-12-05 13",
                             "2016-12-05 13:",
                             "2016-12-05 13:5",
                             "2016-12-05 13:20:",
                             "2016-12-05T13:20",
                             "2016-12/05",
                             "2016.12.05",
                             "16-12-05",
                             "20161-2-05",
                             "2016-12-05 13:20 PM",
                             "发布时间",
                             "2016-123-05"})
        EXPECT_EQ(timeValue(text), std::nullopt) << text;
}

TEST(ChineseCollator, KeysOrderHanByPinyinThenLatin)
{
    // Keys are compared as plain strings with <, so the collator's whole order lives in the key
    // bytes.
    const ChineseCollator collator;
    // Han characters by their reading (a-i, ai, bei, qing, xiao, zhong), ahead of Latin
    // letters, which go in alphabetical order whatever their case.
    const std::vector<std::string> expected{"阿里", "爱情",  "北京",   "情书 Love",       "小苹果",
                                            "中国", "apple", "Banana", "Beyond 海阔天空", "Zebra"};
    std::vector<std::string> names{"中国", "Zebra",     "小苹果", "apple", "北京", "Beyond 海阔天空",
                                   "爱情", "情书 Love", "Banana", "阿里"};
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return collator.sortKey(a) < collator.sortKey(b); });
    EXPECT_EQ(names, expected);
}

TEST(ChineseCollator, KeysAreStableAndDistinguishWhatDiffers)
{
    const ChineseCollator collator;
    EXPECT_EQ(collator.sortKey("小苹果"), collator.sortKey("小苹果"));
    // Case still separates keys, even though Latin names sort alphabetically without regard to
    // case.
    EXPECT_NE(collator.sortKey("love"), collator.sortKey("Love"));
    EXPECT_LT(collator.sortKey(""), collator.sortKey("a"));
    EXPECT_EQ(collator.sortKey("").find('\0'), std::string::npos);
    // Digits order by number here, not byte by byte: 2 before 10.
    EXPECT_LT(collator.sortKey("第2集"), collator.sortKey("第10集"));
    // A long name takes a key longer than the first guess at its size.
    const std::string longName(400, 'x');
    EXPECT_LT(collator.sortKey(longName), collator.sortKey(longName + "y"));
    // Bytes that are not UTF-8 still give a key.
    EXPECT_FALSE(collator.sortKey("\xff\xfe").empty());
}

}  // namespace
}  // namespace tb::text
