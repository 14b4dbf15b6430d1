// The matcher's two paths give the same results: matching the local bytes directly (for
// patterns that are rewritten for bytes, over subjects that survive the trip to UTF-8) and
// matching the decoded subject. Every result a caller can read is compared over generated
// subjects built to trip the byte path: letters as trail bytes, line breaks, characters that
// contain the bytes the patterns look for, and malformed bytes that must send a run down the
// decoding path.

#include "catalogue/page_patterns.h"
#include "text/charset.h"
#include "text/gbk_subject.h"
#include "text/regex/byte_pattern.h"
#include "text/regex/ecma_syntax.h"
#include "text/regex/regex_matcher.h"
#include "text/regex/regex_matcher_internal.h"
#include "text_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tb::text {
namespace {

using internal::LimitMatchPath;
using internal::MatchPath;
using test::local;

struct Options {
    std::optional<bool> caseSensitive, multiline, global;
};

const std::vector<Options> kOptionSets = {
    {},
    {true, std::nullopt, std::nullopt},
    {std::nullopt, false, std::nullopt},
    {false, true, false},
};

// Patterns inside the rewritten subset, chosen for the places where bytes and characters part:
// dots and their repeats, lazy and greedy, in groups, before letters and before markup.
const std::vector<std::string> kBytePatterns = {
    std::string(catalogue::cataloguePattern),
    std::string(catalogue::searchPattern),
    "a.c",
    "x(.*?)x",
    "(.*?)<",
    "a.*",
    ".+",
    "a.*?",
    ".+?b",
    "x*",
    "^.",
    ".$",
    "^(.*)$",
    "(a|b.)+",
    "(.)(.)?",
    ".{2,3}",
    ".{2,}?",
    "(?:ab|.)*?c",
    "\\.",
    "a.?b",
    "",
    "(.*)<",
    ".*?\\r\\n",
    "(<td>)(.*?)(</td>)",
    "-(.*?)(.)",
    "(.)*",
    "k",
    "S+",
    "t.d",
    "/(.*?).html",
    "<a(.*?)>(.*)</a>",
    "\\x41.",
    "(a)|(.)",
    "A{2}",
    "(.?)(.?"
    "?)x",
    ".*<|.*>",
    "(.*?)\\\"",
    "(x)?(.*?)d",
    "^$",
    "$",
    "=(.*?)(?:<|>)",
    ".+<",
    "(?:(.*?)=)+#",
    "(.*)\\r",
    ".*?\n",
    "(.+?)>",
    "((.*?)<)*",
    "\\\\.",
    "(.{1,2}?)d",
    "(.*)\"(.*?)<",
    "td.*?\\/",
    // Literal runs, repeated bytes, lazy runs with and without a byte that ends them, groups
    // around them, empty groups.
    "<(.*?)>*(.*?)x",
    "a(b*)(.*?)c",
    "x(.*?)(y?)(.*?)z",
    "a>{2,3}?(.*?)<",
    "T(.*?)d(.)",
    "h(.*?)h(.*?)h",
    "<a(.*?)\"(.*?)>",
    "</font>*(.*?).</a>",
    "(k)(.*?)(S)",
    "#(.*?)\r\n",
    "b(.*?)(b+?)(.*?)",
    "/(.)(.*?)/",
    "<()()(.*?)()>",
    "a(.*?)()(b)(.*?)",
    // A leading repeated dot, which may end inside a character.
    ".*",
    "(.*?)x",
    "a|.*?",
    "(.*?).html",
    ".*?\n",
    "(.*)\n|.",
    // A run ending an alternative or a named group, before a byte that is never a trail byte.
    "(?:a.*|k.*?|b)<",
    "(a.*?)*<",
    "(x.*|.*?)\r",
    "(?<name>.*?)\"",
    "((.*)>|(.+?)<)=",
    // Literals however escaped, and characters the language reads literally where PCRE2
    // would not: they are written out as the bytes they stand for.
    "\\u0041.",
    "\\x6B{2}",
    "\\Qa\\E",
    "\\cJ.*",
    "a{,3}",
    "]}{",
    "\\xA",
    "t\\/d",
    ".{0,}?<",
};

// Replacement templates read after every run; the last one is local text.
const std::vector<std::string> kTemplates = {"$1|$&|$`|$'|$$|$9|-", "[$2$10$0]", "", "\xCC\xE6$1"};

// Everything a caller can read back from one run. Positions cost a pass over the subject
// each, and $` and $' copy most of it per match, so long subjects are read without them.
std::vector<std::string> transcript(const RegexMatcher& matcher, bool ran, bool positions)
{
    std::vector<std::string> out{ran ? "ran" : "failed", std::to_string(matcher.matchCount()),
                                 std::to_string(matcher.groupCount())};
    for (int match = 0; match <= matcher.matchCount() + 1; ++match) {
        int position = 0;
        int* at = positions ? &position : nullptr;
        out.push_back(matcher.matchText(match, at) + "@" + std::to_string(position));
        for (int group = 0; group <= matcher.groupCount() + 1; ++group) {
            out.push_back(matcher.groupText(match, group, at) + "@" + std::to_string(position));
            EXPECT_EQ(matcher.groupView(match, group), matcher.groupText(match, group));
        }
    }
    for (const std::string& replacement : kTemplates)
        if (positions || replacement.find_first_of("`'") == std::string::npos)
            out.push_back(matcher.replace(replacement));
    return out;
}

std::string hex(const std::string& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            out += c;
        else
            out.append("\\x").append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 0xF]);
    }
    return out;
}

// Runs one pattern over one subject down both paths and compares all results. Each matcher
// keeps its compiled pattern between calls. Returns the path the run without limits took.
MatchPath expectSameResults(std::vector<RegexMatcher>& matchers, const std::string& pattern, const std::string& subject,
                            const Options& options)
{
    std::vector<std::vector<std::string>> transcripts;
    MatchPath fastest = MatchPath::Decoded;
    for (const MatchPath limit : {MatchPath::Lines, MatchPath::Bytes, MatchPath::Decoded}) {
        const LimitMatchPath limitPath(limit);
        RegexMatcher& matcher = matchers[static_cast<std::size_t>(limit)];
        const bool ran = matcher.execute(pattern, subject, options.caseSensitive, options.multiline, options.global);
        EXPECT_GE(internal::lastMatchPath(), limit);
        if (limit == MatchPath::Lines)
            fastest = internal::lastMatchPath();
        transcripts.push_back(transcript(matcher, ran, subject.size() < 10'000));
    }
    for (std::size_t path = 1; path < transcripts.size(); ++path)
        EXPECT_EQ(transcripts[0], transcripts[path])
            << "path " << path << " pattern " << hex(pattern) << " subject " << hex(subject) << " case "
            << options.caseSensitive.value_or(false) << " multiline " << options.multiline.value_or(true) << " global "
            << options.global.value_or(true);
    return fastest;
}

// Random subjects made of the pieces that matter to the rewrite.
class SubjectMaker {
public:
    explicit SubjectMaker(unsigned seed) : m_random(seed) {}

    // A subject every character of which survives the trip to UTF-8 and back.
    std::string roundTrip()
    {
        std::string subject;
        const int pieces = pick(0, 24);
        for (int i = 0; i < pieces; ++i)
            appendPiece(subject);
        return subject;
    }

    // A subject with one malformed spot: bytes GBK gives no character, a lead byte whose next
    // byte cannot be its trail, or a lead byte at the very end.
    std::string malformed()
    {
        static const std::vector<std::string> kFlaws = {"\x80",
                                                        "\xFF",
                                                        "\x81\x0A",
                                                        "\xD6"
                                                        "0",
                                                        "\xD6\x7F",
                                                        "\xB0"
                                                        "<",
                                                        "\xD6\xFF"};
        std::string subject = roundTrip();
        if (pick(0, 3) == 0)
            return subject + "\x81";
        const std::string& flaw = oneOf(kFlaws);
        return subject + flaw + roundTrip();
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <typename Items>
    const typename Items::value_type& oneOf(const Items& items)
    {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }

    char trailByte()
    {
        // Letters and the markup-looking bytes above 0x40 first: they are what a byte search
        // could wrongly find inside a character.
        static const std::string kLookalikes = "aAbBcdDfhHklmnNstTxXyZ[\\]^_`{|}~@";
        if (pick(0, 1) == 0)
            return oneOf(kLookalikes);
        const int trail = pick(0x40, 0xFD);
        return static_cast<char>(trail >= 0x7F ? trail + 1 : trail);
    }

    void appendPiece(std::string& subject)
    {
        static const std::vector<std::string> kFragments = {"<td>",
                                                            "</td>",
                                                            "</a>",
                                                            "<a target=\"t\" href=\"/p/",
                                                            "<font color=#ff0000>",
                                                            "</font>",
                                                            "</font>>>",
                                                            ".html",
                                                            "\">",
                                                            "ab",
                                                            "abc",
                                                            "b",
                                                            "x",
                                                            "k",
                                                            "S",
                                                            "#",
                                                            "=",
                                                            "\\",
                                                            "aa",
                                                            "td",
                                                            "/",
                                                            "\r\n",
                                                            "\r",
                                                            "\n",
                                                            "\t",
                                                            " ",
                                                            "<",
                                                            ">",
                                                            "\"",
                                                            "."};
        switch (pick(0, 5)) {
        case 0: subject += oneOf(kFragments); break;
        case 1: subject += static_cast<char>(pick(0x20, 0x7E)); break;
        case 2:
        case 3:
            subject += static_cast<char>(pick(0x81, 0xFE));
            subject += trailByte();
            break;
        case 4: subject += local("稻香"); break;
        default: subject += pick(0, 1) ? "\r\n" : "\n"; break;
        }
    }

    std::mt19937 m_random;
};

// The byte form of a pattern, through the parse every path starts from; nothing when the
// language rejects the pattern.
std::optional<std::string> bytePatternOf(const std::string& pattern)
{
    const auto syntax = ecma::parse(ecma::unitsOfUtf8(localToUtf8(pattern)));
    return syntax ? gbk::bytePattern(*syntax, true) : std::nullopt;
}

TEST(MatcherPaths, PatternsOfTheRewrittenSubsetAreRewritten)
{
    for (const std::string& pattern : kBytePatterns)
        EXPECT_TRUE(bytePatternOf(pattern).has_value()) << pattern;
    // Classes, shorthand classes, word boundaries, lookarounds, back references, counts
    // PCRE2 cannot take, the zero byte and non-ASCII characters stay on the decoding path.
    for (const std::string pattern : {"[a]", "\\w", "\\d+", "a\\b", "(?=a)", "(?=a)*", "(?<=a)b", "(a)\\1", "\\x80", "\\u00e9",
                                      "a{65536}", ".{1,65536}", "a\\0", "(.\\x00)+"})
        EXPECT_FALSE(bytePatternOf(pattern).has_value()) << pattern;
    EXPECT_FALSE(bytePatternOf(local("歌(.)")).has_value());
}

TEST(MatcherPaths, RandomSubjectsGiveTheSameResultsOnBothPaths)
{
    SubjectMaker maker(20160501);
    std::vector<std::string> subjects;
    for (int i = 0; i < 300; ++i)
        subjects.push_back(maker.roundTrip());
    std::vector<std::string> malformed;
    for (int i = 0; i < 60; ++i)
        malformed.push_back(maker.malformed());

    for (const std::string& pattern : kBytePatterns) {
        std::vector<RegexMatcher> matchers(3);
        for (const Options& options : kOptionSets) {
            for (const std::string& subject : subjects)
                EXPECT_NE(expectSameResults(matchers, pattern, subject, options), MatchPath::Decoded)
                    << hex(pattern) << " over " << hex(subject);
            // Bytes that do not survive the trip are never matched as bytes by PCRE2 (the line
            // matcher then reads the decoded text).
            for (const std::string& subject : malformed)
                EXPECT_NE(expectSameResults(matchers, pattern, subject, options), MatchPath::Bytes)
                    << hex(pattern) << " over " << hex(subject);
        }
    }
}

TEST(MatcherPaths, PagePatternsOverPagesGiveTheSameRowsOnBothPaths)
{
    SubjectMaker maker(7);
    const std::string catalogue = test::localFixture("catalogue_page.html");
    const std::string search = test::localFixture("search_page.html");
    // The fixtures, and the fixtures with generated text spliced in at every line break.
    std::vector<std::string> pages = {catalogue, search, catalogue + search};
    for (const std::string& page : {catalogue, search}) {
        std::string spliced;
        for (const char c : page) {
            spliced += c;
            if (c == '\n')
                spliced += maker.roundTrip();
        }
        pages.push_back(spliced);
    }
    std::vector<RegexMatcher> matchers(3);
    for (const std::string_view pattern : {catalogue::cataloguePattern, catalogue::searchPattern})
        for (const std::string& page : pages)
            EXPECT_EQ(expectSameResults(matchers, std::string(pattern), page, {}), MatchPath::Lines);
    ASSERT_TRUE(matchers[0].execute(catalogue::cataloguePattern, catalogue));
    EXPECT_EQ(matchers[0].matchCount(), 3);
}

// Every double-byte character once, between ASCII letters: no character may match a letter
// when case is ignored, and a dot takes each one whole.
TEST(MatcherPaths, EveryCharacterAgainstLettersAndDots)
{
    std::string subject;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                subject.append({static_cast<char>(lead), static_cast<char>(trail), trail % 2 ? 'k' : 'S'});
    ASSERT_TRUE(gbk::isRoundTripText(subject));
    std::vector<RegexMatcher> matchers(3);
    for (char letter = 'A'; letter <= 'z'; ++letter) {
        if (letter > 'Z' && letter < 'a')
            continue;
        for (const Options& options : {Options{}, Options{true, std::nullopt, std::nullopt}})
            EXPECT_NE(expectSameResults(matchers, std::string(1, letter), subject, options), MatchPath::Decoded);
    }
    for (const std::string pattern : {"(.)(.)", ".k", "S(.*?)k", "k.(.)", "S.*?k"})
        EXPECT_NE(expectSameResults(matchers, pattern, subject, {}), MatchPath::Decoded);
}

// The check that decides the path, against the conversions themselves, one character at a
// time: long texts exercise the block-wise check, and a flaw lands at every offset of a block.
TEST(MatcherPaths, RoundTripCheckAgreesWithTheConversions)
{
    const auto characterSurvives = [](const std::string& character) {
        const std::string utf8 = localToUtf8(character);
        return utf8ToLocal(utf8) == character && !utf8.empty();
    };
    const auto reference = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte == 0)
                return false;
            if (byte < 0x80) {
                ++at;
                continue;
            }
            if (byte == 0x80 || byte == 0xFF || at + 1 >= text.size() || !characterSurvives(text.substr(at, 2)))
                return false;
            at += 2;
        }
        return true;
    };
    SubjectMaker maker(99);
    std::string base;
    while (base.size() < 400)
        base += maker.roundTrip();
    ASSERT_TRUE(gbk::isRoundTripText(base));
    ASSERT_TRUE(reference(base));
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i) {
        std::string text = base.substr(0, 1 + static_cast<std::size_t>(random() % 400));
        const std::size_t at = random() % text.size();
        // May split a character or make a new one; the bytes at the edges of the rules first.
        static const std::string kEdges{'\0', '\x3F', '\x40', '\x7F', '\x80', '\x81', '\xFE', '\xFF', '\n'};
        text[at] = random() % 2 ? kEdges[random() % kEdges.size()] : static_cast<char>(random() % 256);
        if (random() % 4 == 0)
            text.resize(at + 1);
        EXPECT_EQ(gbk::isRoundTripText(text), reference(text)) << hex(text);
    }
}

}  // namespace
}  // namespace tb::text
