// fetchWebPage against the fixture site, with the platform's default waiter: the pump hook
// stands in for the window system and records when events were dispatched.

#include "site_test_base.h"

#include "catalogue/page_patterns.h"
#include "platform/runtime.h"
#include "text/charset.h"
#include "text/regex/regex_matcher.h"
#include "web/page_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace tb::web {
namespace {

using std::chrono::milliseconds;

// The upper bounds below only catch a wait that ignores its limit or misses the worker's end:
// each would hold the test for a minute or more (a stall lasts five), so they sit far above
// anything a loaded machine or a sanitizer adds to a wait of a second.
constexpr milliseconds kHangGuard{30000};
// A cancelled worker ends within moments; the wait for it ends as soon as it has.
constexpr milliseconds kWorkersEnd{15000};

class PageRequestTest : public SiteTest {
protected:
    void SetUp() override
    {
        SiteTest::SetUp();
        platform::setEventPump([this] {
            m_pumpTimes.push_back(Clock::now());
            if (m_onPump)
                std::exchange(m_onPump, nullptr)();  // a handler that runs once
        });
    }

    void TearDown() override
    {
        platform::setEventPump(nullptr);
        EXPECT_TRUE(joinAbandonedWorkers(kWorkersEnd)) << "a cancelled worker did not end";
    }

    std::vector<Clock::time_point> m_pumpTimes;
    std::function<void()> m_onPump;
};

TEST_F(PageRequestTest, BlankAndSchemelessAddresses)
{
    EXPECT_EQ(fetchWebPage("   "), "");
    // Capital letters are no scheme: "http://" goes in front, and that address has no usable host.
    EXPECT_EQ(fetchWebPage("HTTP://" + site().hostPort() + "/author/"), "");
    EXPECT_EQ(fetchWebPage("  " + site().hostPort() + "/author/"), "");
    EXPECT_EQ(site().requestLog(), "");

    EXPECT_NE(fetchWebPage(site().hostPort() + "/author/").find("<h1>"), std::string::npos);
    EXPECT_NE(site().loggedRequests().at(0).find("\r\nReferer: http://" + site().hostPort() + "/author/\r\n"), std::string::npos);
}

TEST_F(PageRequestTest, ConversionsOfTheBody)
{
    // "中文", a zero byte, "x": conversions read the body as text, which ends at the zero.
    ASSERT_TRUE(site().setFaults(R"({"body": {"hex": "e4b8ade696870078"}})"));
    const std::string address = url("/utf8");
    EXPECT_EQ(fetchWebPage(address), std::string("\xE4\xB8\xAD\xE6\x96\x87\0x", 8));
    EXPECT_EQ(fetchWebPage(address, 0, {}, {}, {}, {}, std::nullopt, nullptr, 7), std::string("\xE4\xB8\xAD\xE6\x96\x87\0x", 8));
    EXPECT_EQ(fetchWebPage(address, 0, {}, {}, {}, {}, std::nullopt, nullptr, kConvertUtf8), "\xD6\xD0\xCE\xC4");

    ASSERT_TRUE(site().setFaults(R"({"body": {"hex": "c5e9a87c"}})"));  // "體育" in Big5
    EXPECT_EQ(fetchWebPage(url("/big5"), 0, {}, {}, {}, {}, std::nullopt, nullptr, kConvertBig5Simplified),
              "\xCC\xE5\xD3\xFD");  // "体育" in GBK
}

TEST_F(PageRequestTest, MethodCookiesAndOutValues)
{
    ASSERT_TRUE(site().setFaults(R"({"set_cookies": {"cookies": ["s=1; path=/"]}})"));
    std::string headers = "old";
    std::string cookies = "old";
    const std::string body =
        fetchWebPage(url("/author/"), 1, {}, {}, "q=1", "mine=2", 5, &headers, kNoConversion, &cookies, false);
    EXPECT_NE(body.find("<h1>"), std::string::npos);
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(headers.find("\r\nSet-Cookie: s=1; path=/\r\n"), std::string::npos);
    EXPECT_EQ(cookies, "s=1;");
    const std::string sent = site().loggedRequests().at(0);
    EXPECT_EQ(sent.rfind("POST /author/ HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(sent.find("\r\nCookie: mine=2\r\n\r\nq=1"), std::string::npos);
}

TEST_F(PageRequestTest, StalledServerTimesOutAtTheLimitWhileEventsKeepFlowing)
{
    ASSERT_TRUE(site().setFaults(R"({"stall": {}})"));
    std::string headers = "kept";
    std::string cookies = "kept";
    const auto start = Clock::now();
    const std::string result = fetchWebPage(url("/up/?u=&page=1"), 0, {}, {}, {}, {}, 1, &headers, kConvertUtf8, &cookies);
    const milliseconds took = since(start);
    EXPECT_EQ(result, timeoutMessage());
    // Not before the limit; the upper bound only catches a wait that ignores its limit.
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, kHangGuard);
    EXPECT_EQ(headers, "kept");
    EXPECT_EQ(cookies, "kept");
    // Events were dispatched along the wait, not once at its end: about a hundred times
    // unloaded, and a few times however slow the machine.
    EXPECT_GE(m_pumpTimes.size(), 3u);
}

TEST_F(PageRequestTest, ZeroLimitTimesOutAtOnceAfterOneDispatch)
{
    ASSERT_TRUE(site().setFaults(R"({"stall": {}})"));
    const auto start = Clock::now();
    EXPECT_EQ(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 0), timeoutMessage());
    EXPECT_EQ(m_pumpTimes.size(), 1u);
    EXPECT_LT(since(start), kHangGuard) << "a limit of 0 waited as if it were none";
}

TEST_F(PageRequestTest, NestedCallRunsInsideTheOuterWait)
{
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 300, "path": "/up/"}})"));
    std::string inner;
    m_onPump = [&] { inner = fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 2, nullptr, kConvertUtf8); };
    const std::string outer = fetchWebPage(url("/up/?u=&page=2"), 0, {}, {}, {}, {}, 2, nullptr, kConvertUtf8);
    EXPECT_NE(inner.find("<h1>"), std::string::npos);
    EXPECT_NE(outer.find("mName"), std::string::npos);
    EXPECT_EQ(site().loggedRequests().size(), 2u);
}

TEST_F(PageRequestTest, NestedCallPastTheOuterLimitTimesTheOuterCallOut)
{
    ASSERT_TRUE(site().setFaults(R"({"stall": {"path": "/stall"}})"));
    std::string inner;
    m_onPump = [&] { inner = fetchWebPage(url("/stall"), 0, {}, {}, {}, {}, 1); };
    const auto start = Clock::now();
    // The outer page comes at once, but the nested call holds this thread for its whole second.
    EXPECT_EQ(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 1), timeoutMessage());
    EXPECT_EQ(inner, timeoutMessage());
    EXPECT_EQ(site().loggedRequests().size(), 2u) << "the outer page did come";
    EXPECT_LT(since(start), kHangGuard);
}

TEST_F(PageRequestTest, SlowFetchKeepsDispatchingAndReturnsWhenTheWorkerEnds)
{
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 400}})"));
    const auto start = Clock::now();
    // A limit of 60 s: a wait that missed the worker's end would run for all of it.
    EXPECT_NE(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 60).find("<h1>"), std::string::npos);
    EXPECT_LT(since(start), kHangGuard);
    EXPECT_GE(m_pumpTimes.size(), 2u) << "events were dispatched during the wait";
}

}  // namespace
}  // namespace tb::web

namespace tb::web {
namespace {

// The two callers' fetches, cut by the program's two row patterns: the fixture's rows fit,
// its deliberately odd rows do not.

TEST_F(PageRequestTest, FixturePagesFitTheRowPatterns)
{
    text::RegexMatcher matcher;
    const std::string page = fetchWebPage(url("/up/?u=&page=1"), 0, {}, {}, {}, {}, std::nullopt, nullptr, kConvertUtf8);
    ASSERT_TRUE(matcher.execute(catalogue::cataloguePattern, page));
    ASSERT_EQ(matcher.matchCount(), 20);  // 22 rows on the page, two of them odd
    EXPECT_EQ(matcher.groupText(1, 4), "172767");
    EXPECT_EQ(matcher.groupText(1, 3), "5.40 MB");
    EXPECT_EQ(text::localToUtf8(matcher.groupText(1, 2)), "赵一鸣 - 夜空中的星");

    const std::string found =
        fetchWebPage(url("/inc/so.asp?k=%4C%6F%76%65"), 0, {}, {}, {}, {}, std::nullopt, nullptr, kConvertUtf8);
    ASSERT_TRUE(matcher.execute(catalogue::searchPattern, found));
    EXPECT_EQ(matcher.matchCount(), 40);  // the suggestion without a red part is not listed
    EXPECT_EQ(matcher.groupText(1, 3), "Love");
    EXPECT_EQ(matcher.groupText(1, 4), " Son");
    EXPECT_EQ(matcher.groupText(3, 3), "Love");  // written #FF0000
}

}  // namespace
}  // namespace tb::web
