// One follow check against the fixture site, through the real web exchange: after uploads
// were added it finds exactly the new songs of the followed uploader and keyword and reads no
// further than needed; a "come back later" stops it with the site's wait; broken, huge,
// endless and hostile pages stop it with a reason and nothing found.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "catalogue/follow/follow_check.h"
#include "catalogue/follow/page_fetch.h"
#include "catalogue/site_addresses.h"
#include "support/fixture_site.h"
#include "text/charset.h"
#include "text/regex/regex_matcher.h"

namespace tb::catalogue::follow {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each test gets its own fixture site. The check's callbacks build addresses with the program's
// address functions and fetch them with a 3-second limit.
class FollowCheckTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        m_check.cataloguePage = [](int page) { return cataloguePageAddress(page); };
        m_check.searchPage = [](const std::string& keyword) { return searchAddress(keyword); };
        m_check.songPage = [](const std::string& key) { return songPageAddress(key); };
        m_check.fetch = [](const std::string& address) { return fetchPage(address, milliseconds(3000), nullptr); };
        // Reports which of the given addresses an earlier check read; e.g. given {a, b} with a
        // read earlier, it returns {a}.
        m_check.seenAmong = [this](const std::vector<std::string>& addresses) {
            std::set<std::string> seen;
            for (const std::string& address : addresses)
                if (m_seen.contains(address))
                    seen.insert(address);
            return seen;
        };
    }

    // Every address the check read joins the seen set, so a later check treats those songs as old.
    // m_stop stays false throughout.
    CheckOutcome check(const std::vector<CheckRule>& rules, milliseconds budget = milliseconds(3000))
    {
        CheckOutcome outcome = runCheck(rules, m_check, m_matcher, budget, m_stop);
        m_seen.insert(outcome.readAddresses.begin(), outcome.readAddresses.end());
        return outcome;
    }

    void upload(const std::string& songsJson)
    {
        ASSERT_EQ(test_support::httpRequest(m_site.port(), "POST", "/__uploads", songsJson).status, 200);
    }

    // Rule texts and uploaders are compared in the local encoding, so UTF-8 literals go through
    // this conversion first.
    static std::string local(const char* utf8) { return text::utf8ToLocal(utf8); }

    test_support::FixtureSite m_site;
    CheckSite m_check;
    text::RegexMatcher m_matcher;
    std::atomic<bool> m_stop{false};
    std::set<std::string> m_seen;
};

TEST_F(FollowCheckTest, AfterUploadsExactlyTheNewSongsOfTheFollowedUploaderAndKeywordAreFound)
{
    std::vector<CheckRule> rules = {{1, Kind::Uploader, local("夜雨听风"), true, true},
                                    {2, Kind::Keyword, local("星河"), false, true}};
    // The rules' first check only looks: five pages (nothing seen yet) and the search.
    const CheckOutcome first = check(rules);
    EXPECT_TRUE(first.problem.empty()) << first.problem;
    EXPECT_TRUE(first.found.empty());
    // Six requests: the five catalogue pages and the one search.
    EXPECT_EQ(first.readAddresses.size(), 100u);
    EXPECT_EQ(m_site.loggedRequests().size(), 6u);

    upload(R"({"songs": [{"title": "夜雨 - 第一首", "user": "夜雨听风", "date": "2016-12-29 08:00"},
                         {"title": "旋律 - 星河之歌", "user": "旋律控"},
                         {"title": "别人的歌", "user": "老唱片"},
                         {"title": "夜雨 - 第二首", "user": "夜雨听风", "date": "2016-12-29 09:00"}]})");
    // With firstCheck off, the next check reports what it has not seen, instead of only taking
    // note of it.
    for (CheckRule& rule : rules)
        rule.firstCheck = false;
    // The log is cleared so that the request count below belongs to the second check alone.
    m_site.clearLog();
    const CheckOutcome second = check(rules);
    EXPECT_TRUE(second.problem.empty()) << second.problem;
    std::multiset<std::string> found;
    for (const CheckFind& song : second.found)
        found.insert(text::localToUtf8(song.song.name) + " @" + std::to_string(song.ruleId));
    // 别人的歌 is absent because its uploader is not followed and its title lacks the keyword.
    EXPECT_EQ(found, (std::multiset<std::string>{"夜雨 - 第二首 @1", "夜雨 - 第一首 @1", "旋律 - 星河之歌 @2"}));
    for (const CheckFind& song : second.found) {
        if (song.ruleId == 1) {
            EXPECT_EQ(song.song.uploader, local("夜雨听风"));
            EXPECT_EQ(song.pageAddress, songPageAddress(song.song.key));
        }
    }
    // Page 0 had new songs, page 1 none: the walk ends there; then the one search.
    const std::vector<std::string> requests = m_site.loggedRequests();
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 is a starts-with test. The space after the target makes it match only
    // that exact target.
    EXPECT_EQ(requests[0].rfind("GET /up/?u=&page=0 ", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /up/?u=&page=1 ", 0), 0u) << requests[1];
    EXPECT_EQ(requests[2].rfind("GET /inc/so.asp?k=", 0), 0u) << requests[2];
    // The exchange's fixed header lines go with every request.
    for (const std::string& request : requests) {
        // These are checked on the raw request text that the site logged.
        EXPECT_NE(request.find("\r\nAccept-Language: zh-cn\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0;"), std::string::npos) << request;
    }

    // The same songs are not new to the next check.
    EXPECT_TRUE(check(rules).found.empty());
}

TEST_F(FollowCheckTest, AComeBackLaterStopsTheCheckWithTheSitesWait)
{
    // Both come-back-later statuses are tried, each with the same five-second wait.
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        m_site.clearLog();
        // The site answers with the status and a Retry-After of 5 seconds.
        ASSERT_TRUE(m_site.setFaults(R"({"error": {"status": )" + std::to_string(status)
                                     + R"(, "headers": {"Retry-After": "5"}, "requests": 1}})"));
        // Both rules are past their first check, so both the uploader walk and the search would
        // send requests if the check went on.
        const CheckOutcome outcome =
            check({{1, Kind::Uploader, local("夜雨听风"), false, false}, {2, Kind::Keyword, local("星河"), false, false}});
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.retryAfter, seconds(5));
        EXPECT_NE(outcome.problem.find(std::to_string(status)), std::string::npos) << outcome.problem;
        EXPECT_TRUE(outcome.found.empty());
        EXPECT_EQ(m_site.loggedRequests().size(), 1u) << "no request after the site said to wait";
    }
}

TEST_F(FollowCheckTest, PagesThatCannotBeReadStopTheCheckWithTheirReason)
{
    struct Case {
        const char* name;
        std::string faults;
        const char* reason;  // part of the problem
    };
    // A title of 3000 characters, for the 过长 case.
    const std::string longTitle(3000, 'x');
    const Case cases[] = {
        {"not a list", R"({"body": {"text": "<html><body>maintenance</body></html>"}})", "没有找到歌曲"},
        {"unfinished rows", R"({"hostile": {"page": "unfinished_rows", "count": 200000}})", "页面"},
        {"too large", R"({"body": {"text": "xxxxxxxxxxxxxxxx", "repeat": 1100000}})", "页面太大"},
        // On 127.0.0.1 an endless page reaches the size limit before the time limit.
        {"endless", R"({"hostile": {"page": "endless", "seconds": 30}})", "页面太大"},
        {"no answer", R"({"stall": {"seconds": 30}})", "时限"},
        {"hostile name",
         R"({"hostile": {"page": "listed_songs", "songs": [{"title": ")" + longTitle
             + R"(", "user": "夜雨听风", "date": "x"}]}})",
         "过长"},
        {"server error", R"({"error": {"status": 500}})", "500"},
    };
    // Each case sets its own faults before its check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_site.setFaults(c.faults));
        // A 100 ms budget keeps the stalled page's case short, so its reason is the time limit,
        // 时限.
        const CheckOutcome outcome = check({{1, Kind::Uploader, local("夜雨听风"), true, false}}, milliseconds(100));
        EXPECT_TRUE(outcome.failed);
        // Only part of the problem text is matched: the reason word, or the status for the server
        // error.
        EXPECT_NE(outcome.problem.find(c.reason), std::string::npos) << outcome.problem;
        EXPECT_TRUE(outcome.found.empty());
    }
}

}  // namespace
}  // namespace tb::catalogue::follow
