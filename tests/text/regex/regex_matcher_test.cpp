#include "text/regex/regex_matcher.h"

#include "catalogue/page_patterns.h"
#include "text/charset.h"
#include "text/regex/regex_matcher_internal.h"
#include "text_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tb::text {
namespace {

// The program's own patterns, as strings the cases below can point at.
const std::string kCataloguePattern{catalogue::cataloguePattern};
const std::string kSearchPattern{catalogue::searchPattern};
using test::local;

TEST(FixedPatterns, HaveTheirDocumentedLengths)
{
    EXPECT_EQ(kCataloguePattern.size(), 220u);
    EXPECT_EQ(kSearchPattern.size(), 83u);
}

std::vector<std::vector<std::string>> rowsOf(const RegexMatcher& matcher)
{
    std::vector<std::vector<std::string>> rows;
    for (int match = 1; match <= matcher.matchCount(); ++match) {
        std::vector<std::string> row;
        for (int group = 1; group <= matcher.groupCount(); ++group)
            row.push_back(matcher.groupText(match, group));
        rows.push_back(row);
    }
    return rows;
}

TEST(CataloguePattern, CutsTheRowsThatFitOnTheirLines)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(kCataloguePattern, test::localFixture("catalogue_page.html")));
    // Not listed: a title continuing on the next line, and a row without the listen icon.
    const std::vector<std::vector<std::string>> expected = {
        {"a1b2c3", local("周末的清晨 (钢琴版)"), "3.52 MB", "a1b2c3.html", local("夜行者"), "2016-05-01"},
        {"Z9Y8X7", local("大写标签的歌"), "1.07 MB", "Z9Y8X7.HTML", local("大写"), "2016-05-03"},
        {"q7w8e9", local("國語老歌·繁體"), "", "q7w8e9.html", "User_01", "2016-05-05"},
    };
    EXPECT_EQ(rowsOf(matcher), expected);
    EXPECT_EQ(matcher.groupText(3, 6), "2016-05-05");
    EXPECT_EQ(matcher.groupText(4, 1), "");
    EXPECT_EQ(matcher.groupText(1, 7), "");
    EXPECT_EQ(matcher.groupText(0, 1), "");
    EXPECT_EQ(matcher.groupText(-1, -1), "");
}

TEST(CataloguePattern, NeedsCarriageReturnsAtLineEnds)
{
    std::string page = test::localFixture("catalogue_page.html");
    std::string unixPage;
    for (const char c : page)
        if (c != '\r')
            unixPage += c;
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.execute(kCataloguePattern, unixPage));
    EXPECT_EQ(matcher.matchCount(), 0);
}

TEST(SearchPattern, SplitsTitlesAroundTheRedPart)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(kSearchPattern, test::localFixture("search_page.html")));
    // Not listed: a title without a red part and one whose red part is on the next line.
    const std::vector<std::vector<std::string>> expected = {
        {"k1001.html", local("周杰伦 "), local("稻香"), "XY"},
        {"k1002.html", local("纯音乐 "), local("稻香"), ""},
        {"k1003.html", local("大写颜色 "), local("稻香"), local("版")},
    };
    EXPECT_EQ(rowsOf(matcher), expected);
}

// Pages a hostile or broken site could send: one endless line of row starts that never
// finish. A backtracking search rescans the line from every start (minutes for these); the
// page patterns take one pass. The generous time limit only keeps a regression from
// hanging the test run.
TEST(PagePatterns, EndlessLinesOfUnfinishedRowsTakeOnePass)
{
    const std::string catalogueRow =
        "<td class=\"mName\"><a target=\"h\" href=\"/up/k1.html\">" + local("稻香") + "</a></td>\r\n"
        "<td class=\"mtime\">3.1 MB</td>\r\n<td><a target=\"t\" href=\"/up/k1.html\"><img src=\"/img/st.gif\"></a>"
        "</td>\r\n<td>" + local("用户") + "</td>\r\n<td class=\"mDate\">2016-05-01</td></tr>\r\n";
    const std::string searchRow =
        "<a target=\"t\" href=\"/p/k2.html\">" + local("周 ") + "<font color=#ff0000>" + local("稻香") + "</font>XY</a></td>";
    struct Case {
        const std::string* pattern;
        std::string row;
        std::string unfinished;
        int repeats;
    };
    const std::vector<Case> cases = {
        {&kCataloguePattern, catalogueRow, "<td class=\"mName\"><a target=\"h\" href=\"/up/", 20'000},
        {&kSearchPattern, searchRow, "<a target=\"t\" href=\"/p/x\">", 20'000},
        {&kSearchPattern, searchRow, "<a target=\"t\" href=\"/p/x\">" + local("歌") + "<font color=#ff0000>", 20'000},
    };
    RegexMatcher matcher;
    for (const Case& c : cases) {
        std::string page = c.row + "\r\n";
        for (int i = 0; i < c.repeats; ++i)
            page += c.unfinished;
        page += "\r\n" + c.row;
        matcher.setTimeLimit(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        ASSERT_TRUE(matcher.execute(*c.pattern, page));
        EXPECT_FALSE(matcher.stoppedEarly()) << c.unfinished;
        ASSERT_EQ(matcher.matchCount(), 2) << c.unfinished;
        EXPECT_EQ(matcher.groupText(1, 1), matcher.groupText(2, 1));
    }
}

TEST(RegexMatcher, ReadersBeforeAnyExecuteGiveNothing)
{
    RegexMatcher matcher;
    int position = 99;
    EXPECT_EQ(matcher.matchCount(), 0);
    EXPECT_EQ(matcher.groupCount(), 0);
    EXPECT_EQ(matcher.matchText(1, &position), "");
    EXPECT_EQ(position, -2);
    EXPECT_EQ(matcher.getPattern(), "");
    EXPECT_EQ(matcher.replace("x"), "");
}

TEST(RegexMatcher, OptionsDefaultToIgnoreCaseMultilineGlobal)
{
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.execute("td", "TD"));
    EXPECT_EQ(matcher.matchCount(), 1);
    EXPECT_TRUE(matcher.execute("td", "TD", true));
    EXPECT_EQ(matcher.matchCount(), 0);
    EXPECT_TRUE(matcher.execute("^a", "a\r\na\na"));
    EXPECT_EQ(matcher.matchCount(), 3);
    EXPECT_TRUE(matcher.execute("^a", "a\r\na\na", std::nullopt, false));
    EXPECT_EQ(matcher.matchCount(), 1);
    EXPECT_TRUE(matcher.execute("a$", "a\na", std::nullopt, false));
    EXPECT_EQ(matcher.matchCount(), 1);
    EXPECT_TRUE(matcher.execute("a", "aaa", std::nullopt, std::nullopt, false));
    EXPECT_EQ(matcher.matchCount(), 1);
}

TEST(RegexMatcher, DotNeverCrossesALineBreak)
{
    RegexMatcher matcher;
    for (const char* subject : {"<td>ab\r\ncd</td>", "<td>ab\ncd</td>", "<td>ab\rcd</td>"}) {
        EXPECT_TRUE(matcher.execute("<td>(.*?)</td>", subject));
        EXPECT_EQ(matcher.matchCount(), 0) << subject;
    }
    EXPECT_TRUE(matcher.execute("a.c",
                                "a\xD6\xD0"
                                "c"));  // one character, two bytes
    EXPECT_EQ(matcher.matchText(1),
              "a\xD6\xD0"
              "c");
}

TEST(RegexMatcher, EmptyMatchesAdvanceOneCharacter)
{
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.execute("b*", "abc"));
    EXPECT_EQ(matcher.matchCount(), 4);
    EXPECT_EQ(matcher.matchText(2), "b");
    EXPECT_TRUE(matcher.execute("x*", local("中文")));
    EXPECT_EQ(matcher.matchCount(), 3);  // before, between and after the two characters
    EXPECT_TRUE(matcher.execute("", ""));
    EXPECT_EQ(matcher.matchCount(), 1);
}

TEST(RegexMatcher, EmptySubjectRunsWithoutMatches)
{
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.execute("(a)(b)", ""));
    EXPECT_EQ(matcher.matchCount(), 0);
    EXPECT_EQ(matcher.groupCount(), 0);  // no first match, whatever the pattern's groups
}

TEST(RegexMatcher, GroupsByNumberAndUnsetGroupsAreEmpty)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute("(a)|(b)", "ab"));
    EXPECT_EQ(matcher.groupCount(), 2);
    EXPECT_EQ(matcher.groupText(1, 1), "a");
    EXPECT_EQ(matcher.groupText(1, 2), "");
    EXPECT_EQ(matcher.groupText(2, 2), "b");
    EXPECT_EQ(matcher.groupText(2, 0), "");
    EXPECT_EQ(matcher.groupText(2, 3), "");
}

TEST(RegexMatcher, LocalTextInPatternSubjectAndValues)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute(local("歌(.)"), local("老歌新唱歌手")));
    EXPECT_EQ(matcher.matchCount(), 2);
    EXPECT_EQ(matcher.groupText(1, 1), local("新"));
    EXPECT_EQ(matcher.matchText(2), local("歌手"));
    EXPECT_EQ(matcher.getPattern(), local("歌(.)"));
}

TEST(RegexMatcher, SecondExecuteReplacesEverything)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute("(x)(y)", "xy xy xy"));
    EXPECT_EQ(matcher.matchCount(), 3);
    ASSERT_TRUE(matcher.execute("(z)", "z"));
    EXPECT_EQ(matcher.matchCount(), 1);
    EXPECT_EQ(matcher.groupCount(), 1);
    EXPECT_EQ(matcher.groupText(2, 1), "");
    EXPECT_EQ(matcher.getPattern(), "(z)");
    ASSERT_TRUE(matcher.execute("(z)", "zz", true));  // same pattern, other options
    EXPECT_EQ(matcher.matchCount(), 2);
}

TEST(RegexMatcher, UncompilablePatternFailsQuietly)
{
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.execute("(a)", "a"));
    EXPECT_FALSE(matcher.execute("(a", "a"));
    EXPECT_EQ(matcher.matchCount(), 0);
    EXPECT_EQ(matcher.groupCount(), 0);
    EXPECT_EQ(matcher.matchText(1), "");
    EXPECT_EQ(matcher.replace("x"), "");
    EXPECT_EQ(matcher.getPattern(), "(a");
}

TEST(RegexMatcher, CatastrophicBacktrackingStopsTheRunWithTheMatchesSoFar)
{
    RegexMatcher matcher;
    const std::string subject = std::string(40, 'a') + "!";
    // The first line matches; the second sends the try past the bounds on backtracking.
    ASSERT_TRUE(matcher.execute("(a+)+$", "aa\n" + subject));
    EXPECT_TRUE(matcher.stoppedEarly());
    EXPECT_FALSE(matcher.timedOut());
    EXPECT_EQ(matcher.matchCount(), 1);
    EXPECT_EQ(matcher.groupText(1, 1), "aa");
    ASSERT_TRUE(matcher.execute("((a|aa)+)+b", subject + "b"));  // the b is there, but not after a run
    EXPECT_TRUE(matcher.stoppedEarly());
    EXPECT_EQ(matcher.matchCount(), 0);
    // The matcher stays usable.
    EXPECT_TRUE(matcher.execute("a+!", subject));
    EXPECT_FALSE(matcher.stoppedEarly());
    EXPECT_EQ(matcher.matchText(1), subject);
}

// A clock that moves one step at every reading: where a search under a time limit stops
// depends on how often it looks at the clock, never on how fast the machine runs. The step is
// longer than the call the matcher aims for, so its stretches of start positions shrink as
// they do on a slow machine.
class SteppingClock {
public:
    static constexpr std::chrono::milliseconds kStep{5};

    ClockReading reading()
    {
        return [this] {
            m_now += kStep;
            if (m_now >= deadline())
                ++m_readingsPast;
            return m_now;
        };
    }
    // A hundred readings from the start.
    std::chrono::steady_clock::time_point deadline() const { return std::chrono::steady_clock::time_point{} + 100 * kStep; }
    int readingsPastTheDeadline() const { return m_readingsPast; }

private:
    std::chrono::steady_clock::time_point m_now{};
    int m_readingsPast = 0;
};

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(RegexMatcher, TimeLimitStopsALongSearchAndKeepsItsMatches)
{
    using internal::MatchPath;
    struct Case {
        std::string pattern;
        std::string subject;  // two cells, then more tries than a hundred looks at the clock allow
        MatchPath fastest;
    };
    const std::string linePattern = "<td>(.*?)</td>";
    const std::string cellPattern = "(?:<td>|<th>)(.*?)</t.>";
    // One try per line on the line path, far more lines than it gets to.
    const std::string unfinishedLines = repeated("<td>x\n", 100'000);
    // One line of unfinished cells: on the other paths every start tries up to the line end.
    const std::string endlessLine = repeated("<td>", 30'000);
    const std::vector<Case> cases = {
        {linePattern, "<td>a</td>\n<td>b</td>\n" + unfinishedLines, MatchPath::Lines},
        {linePattern, "<td>a</td>\n<td>b</td>\n" + unfinishedLines, MatchPath::Bytes},
        {linePattern, local("<td>中</td>\n<td>文</td>\n") + unfinishedLines, MatchPath::Decoded},
        {cellPattern, "<td>a</td>\n<th>b</th>\n" + endlessLine, MatchPath::Bytes},
        {cellPattern, local("<td>中</td>\n<th>文</th>\n") + endlessLine, MatchPath::Bytes},
        {cellPattern, local("<td>中</td>\n<th>文</th>\n") + endlessLine, MatchPath::Decoded},
    };
    for (const Case& c : cases) {
        const internal::LimitMatchPath path(c.fastest);
        SteppingClock clock;
        RegexMatcher matcher;
        matcher.setClock(clock.reading());
        matcher.setTimeLimit(clock.deadline());
        const std::string where = c.pattern + " from path " + std::to_string(static_cast<int>(c.fastest));
        ASSERT_TRUE(matcher.execute(c.pattern, c.subject)) << where;
        EXPECT_EQ(internal::lastMatchPath(), c.fastest) << where;
        EXPECT_TRUE(matcher.timedOut()) << where;
        EXPECT_TRUE(matcher.stoppedEarly()) << where;
        // The search ends at its first looks past the limit.
        EXPECT_GE(clock.readingsPastTheDeadline(), 1) << where;
        EXPECT_LE(clock.readingsPastTheDeadline(), 2) << where;
        ASSERT_EQ(matcher.matchCount(), 2) << where;
        const std::size_t second = c.subject.find('\n') + 5;
        EXPECT_EQ(matcher.groupText(2, 1), c.subject.substr(second, c.subject.find("</t", second) - second)) << where;
    }
}

TEST(RegexMatcher, TimeLimitReadsTheSteadyClockUnlessGivenOne)
{
    RegexMatcher matcher;
    // A limit already passed finds nothing; none at all lets a run go to its end.
    matcher.setTimeLimit(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_TRUE(matcher.execute("a", "aaa"));
    EXPECT_TRUE(matcher.timedOut());
    EXPECT_EQ(matcher.matchCount(), 0);
    matcher.setTimeLimit(std::nullopt);
    ASSERT_TRUE(matcher.execute("a", "aaa"));
    EXPECT_FALSE(matcher.timedOut());
    EXPECT_EQ(matcher.matchCount(), 3);
    // A limit passed on the steady clock is far ahead on a clock that starts from its epoch;
    // once that clock is taken away, the steady clock rules again.
    const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    SteppingClock clock;
    matcher.setClock(clock.reading());
    matcher.setTimeLimit(passed);
    ASSERT_TRUE(matcher.execute("a", "aaa"));
    EXPECT_FALSE(matcher.timedOut());
    EXPECT_EQ(matcher.matchCount(), 3);
    matcher.setClock({});
    ASSERT_TRUE(matcher.execute("a", "aaa"));
    EXPECT_TRUE(matcher.timedOut());
}

TEST(RegexMatcher, LongLinesAndDeepRepetitionDoNotCrash)
{
    RegexMatcher matcher;
    const std::string longLine(2'000'000, 'a');
    EXPECT_TRUE(matcher.execute("<td>(.*?)</td>", "<td>" + longLine));
    EXPECT_EQ(matcher.matchCount(), 0);
    // Each iteration of a capturing alternation nests one level deeper.
    ASSERT_TRUE(matcher.execute("^(a|b)*c", longLine + "c"));
    EXPECT_EQ(matcher.matchCount(), matcher.stoppedEarly() ? 0 : 1);
}

TEST(RegexMatcher, PositionIsTheByteOffsetFoundFromTheMatchStart)
{
    RegexMatcher matcher;
    int position = 0;
    ASSERT_TRUE(matcher.execute("abc", "xabc"));
    EXPECT_EQ(matcher.matchText(1, &position), "abc");
    EXPECT_EQ(position, 1);

    // The match starts at character index 3 but byte offset 5; the search from byte 3 finds it.
    ASSERT_TRUE(matcher.execute("b(c)", local("中文xbc")));
    EXPECT_EQ(matcher.matchText(1, &position), "bc");
    EXPECT_EQ(position, 5);
    EXPECT_EQ(matcher.groupText(1, 1, &position), "c");
    EXPECT_EQ(position, 6);

    // Here the search starts on the second byte of a character; pairing bytes from there it
    // steps over the match and reports it as not found.
    ASSERT_TRUE(matcher.execute("b(c)", local("中文bc")));
    EXPECT_EQ(matcher.matchText(1, &position), "bc");
    EXPECT_EQ(position, -2);

    // An earlier occurrence of the same text from that point on is reported instead.
    ASSERT_TRUE(matcher.execute("a(b)", local("中中ba") + "b"));
    EXPECT_EQ(matcher.groupText(1, 1, &position), "b");
    EXPECT_EQ(position, 4);

    // Out of range: the empty text, searched for from the start.
    EXPECT_EQ(matcher.matchText(9, &position), "");
    EXPECT_EQ(position, 0);
}

TEST(RegexMatcher, ReplaceUsesTheLastRunsMatches)
{
    RegexMatcher matcher;
    struct Case {
        std::string pattern, subject, replacement;
        std::optional<bool> global;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"(\\w+)@(\\w+)", "me@home you@work", "$2:$1", std::nullopt, "home:me work:you"},
        {"o", "foo", "0", false, "f0o"},
        {"o", "foo", "[$&]", std::nullopt, "f[o][o]"},
        {"b", "abc", "$`|$'", std::nullopt, "aa|cc"},
        {"b", "abc", "$$", std::nullopt, "a$c"},
        {"(b)", "abc", "$2$0$x$", std::nullopt, "a$2$0$x$c"},  // no such groups: stay literal
        {"(b)", "abc", "$10", std::nullopt, "ab0c"},           // one digit when 10 is no group
        {"(a)|(b)", "ab", "<$2>", std::nullopt, "<><b>"},
        {"x*", "ab", "-", std::nullopt, "-a-b-"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(matcher.execute(c.pattern, c.subject, std::nullopt, std::nullopt, c.global)) << c.pattern;
        EXPECT_EQ(matcher.replace(c.replacement), c.expected) << c.pattern << " -> " << c.replacement;
    }
    ASSERT_TRUE(matcher.execute(local("歌"), local("老歌")));
    EXPECT_EQ(matcher.replace(local("曲")), local("老曲"));
}

}  // namespace
}  // namespace tb::text
