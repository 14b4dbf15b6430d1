/*
 * Tests the byte-level text helpers on GBK text: length, comparison, search, cutting, replacement,
 * trimming, conversions to and from numbers, rounding, and the message box and event wrappers over
 * the platform hooks. Positions are 1-based byte indexes. Searching, replacing, trimming and
 * lowering step over two-byte characters, so a trail byte is never taken as a character of its
 * own, while the plain cut functions do split them. Out-of-range starts and counts give empty or
 * clamped results, except byteAt, which ends the process through the fatal error path.
 */
#include "text/text_primitives.h"

#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace tb::text {
namespace {

// GBK bytes used below: "中" D6D0, "文" CEC4, full-width space A1A1, "真" D5E6, "假" BCD9.
// "\x81\x41" is a double-byte character whose second byte is the ASCII letter 'A'.
constexpr const char* kZhong = "\xD6\xD0";
constexpr const char* kLeadWithA = "\x81\x41";

TEST(TextLength, CountsBytesUpToTheFirstZero)
{
    EXPECT_EQ(textLength(""), 0);
    EXPECT_EQ(textLength("ab\xD6\xD0"), 4);
    // A zero byte ends the text even when the string holds more bytes; the byte functions further
    // down keep such bytes.
    EXPECT_EQ(textLength(std::string("ab\0cd", 5)), 2);
}

TEST(TextEquals, IsByteExactAndAbsentEqualsEmpty)
{
    // A default string_view has a null data pointer, yet it still compares equal to empty text.
    EXPECT_TRUE(textEquals("", std::string_view()));
    EXPECT_TRUE(textEquals(kZhong, "\xD6\xD0"));
    EXPECT_FALSE(textEquals("abc", "ABC"));
}

TEST(CompareText, OrdersWithOrWithoutCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int sign;
    };
    // Lowercase letters have higher byte values than capitals, so case-sensitive order puts abc
    // after ABC.
    const std::vector<Case> cases = {
        {"abc", "abc", true, 0},
        {"abc", "ABC", false, 0},
        {"abc", "ABC", true, 1},
        {"ab", "abc", true, -1},
        {"abd", "abc", false, 1},
        {"", "", true, 0},
        {"a", "\xD6\xD0", true, -1},  // double-byte characters sort after ASCII (unsigned bytes)
        // The second byte of a double-byte character is not a letter: no folding there.
        {"\x81\x41", "\x81\x61", false, -1},
    };
    for (const auto& c : cases) {
        const int result = compareText(c.a, c.b, c.caseSensitive);
        // Only the sign of compareText counts, so (r > 0) - (r < 0) folds any result to -1, 0 or
        // 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(JoinText, ConcatenatesInOrder)
{
    EXPECT_EQ(joinText(std::string("a"), "", std::string_view("bc")), "abc");
    // joinBytes keeps the zero byte inside its first piece.
    EXPECT_EQ(joinBytes(std::string("a\0", 2), std::string("b")), std::string("a\0b", 3));
}

TEST(CutText, LeftRightAndMidStayInRange)
{
    EXPECT_EQ(leftText("abc", 0), "");
    EXPECT_EQ(leftText("abc", 2), "ab");
    EXPECT_EQ(leftText("abc", 10), "abc");
    // A negative count gives empty text, and a count past the length gives the whole text.
    EXPECT_EQ(rightText("abc", -1), "");
    EXPECT_EQ(rightText("abc", 2), "bc");
    EXPECT_EQ(rightText("abc", 10), "abc");
    // midText takes a 1-based start and a length: from byte 2 of abcde, three bytes give bcd. A
    // length past the end is cut short, and a start of 0, a start past the end or a length of 0
    // gives nothing.
    EXPECT_EQ(midText("abcde", 2, 3), "bcd");
    EXPECT_EQ(midText("abc", 2, 10), "bc");
    EXPECT_EQ(midText("abc", 4, 1), "");
    EXPECT_EQ(midText("abc", 0, 1), "");
    EXPECT_EQ(midText("abc", 1, 0), "");
    // Byte operations may split a double-byte character.
    EXPECT_EQ(leftText("\xD6\xD0", 1), "\xD6");
}

// One row of a search table: start is a 1-based byte position or unset for the default, and
// expected is the 1-based position found, or -1.
struct FindCase {
    std::string text;
    std::string sought;
    std::optional<int> start;
    bool ignoreCase;
    int expected;
};

TEST(FindText, ForwardSearchTable)
{
    // Found positions count from the text's first byte, not from start: abc searched from 2 in
    // abcabc is reported at 4.
    const std::vector<FindCase> cases = {
        {"abcabc", "abc", 2, false, 4},
        {"abcabc", "abc", 7, false, -1},
        {"abcabc", "abc", std::nullopt, false, 1},
        {"abcabc", "abc", -5, false, 1},  // a start below 1 counts as 1
        {"abc", "", 5, false, -1},
        {"abc", "", 3, false, 1},  // empty sought: 1 whenever the region is not empty
        {"", "", std::nullopt, false, -1},
        {"xABC", "abc", std::nullopt, true, 2},
        {"xABC", "abc", std::nullopt, false, -1},
        {"ab", "abc", std::nullopt, false, -1},
        // "\xD6\xD0" is one character: its second byte is never a starting point.
        {"\xD6\xD0\xD0", "\xD0", std::nullopt, false, 3},
        {"\xD6\xD0", "\xD0", std::nullopt, false, -1},
        {"x\xD6\xD0y", "y", std::nullopt, false, 4},
        // Starting inside a character steps from there, pairing bytes from the start point.
        {"\xD6\xD0\xD0", "\xD0\xD0", 2, false, 2},
        {"\x81", "x", std::nullopt, false, -1},  // a lone lead byte at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(findText(c.text, c.sought, c.start, c.ignoreCase), c.expected)
            << "'" << c.text << "' for '" << c.sought << "' from " << c.start.value_or(0);
}

TEST(FindTextReverse, BackwardSearchTable)
{
    // An unset start, or one past the end, searches the whole text and gives the last slash, at 4;
    // start 1 leaves no bytes before it, so -1.
    const std::vector<FindCase> cases = {
        {"a/b/c", "/", std::nullopt, false, 4},
        {"a/b/c", "/", 4, false, 2},  // the match must lie wholly before the start
        {"a/b/c", "/", 1, false, -1},
        {"a/b/c", "/", 100, false, 4},
        {"a/b/c", "", 3, false, 1},
        {"a/b/c", "", 1, false, -1},
        {"a/b/c", "/", std::numeric_limits<int>::min(), false, -1},  // start - 1 overflowed once
        {"abAB", "ab", std::nullopt, true, 3},
        {"abAB", "ab", std::nullopt, false, 1},
        {"abcab", "ab", 5, false, 1},  // "ab" at 4 would reach past the region
        {"\xD6\xD0\xD0", "\xD0", std::nullopt, false, 3},
        {"\xD6\xD0", "\xD0", std::nullopt, false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findTextReverse(c.text, c.sought, c.start, c.ignoreCase), c.expected)
            << "'" << c.text << "' for '" << c.sought << "' before " << c.start.value_or(0);
}

TEST(ReplaceAt, DeletesThenInserts)
{
    // replaceAt takes a 1-based position and a count of bytes to delete: deleting 12 bytes from
    // position 1 leaves a=b.
    EXPECT_EQ(replaceAt("Set-Cookie: a=b", 1, 12), "a=b");
    // A position past the end appends, a position below 1 counts as 1, and a negative delete count
    // deletes nothing.
    EXPECT_EQ(replaceAt("abc", 9, 1, "x"), "abcx");
    EXPECT_EQ(replaceAt("abc", 2, 1, "XY"), "aXYc");
    EXPECT_EQ(replaceAt("abc", 2, 0, "X"), "aXbc");
    EXPECT_EQ(replaceAt("abc", 2, 99), "a");
    EXPECT_EQ(replaceAt("abc", -3, 1, "X"), "Xbc");
    EXPECT_EQ(replaceAt("abc", 2, -1, ""), "abc");
    EXPECT_EQ(replaceAt("", 1, 1, "x"), "x");
}

TEST(ReplaceSubtext, FlagMeansCaseSensitive)
{
    struct Case {
        std::string text, sought, replacement;
        std::optional<int> start, count;
        bool caseSensitive;
        std::string expected;
    };
    // Unlike findText's ignoreCase, the flag here is true for case-sensitive matching. Start is
    // clamped up to 1, an unset or negative count means all, and matches do not overlap, so aa in
    // aaa is replaced once. An empty sought replaces nothing.
    const std::vector<Case> cases = {
        {"aXbxc", "x", "-", std::nullopt, std::nullopt, false, "a-b-c"},
        {"aXbxc", "x", "-", std::nullopt, std::nullopt, true, "aXb-c"},
        {"aXbxc", "x", "-", std::nullopt, 1, false, "a-bxc"},
        {"aXbxc", "x", "-", std::nullopt, 0, false, "aXbxc"},
        {"aXbxc", "x", "-", std::nullopt, -7, false, "a-b-c"},  // any negative count: all
        {"xxxx", "x", "y", 3, std::nullopt, true, "xxyy"},
        {"xxxx", "x", "y", 5, std::nullopt, true, "xxxx"},
        {"xxxx", "x", "y", -2, 2, true, "yyxx"},
        {"abc", "", "y", std::nullopt, std::nullopt, true, "abc"},
        {"", "a", "y", std::nullopt, std::nullopt, true, ""},
        {"aaa", "aa", "b", std::nullopt, std::nullopt, true, "ba"},
        {"abc", "b", "", std::nullopt, std::nullopt, true, "ac"},
        // The trail byte 0xD0 of "中" is not an occurrence of "\xD0".
        {"\xD6\xD0\xD0", "\xD0", "!", std::nullopt, std::nullopt, true, "\xD6\xD0!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceSubtext(c.text, c.sought, c.replacement, c.start, c.count, c.caseSensitive), c.expected)
            << "'" << c.text << "' '" << c.sought << "'";
}

TEST(TrimText, RemovesSpacesAndFullWidthSpacesOnly)
{
    // A leading tab and a trailing CRLF stay, because only blanks and the two-byte full-width
    // space are trimmed.
    EXPECT_EQ(trimText("\tab "), "\tab");
    EXPECT_EQ(trimText("  ab  "), "ab");
    EXPECT_EQ(trimText("\xA1\xA1 a b\xA1\xA1 "), "a b");
    EXPECT_EQ(trimText("   "), "");
    EXPECT_EQ(trimText("\xA1\xA1"), "");
    EXPECT_EQ(trimText("a\r\n"), "a\r\n");
    EXPECT_EQ(trimText(""), "");
    // Characters "\xB0\xA1" and "\xA1 ": the pair A1 A1 straddles them and the final space is
    // the second byte of a character, so nothing is trimmed.
    EXPECT_EQ(trimText("\xB0\xA1\xA1 "), "\xB0\xA1\xA1 ");
}

TEST(LowerText, ChangesAsciiLettersOnly)
{
    // @ and [ sit on either side of A-Z and stay as they are.
    EXPECT_EQ(lowerText("AbC-Z@["), "abc-z@[");
    // The trail byte 0x41 is left alone; only the standalone A after it is lowered.
    EXPECT_EQ(lowerText(std::string(kLeadWithA) + "A"), std::string(kLeadWithA) + "a");
}

TEST(SmallTexts, BlankAndCharFromCode)
{
    EXPECT_EQ(blankText(3), "   ");
    EXPECT_EQ(blankText(0), "");
    // A negative width gives empty text rather than failing.
    EXPECT_EQ(blankText(-2), "");
    EXPECT_EQ(charFromCode(65), "A");
    EXPECT_EQ(charFromCode(0x141), "A");  // low 8 bits
    // Code 0 gives empty text, not a single zero byte.
    EXPECT_EQ(charFromCode(0), "");
    EXPECT_EQ(charFromCode(0xD6), "\xD6");
}

TEST(Bytes, LengthsEqualityAndCuts)
{
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(bytesLength(withZero), 3);
    EXPECT_EQ(bytesLength(""), 0);
    EXPECT_TRUE(bytesEqual("", std::string_view()));
    EXPECT_FALSE(bytesEqual(withZero, "a"));
    EXPECT_EQ(leftBytes(withZero, 2), std::string("a\0", 2));
    EXPECT_EQ(leftBytes(withZero, -1), "");
    EXPECT_EQ(leftBytes(withZero, 9), withZero);
    // blankBytes fills with zero bytes where blankText uses spaces.
    EXPECT_EQ(blankBytes(2), std::string(2, '\0'));
    EXPECT_EQ(blankBytes(0), "");
    // byteAt is 1-based and returns the byte unsigned: 0xFF gives 255, not -1.
    EXPECT_EQ(byteAt("\xFF"
                     "A",
                     1),
              255);
    EXPECT_EQ(byteAt("\xFF"
                     "A",
                     2),
              65);
}

TEST(Conversions, BytesAndTextAtTheFirstZero)
{
    EXPECT_EQ(toBytes("ab"), "ab");
    EXPECT_EQ(toBytes(""), "");
    EXPECT_EQ(toText(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(toText(std::string_view()), "");
    EXPECT_EQ(toText(static_cast<const char*>(nullptr)), "");
}

TEST(Conversions, NumbersToText)
{
    EXPECT_EQ(toText(0), "0");
    EXPECT_EQ(toText(-42), "-42");
    EXPECT_EQ(toText(std::int64_t{5'000'000'000}), "5000000000");
    EXPECT_EQ(toText(1.5), "1.5");
    EXPECT_EQ(toText(2.0), "2");
    EXPECT_EQ(toText(0.1 + 0.2), "0.3");  // 13 significant digits hide the binary tail
    EXPECT_EQ(toText(1e20), "1e+20");
    EXPECT_EQ(toText(1.0 / 3), "0.3333333333333");
    EXPECT_EQ(toText(true), "\xD5\xE6");   // 真
    EXPECT_EQ(toText(false), "\xBC\xD9");  // 假
    EXPECT_EQ(hexText(5), "5");
    EXPECT_EQ(hexText(10), "A");
    // 228 is 14 * 16 + 4, so E4, in capitals and without leading zeros.
    EXPECT_EQ(hexText(228), "E4");
    EXPECT_EQ(hexText(0), "0");
    // A negative value shows its 32-bit two's complement, so -1 is eight F digits.
    EXPECT_EQ(hexText(-1), "FFFFFFFF");
}

TEST(Conversions, DoubleFormatMatchesPrintf)
{
    for (const double value : {123456789012345.0, 0.000012345, -2.5e-7, 1234567890123.4, 99.99, 1e100}) {
        char expected[64];
        // snprintf with %.13g is the reference, so each value, exponent forms included, must match
        // it character for character.
        std::snprintf(expected, sizeof expected, "%.13g", value);
        EXPECT_EQ(toText(value), expected);
    }
}

TEST(ToNumber, ReadsTheLeadingNumberAfterFullWidthForms)
{
    struct Case {
        std::string text;
        double expected;
    };
    // Full-width digits, sign, point and space are read as their ASCII forms. Reading skips
    // leading blanks and control whitespace and stops at the first byte that cannot continue the
    // number, so an unfinished exponent is dropped. Text that does not begin with a number gives
    // 0.
    const std::vector<Case> cases = {
        {"\xA3\xB1\xA3\xB2", 12},                    // full-width "１２"
        {"\xA3\xAD\xA3\xB3\xA3\xAE\xA3\xB5", -3.5},  // "－３．５"
        {"\xA1\xA1"
         "7",
         7},  // full-width space, then 7
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  -4.25e2x", -425},
        {"+.5", 0.5},
        {"1e", 1},
        {"1e+", 1},
        {".", 0},
        {"0x10", 0},  // no hexadecimal
        {"inf", 0},
        {"\t\r\n8", 8},
        {"\xD6\xD0"
         "5",
         0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(toNumber(c.text), c.expected) << c.text;
    // A number passed in comes back unchanged as a double.
    EXPECT_DOUBLE_EQ(toNumber(7), 7.0);
}

TEST(ToInteger, TruncatesTowardZero)
{
    EXPECT_EQ(toInteger(3.9), 3);
    EXPECT_EQ(toInteger(-3.9), -3);
    // Results are 64-bit, so 5e9 survives even though it exceeds the int32 range.
    EXPECT_EQ(toInteger(5e9), 5'000'000'000);
    EXPECT_EQ(static_cast<std::int32_t>(toInteger(4294967297.0)), 1);  // low 32 bits
    // NaN and values beyond the int64 range both give the smallest int64.
    EXPECT_EQ(toInteger(std::numeric_limits<double>::quiet_NaN()), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(toInteger(1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(RoundTo, HalvesAwayFromZero)
{
    // roundTo takes a count of decimal digits; toText then drops the trailing zeros, so 1.50
    // prints as 1.5 and 2.00 as 2.
    EXPECT_EQ(toText(roundTo(1536.0 / 1024, 2)), "1.5");
    EXPECT_EQ(toText(roundTo(2048.0 / 1024, 2)), "2");
    EXPECT_DOUBLE_EQ(roundTo(2.675, 2), 2.68);  // stored just below the half
    EXPECT_DOUBLE_EQ(roundTo(-1.5), -2);
    EXPECT_DOUBLE_EQ(roundTo(2.4), 2);
    // A negative digit count rounds left of the point: 1250 to hundreds is 1300, and -1249 is
    // -1200.
    EXPECT_DOUBLE_EQ(roundTo(1250, -2), 1300);
    EXPECT_DOUBLE_EQ(roundTo(-1249, -2), -1200);
    EXPECT_DOUBLE_EQ(roundTo(0), 0);
    // NaN passes through unchanged.
    EXPECT_TRUE(std::isnan(roundTo(std::numeric_limits<double>::quiet_NaN(), 2)));
    // Digit counts beyond what a double holds neither overflow nor turn x into NaN.
    EXPECT_DOUBLE_EQ(roundTo(2.5, std::numeric_limits<int>::max()), 2.5);
    EXPECT_DOUBLE_EQ(roundTo(1e300, 10), 1e300);
    // A huge negative digit count rounds to a power of ten far above x, which gives 0.
    EXPECT_DOUBLE_EQ(roundTo(-2.5, std::numeric_limits<int>::min()), 0);
}

// Each test that installs a run-time hook removes it again.
class HookTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        platform::setMessageBoxHandler(nullptr);
        platform::setEventPump(nullptr);
    }
};

using MessageBox = HookTest;

TEST_F(MessageBox, PassesContentStyleAndDefaultCaption)
{
    std::vector<std::string> seen;
    platform::setMessageBoxHandler([&](const std::string& content, int style, const std::string& caption) {
        seen.push_back(content + "|" + std::to_string(style) + "|" + caption);
        return kResultYes;
    });
    // The handler gets the style as a number: kStyleYesNo arrives as 4, kStyleInformation as 64
    // and kStyleOk as 0. An omitted caption arrives as the same default caption each time.
    EXPECT_EQ(messageBox("ask", kStyleYesNo), kResultYes);
    EXPECT_EQ(messageBox(std::string("s"), kStyleOk, "cap"), kResultYes);
    // Content that is not text is turned into text first: 12 becomes 12, and false becomes the
    // text toText gives for false.
    EXPECT_EQ(messageBox(12, kStyleInformation), kResultYes);
    EXPECT_EQ(messageBox(false, kStyleOk), kResultYes);
    const std::string caption = "\xD0\xC5\xCF\xA2\xA3\xBA";  // 信息：
    EXPECT_EQ(seen, (std::vector<std::string>{"ask|4|" + caption, "s|0|cap", "12|64|" + caption, "\xBC\xD9|0|" + caption}));
}

using ProcessEvents = HookTest;

TEST_F(ProcessEvents, RunsTheInstalledPumpOnce)
{
    int pumped = 0;
    platform::setEventPump([&] { ++pumped; });
    processEvents();
    EXPECT_EQ(pumped, 1);
}

std::string hexOf(const std::string& bytes)
{
    std::string hex;
    for (const char byte : bytes)
        hex += hexText(static_cast<unsigned char>(byte) | 0x100).substr(1);
    return hex;
}

// The fatal box's text goes to stderr as hexadecimal, so the death test's pattern can
// check the exact GBK bytes.
void presentAsHex()
{
    platform::setFatalErrorPresenter([](const std::string& text) { std::fputs(hexOf(text).c_str(), stderr); });
}

TEST(ByteAtDeathTest, IndexOutOfRangeIsFatal)
{
    // Each death statement runs in a freshly started copy of the test binary, which is why the
    // presenter is installed inside every statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 数组成员引用下标必须大于等于1 / 数组成员引用下标超出定义范围
    const std::string belowOne =
        "\xCA\xFD\xD7\xE9\xB3\xC9\xD4\xB1\xD2\xFD\xD3\xC3\xCF\xC2\xB1\xEA\xB1\xD8\xD0\xEB\xB4\xF3\xD3\xDA\xB5\xC8\xD3\xDA"
        "1";
    const std::string beyondEnd =
        "\xCA\xFD\xD7\xE9\xB3\xC9\xD4\xB1\xD2\xFD\xD3\xC3\xCF\xC2\xB1\xEA\xB3\xAC\xB3\xF6\xB6\xA8\xD2\xE5\xB7\xB6\xCE\xA7";
    // Index 0 fails with error number 4 and the first message. An index past the end, including
    // any index into empty text, fails with number 1 and the second.
    EXPECT_EXIT(
        {
            presentAsHex();
            byteAt("abc", 0);
        },
        ::testing::ExitedWithCode(255), hexOf(platform::fatalErrorText(4, belowOne)));
    EXPECT_EXIT(
        {
            presentAsHex();
            byteAt("abc", 4);
        },
        ::testing::ExitedWithCode(255), hexOf(platform::fatalErrorText(1, beyondEnd)));
    EXPECT_EXIT(
        {
            presentAsHex();
            byteAt("", 1);
        },
        ::testing::ExitedWithCode(255), hexOf(platform::fatalErrorText(1, beyondEnd)));
}

}  // namespace
}  // namespace tb::text
