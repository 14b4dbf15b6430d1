#include "text/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tb::text {
namespace {

// Cuts at every kind of boundary: ASCII, two-, three- and four-byte characters, a bound in the
// middle of each, and malformed bytes at the bound.
TEST(BoundedText, Utf8IsCutAtTheLastWholeCharacterWithinTheBound)
{
    const struct {
        const char* what;
        std::string text;
        std::size_t maxBytes;
        std::string kept;
    } cases[] = {
        {"fits", "abc", 3, "abc"},
        {"empty", "", 0, ""},
        {"nothing allowed", "abc", 0, ""},
        {"ascii", "abcdef", 4, "abcd"},
        {"two-byte whole", "a\xC3\xA9", 3, "a\xC3\xA9"},
        {"two-byte cut", "a\xC3\xA9", 2, "a"},
        {"three-byte whole", "\xE6\x98\x9F\xE6\x98\x9F", 3, "\xE6\x98\x9F"},
        {"three-byte cut after lead", "\xE6\x98\x9F\xE6\x98\x9F", 4, "\xE6\x98\x9F"},
        {"three-byte cut in middle", "\xE6\x98\x9F\xE6\x98\x9F", 5, "\xE6\x98\x9F"},
        {"four-byte cut", "a\xF0\x9F\x98\x80", 4, "a"},
        {"four-byte whole", "a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
        {"first character too long", "\xE6\x98\x9F", 2, ""},
        {"stray continuation bytes", "\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},
        {"stray byte after a character", "\xE6\x98\x9F\x80\x80", 4, "\xE6\x98\x9F\x80"},
        {"lead without its continuation", "a\xE6z", 2, "a\xE6"},
        {"invalid lead byte", "a\xFF\x80\x80", 3, "a\xFF"},  // its stray bytes go with the cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string_view kept = utf8Prefix(c.text, c.maxBytes);
        EXPECT_EQ(std::string(kept), c.kept);
        EXPECT_EQ(kept.data(), c.text.data()) << "a start of the text, not a copy";
    }
}

// A text of a megabyte is cut as fast as a short one: only the bytes before the bound count.
TEST(BoundedText, AMegabyteOfTextIsCutAtItsStart)
{
    std::string text;
    while (text.size() < (std::size_t{1} << 20))
        text += "\xE6\x98\x9F";
    for (std::size_t bound = 0; bound < 4096; ++bound) {
        const std::string_view kept = utf8Prefix(text, bound);
        ASSERT_EQ(kept.size(), bound / 3 * 3) << bound;
    }
}

}  // namespace
}  // namespace tb::text
