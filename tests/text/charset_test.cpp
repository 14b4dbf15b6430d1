#include "text/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tb::text {
namespace {

// Expected bytes are written out, independent of the converters under test.
// GBK: 中 D6D0, 文 CEC4, 国 B9FA, 语 D3EF, 國 87F8, 語 D55A.  Big5: 中 A4A4, 文 A4E5, 國 B0EA,
// 語 BB79, and A145 (U+2027, hyphenation point) which GBK lacks.
constexpr const char* kUtf8Zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";
constexpr const char* kGbkZhongwen = "\xD6\xD0\xCE\xC4";

TEST(Utf8ToLocal, AsciiAndChinese)
{
    EXPECT_EQ(utf8ToLocal("plain <a href=\"x\">\r\n"), "plain <a href=\"x\">\r\n");
    EXPECT_EQ(utf8ToLocal(std::string(kUtf8Zhongwen) + "ab"), std::string(kGbkZhongwen) + "ab");
}

TEST(Utf8ToLocal, CharacterGbkLacksBecomesTheDefaultCharacter)
{
    EXPECT_EQ(utf8ToLocal("a\xF0\x9F\x98\x80"
                          "b"),
              "a?b");                             // U+1F600
    EXPECT_EQ(utf8ToLocal("\xEA\xB0\x80"), "?");  // U+AC00, a Hangul syllable
}

TEST(Utf8ToLocal, InvisibleCharactersGbkLacksBecomeTheDefaultCharacterToo)
{
    // Zero-width space, zero-width joiner, byte-order mark: on both the table path and the
    // converter's (a character beyond the BMP sends a text down the latter).
    for (const char* invisible : {"\xE2\x80\x8B", "\xE2\x80\x8D", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(invisible);
        EXPECT_EQ(utf8ToLocal(std::string("a") + invisible + "b"), "a?b");
        EXPECT_EQ(utf8ToLocal(std::string("a") + invisible + "\xF0\x9F\x98\x80"), "a??");
    }
}

TEST(Utf8ToLocal, ExactlyOnlyWhenEveryCharacterHasAGbkForm)
{
    struct Case {
        std::string utf8;
        std::optional<std::string> local;
    };
    const std::vector<Case> cases = {
        {std::string("/tmp/") + kUtf8Zhongwen + ".m4a", std::string("/tmp/") + kGbkZhongwen + ".m4a"},
        {"what?.m4a", "what?.m4a"},  // a question mark of its own stays
        {"a\xF0\x9F\x98\x80"
         "b",
         std::nullopt},  // U+1F600
        {"a\xE2\x80\x8B"
         "b",
         std::nullopt},  // zero-width space
        {"\xFF"
         "ab",
         std::nullopt},                          // not UTF-8
        {std::string("a\0b", 3), std::nullopt},  // the conversion would end at the zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToLocalExactly(c.utf8), c.local) << c.utf8;
}

TEST(Utf8ToLocal, MalformedInputIsReplacedNotFatal)
{
    EXPECT_EQ(utf8ToLocal("\xFF"
                          "ab"),
              "?ab");
    const std::string truncated = utf8ToLocal("ab\xE4\xB8");
    EXPECT_EQ(truncated.substr(0, 2), "ab");
    EXPECT_NE(utf8ToLocal("\xC0\x80\xED\xA0\x80x").find('x'), std::string::npos);  // overlong, surrogate
}

// A text with malformed bytes is converted in blocks of 64 KiB; wherever a block ends, each
// sequence converts as it does on its own.
TEST(Utf8ToLocal, LongMalformedTextConvertsTheSameWhereverItsBlocksEnd)
{
    const std::string pieces[] = {
        "\xE4\xB8\xAD",               // 中
        "\xF0\x9F\x98\x80",           // outside the BMP
        "\xE4\xB8",                   // cut short
        "\xFF\xFE",                   // never part of UTF-8
        "\xC0\x80",                   // overlong
        std::string(70'000, '\x80'),  // stray continuation bytes, longer than a block
    };
    constexpr std::size_t kBlock = 64 * 1024;
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece.substr(0, 4));
        const std::string alone = utf8ToLocal("\xFF" + piece + "b");
        ASSERT_GT(alone.size(), 2u);
        for (std::size_t before = kBlock - 5; before <= kBlock + 1; ++before) {
            const std::string local = utf8ToLocal(std::string(before, 'a') + "\xFF" + piece + "b");
            ASSERT_EQ(local.size(), before + alone.size()) << before;
            EXPECT_EQ(local.substr(before), alone) << before;
        }
    }
}

TEST(LocalToUtf8, ThreeBytesPerChineseCharacter)
{
    EXPECT_EQ(localToUtf8(std::string(kGbkZhongwen) + "ab"), std::string(kUtf8Zhongwen) + "ab");
    EXPECT_EQ(localToUtf8("abc"), "abc");
    // A lone lead byte or an undefined pair does not stop the rest.
    EXPECT_EQ(localToUtf8("a\x81").substr(0, 1), "a");
    EXPECT_NE(localToUtf8("\xFF\xFFz").find('z'), std::string::npos);
}

TEST(LocalToUtf8, RoundTripsEveryGbkCharacter)
{
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const std::string utf8 = localToUtf8(std::string_view(pair, 2));
                if (utf8 != "\xEF\xBF\xBD" && utf8.size() >= 2)  // defined pairs only
                    all.append(pair, 2);
            }
    EXPECT_GT(all.size(), 2u * 20000);
    EXPECT_EQ(utf8ToLocal(localToUtf8(all)), all);
}

std::string utf8Of(char32_t code)
{
    if (code < 0x80)
        return std::string(1, static_cast<char>(code));
    if (code < 0x800)
        return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

// Common texts are converted by table; a text with anything unusual in it goes through the
// converter whole. Both must give the same result for every character.
TEST(Conversions, TablePathAgreesWithTheConverterForEveryCharacter)
{
    std::string everyBmpCharacter;
    for (char32_t code = 0x80; code <= 0xFFFF; ++code)
        if (code < 0xD800 || code > 0xDFFF)
            everyBmpCharacter += utf8Of(code);
    const std::string local = utf8ToLocal(everyBmpCharacter);
    // A character outside the BMP sends the whole text down the converter's path.
    EXPECT_EQ(utf8ToLocal(everyBmpCharacter + "\xF0\x9F\x98\x80"), local + "?");
    // Format characters GBK lacks become the default character like any other.
    EXPECT_EQ(utf8ToLocal("x\xC2\xADy"), "x?y");  // U+00AD soft hyphen

    // 0x80 alone is a single-byte character (the euro sign) that only the converter knows.
    EXPECT_EQ(localToUtf8(std::string("\x80") + local), "\xE2\x82\xAC" + localToUtf8(local));
}

TEST(Big5ToLocal, ConvertsUntilACharacterGbkLacks)
{
    EXPECT_EQ(big5ToLocal("\xA4\xA4\xA4\xE5"
                          "ab"),
              std::string(kGbkZhongwen) + "ab");
    EXPECT_EQ(big5ToLocal("\xA4\xA4\xA1\x45\xA4\xE5"), "\xD6\xD0");
    EXPECT_EQ(big5ToLocal("\xA1\x45"), "");
    // Malformed bytes are replaced, not an end.
    EXPECT_EQ(big5ToLocal("\xA4\x20\xA4\xA4"), "? \xD6\xD0");  // a lead byte without its trail
    EXPECT_EQ(big5ToLocal("a\xA4"), "a?");
}

TEST(ToSimplifiedChinese, MapsTraditionalAndKeepsLength)
{
    EXPECT_EQ(toSimplifiedChinese("\x87\xF8\xD5\x5A"), "\xB9\xFA\xD3\xEF");  // 國語 -> 国语
    EXPECT_EQ(toSimplifiedChinese(std::string("ab") + kGbkZhongwen + "\x87\xF8"), std::string("ab") + kGbkZhongwen + "\xB9\xFA");
    // A lone lead byte at the end and ASCII stay as they are.
    EXPECT_EQ(toSimplifiedChinese("x\x87"), "x\x87");
    // Byte length is kept for every double-byte GBK code.
    std::string all;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            all += {static_cast<char>(lead), static_cast<char>(trail)};
    EXPECT_EQ(toSimplifiedChinese(all).size(), all.size());
}

TEST(Big5ToLocalSimplified, GivesSimplifiedLocalText)
{
    EXPECT_EQ(big5ToLocalSimplified("\xB0\xEA\xBB\x79 ok"), "\xB9\xFA\xD3\xEF ok");
}

TEST(WideText, CarriesTheTerminatingZeroUnit)
{
    EXPECT_EQ(toWide("ab"), std::string("a\0b\0\0\0", 6));
    EXPECT_EQ(toWide(kGbkZhongwen, kCodePageGbk), std::string("\x2D\x4E\x87\x65\0\0", 6));  // U+4E2D U+6587
    EXPECT_EQ(toWide("", kCodePageGbk), std::string(2, '\0'));
    EXPECT_EQ(toNarrow(std::string("\x2D\x4E\x87\x65\0\0", 6)), kGbkZhongwen);
    EXPECT_EQ(toNarrow(std::string("\x2D\x4E\x87\x65\0\0", 6), kCodePageUtf8), kUtf8Zhongwen);
    EXPECT_EQ(toNarrow(std::string("a\0\0\0b\0", 6)), "a");  // ends at the first zero unit
    EXPECT_EQ(toNarrow(toWide("\xB0\xEA", kCodePageBig5), kCodePageBig5), "\xB0\xEA");
}

TEST(Conversions, EmptyInGivesEmptyOut)
{
    EXPECT_EQ(utf8ToLocal(""), "");
    EXPECT_EQ(localToUtf8(""), "");
    EXPECT_EQ(big5ToLocal(""), "");
    EXPECT_EQ(toSimplifiedChinese(""), "");
    EXPECT_EQ(big5ToLocalSimplified(""), "");
    EXPECT_EQ(toNarrow(""), "");
    EXPECT_EQ(toNarrow(toWide("")), "");
}

TEST(Conversions, TextEndsAtItsFirstZeroByte)
{
    EXPECT_EQ(utf8ToLocal(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(localToUtf8(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(utf8ToLocal(std::string(kUtf8Zhongwen) + std::string("\0\xE4\xB8\xAD", 4)), kGbkZhongwen);
    EXPECT_EQ(localToUtf8(std::string(kGbkZhongwen) + std::string("\0\xD6\xD0", 3)), kUtf8Zhongwen);
    EXPECT_EQ(toWide(std::string("a\0b", 3)), std::string("a\0\0\0", 4));
}

TEST(Conversions, UnknownCodePageGivesEmptyText)
{
    EXPECT_EQ(toNarrow(toWide("abc", 1252)), "");
    EXPECT_EQ(toNarrow(toWide("abc"), 1252), "");
}

TEST(Conversions, LargeTextsAreNotCutShort)
{
    std::string utf8;
    for (int i = 0; i < 200'000; ++i)
        utf8 += kUtf8Zhongwen;
    const std::string local = utf8ToLocal(utf8);
    EXPECT_EQ(local.size(), 800'000u);
    EXPECT_EQ(localToUtf8(local), utf8);
}

}  // namespace
}  // namespace tb::text
