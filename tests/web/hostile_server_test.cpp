// Page fetches from a server that answers badly on purpose: huge and endless pages, huge
// heads, broken text, lengths that lie, redirect loops and other schemes, a trickle of bytes,
// stalls and floods of cookies. Every fetch must come back (body, empty text or the time-out message) within its
// time limit, and nothing a server sends may reach later requests as lines of their own.

#include "site_test_base.h"

#include "catalogue/page_patterns.h"
#include "platform/runtime.h"
#include "support/process_counts.h"
#include "text/regex/regex_matcher.h"
#include "web/page_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace tb::web {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kTimeLimitSeconds = 3;

// Memory figures mean nothing under a sanitizer, which keeps freed memory on purpose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class HostileServerTest : public SiteTest {
protected:
    void TearDown() override { EXPECT_TRUE(joinAbandonedWorkers(milliseconds(15000))) << "a cancelled worker did not end"; }

    // A fetch with the short time limit; its answer, headers and cookies, and how long it took.
    struct Fetched {
        std::string body;
        std::string headers = "untouched";
        std::string cookies = "untouched";
        milliseconds took{0};
    };
    static Fetched fetch(const std::string& target, int conversion = kConvertUtf8)
    {
        Fetched fetched;
        const auto started = Clock::now();
        fetched.body =
            fetchWebPage(url(target), 0, {}, {}, {}, {}, kTimeLimitSeconds, &fetched.headers, conversion, &fetched.cookies);
        fetched.took = since(started);
        // Only a fetch held far past its limit fails here, not one a loaded machine slowed.
        EXPECT_LT(fetched.took, seconds(10 * kTimeLimitSeconds)) << target;
        return fetched;
    }

    // The process's first worker may bring a helper thread of the runtime's own (the thread
    // sanitizer starts one), which must not count against the fetch under test.
    static void fetchOnceFirst() { fetch("/author/"); }
};

// "中文" and a CR LF: 8 bytes of UTF-8 that become 6 of local text.
constexpr const char* kEightBytePiece = "e4b8ade696870d0a";
constexpr std::size_t kPiecesAtTheLimit = kPageSizeLimit / 8;

TEST_F(HostileServerTest, PageAtTheSizeLimitArrivesWholeAndConvertedInAboutTwiceItsSize)
{
    const struct {
        const char* piece;
        const char* local;  // what each piece becomes
    } cases[] = {
        {kEightBytePiece, "\xD6\xD0\xCE\xC4\r\n"},
        // Malformed: a byte that is never UTF-8 and two stray continuation bytes in place of 中.
        {"ffb8ade696870d0a", "???\xCE\xC4\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        ASSERT_TRUE(site().setFaults(R"({"body": {"hex": ")" + std::string(c.piece) + R"(", "repeat": )"
                                     + std::to_string(kPiecesAtTheLimit) + "}}"));
        test_support::resetPeakResident();
        const std::size_t peakBefore = test_support::peakResidentBytes();
        FetchEnd end = FetchEnd::TimedOut;
        // The callers' own time limit: the sanitizer builds take seconds over the conversion.
        const std::string body =
            fetchWebPage(url("/up/?u=&page=1"), 0, {}, {}, {}, {}, std::nullopt, nullptr, kConvertUtf8, nullptr, true, &end);
        const std::size_t peakGrowth = test_support::peakResidentBytes() - peakBefore;
        EXPECT_EQ(end, FetchEnd::Completed);
        const std::string local = c.local;
        ASSERT_EQ(body.size(), kPiecesAtTheLimit * local.size());
        EXPECT_EQ(body.substr(0, local.size()), local);
        EXPECT_EQ(body.substr(body.size() - local.size()), local);
        if (!kSanitized) {
            // The slack covers the allocator's and the runtime's own growth, which reached 4 MiB
            // and a little on a loaded machine; one more copy of the page (16 MiB) still fails.
            EXPECT_LT(peakGrowth, 2 * kPageSizeLimit + (8u << 20)) << "the body and its local text, and little more";
        }
    }
}

TEST_F(HostileServerTest, LongerPagesEndAsFailedFetchesAndGiveBackEverything)
{
    const std::string onePieceMore =
        R"("hex": ")" + std::string(kEightBytePiece) + R"(", "repeat": )" + std::to_string(kPiecesAtTheLimit + 1);
    const std::string cases[] = {
        R"({"body": {)" + onePieceMore + "}}",                   // announced by its length
        R"({"no_length": {}, "body": {)" + onePieceMore + "}}",  // found out on the way
        R"({"hostile": {"page": "endless"}})",                   // chunked, never ending
    };
    fetchOnceFirst();
    const int threads = test_support::threadCount();
    const int descriptors = test_support::openDescriptorCount();
    for (const std::string& faults : cases) {
        SCOPED_TRACE(faults);
        ASSERT_TRUE(site().setFaults(faults));
        const auto started = Clock::now();
        FetchEnd end = FetchEnd::Completed;
        std::string headers = "untouched";
        const std::string body =
            fetchWebPage(url("/up/?u=&page=1"), 0, {}, {}, {}, {}, std::nullopt, &headers, kConvertUtf8, nullptr, true, &end);
        EXPECT_EQ(end, FetchEnd::TooLarge);
        EXPECT_EQ(body, "");
        EXPECT_LT(since(started), seconds(30));  // the default limit would be a minute
        EXPECT_EQ(test_support::threadCount(), threads);
        EXPECT_EQ(test_support::openDescriptorCount(), descriptors);
    }
    // An endless page read up to the limit, over and over, costs the memory of one page.
    if (!kSanitized) {
        EXPECT_LT(test_support::peakResidentBytes(), std::size_t{400} << 20);
    }
}

// The caller's wait may be held up far past its limit (a modal window opened from an event it
// dispatched, a nested fetch): the worker's transfer carries the same deadline and ends there.
TEST_F(HostileServerTest, WorkerEndsAtItsDeadlineWhileItsCallerIsHeldUp)
{
    fetchOnceFirst();
    ASSERT_TRUE(site().setFaults(R"({"stall": {}})"));
    const int threads = test_support::threadCount();
    const int descriptors = test_support::openDescriptorCount();
    bool heldUp = false;
    bool workerRan = false;
    bool endedWhileHeld = false;
    platform::setEventPump([&] {
        if (std::exchange(heldUp, true))
            return;
        workerRan = test_support::threadCount() > threads;
        endedWhileHeld = test_support::becomesTrue(
            [&] { return test_support::threadCount() == threads && test_support::openDescriptorCount() == descriptors; },
            milliseconds(15000));
    });
    EXPECT_EQ(fetchWebPage(url("/up/?u=&page=1"), 0, {}, {}, {}, {}, 1), timeoutMessage());
    platform::setEventPump(nullptr);
    EXPECT_TRUE(workerRan);
    EXPECT_TRUE(endedWhileHeld) << "threads " << test_support::threadCount() << " (" << threads << " before)";
}

// A fetch given up at its limit leaves nothing behind, not even the cookies of the head
// that had arrived by then.
TEST_F(HostileServerTest, AnExchangeStoppedAtTheDeadlineStoresNoCookie)
{
    // About 0.65 s for the head, then one more for the body.
    ASSERT_TRUE(site().setFaults(R"({"byte_by_byte": {"ms": 5}, "set_cookies": {"cookies": ["late=1; path=/"]}})"));
    EXPECT_EQ(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 1), timeoutMessage());
    EXPECT_TRUE(joinAbandonedWorkers(milliseconds(15000)));
    EXPECT_EQ(storedCookieHeader("127.0.0.1"), "");
}

TEST_F(HostileServerTest, BrokenTextInEveryConversionGivesTextAndNoCrash)
{
    // A catalogue row whose title holds malformed UTF-8 (a lone continuation byte, a cut
    // sequence, an encoded surrogate, an overlong slash) and bytes that are no GBK or Big5.
    const std::string row =
        "<td class=\"mName\"><a target=\"h\" href=\"/up/k1.html\">\x80\xE4\xB8\xED\xA0\x80\xC0\xAF\xFF\x81\x7F</a></td>\r\n"
        "<td class=\"mtime\">1 MB</td>\r\n"
        "<td><a target=\"t\" href=\"/up/k1.html\"><img src=\"/img/st.gif\"></a></td>\r\n"
        "<td>\xFE\xFE\xA1</td>\r\n"
        "<td class=\"mDate\">2016-01-01</td></tr>\r\n";
    std::string hex;
    for (const unsigned char byte : row) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    ASSERT_TRUE(site().setFaults(R"({"body": {"hex": ")" + hex + R"("}})"));
    // Unconverted, the bytes arrive as sent. As UTF-8, the malformed bytes are replaced and the
    // row's markup and ASCII cells stay intact. As Big5, the byte 0x80 reads as a character GBK
    // lacks, where the text ends.
    for (const int conversion : {kNoConversion, kConvertUtf8, kConvertBig5Simplified}) {
        SCOPED_TRACE(conversion);
        const Fetched fetched = fetch("/up/?u=&page=1", conversion);
        if (conversion == kNoConversion) {
            EXPECT_EQ(fetched.body, row);
        }
        if (conversion == kConvertBig5Simplified) {
            EXPECT_EQ(fetched.body, "<td class=\"mName\"><a target=\"h\" href=\"/up/k1.html\">");
            continue;
        }
        text::RegexMatcher matcher;
        ASSERT_TRUE(matcher.execute(catalogue::cataloguePattern, fetched.body));
        ASSERT_EQ(matcher.matchCount(), 1) << testing::PrintToString(fetched.body);
        EXPECT_EQ(matcher.groupText(1, 1), "k1");
        EXPECT_EQ(matcher.groupText(1, 3), "1 MB");
        EXPECT_EQ(matcher.groupText(1, 6), "2016-01-01");
    }
}

TEST_F(HostileServerTest, LyingLengthsEndTheFetchWithWhatCame)
{
    struct Case {
        const char* faults;
        const char* body;  // what the fetch gives back
    };
    const Case cases[] = {
        // Longer than the body, the connection closed early: the bytes that came.
        {R"({"length": {"value": "1000"}, "body": {"text": "short"}})", "short"},
        {R"({"close_after": 3, "body": {"text": "cut off here"}})", "cut"},
        {R"({"length": {"value": "0"}, "body": {"text": "ignored"}})", ""},
        {R"({"length": {"value": "-5"}, "body": {"text": "negative"}})", ""},
        // A length past the page size limit is refused before the body is read.
        {R"({"length": {"value": "99999999999999999999999"}, "body": {"text": "absurd"}})", ""},
        {R"({"length": {"value": "9223372036854775807"}, "body": {"text": "huge"}})", ""},
        // A length the client cannot read counts as none: the body runs to the close.
        {R"({"length": {"value": "12abc"}, "body": {"text": "letters"}})", "letters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_TRUE(site().setFaults(c.faults));
        EXPECT_EQ(fetch("/author/").body, c.body);
    }
}

TEST_F(HostileServerTest, RedirectLoopsAndOtherSchemesEndWithoutABody)
{
    const std::string loop = R"({"redirect": {"status": 302, "location": "/loop/"}})";
    ASSERT_TRUE(site().setFaults(loop));
    EXPECT_EQ(fetch("/loop/").body, "");
    EXPECT_LE(site().loggedRequests().size(), 12u);  // the first request and at most ten more

    for (const std::string location : {"file:///etc/passwd", "ftp://127.0.0.1:21/song.m4a", "gopher://127.0.0.1/",
                                       "javascript:alert(1)", "http://", "http://[::1"}) {
        SCOPED_TRACE(location);
        site().clearLog();
        ASSERT_TRUE(site().setFaults(R"({"redirect": {"status": 302, "location": ")" + location + R"("}})"));
        const Fetched fetched = fetch("/moved/");
        EXPECT_EQ(fetched.body.find("root:"), std::string::npos);
        EXPECT_EQ(site().loggedRequests().size(), 1u);
    }
}

TEST_F(HostileServerTest, AnswerByteByByteArrivesWholeOrTimesOut)
{
    ASSERT_TRUE(site().setFaults(R"({"byte_by_byte": {"ms": 0}})"));
    const Fetched whole = fetch("/author/");
    EXPECT_NE(whole.body.find("<h1>"), std::string::npos);
    EXPECT_NE(whole.headers.find("HTTP/1.1 200"), std::string::npos);

    // Two bytes a second would take minutes: the fetch gives up at its limit.
    ASSERT_TRUE(site().setFaults(R"({"byte_by_byte": {"ms": 500}})"));
    const Fetched slow = fetch("/author/");
    EXPECT_EQ(slow.body, timeoutMessage());
    // It waited for its limit rather than giving up at once; the client's timer may fire a
    // hair before ours reads the limit, so the bound is far from it.
    EXPECT_GE(slow.took, seconds(kTimeLimitSeconds) / 2);
    EXPECT_EQ(slow.headers, "untouched");
}

TEST_F(HostileServerTest, HeadsOfAHundredKilobytesOrThousandsOfCookiesGiveBlankHeadersAndKeepNoCookie)
{
    std::string cookies;
    for (int i = 0; i < 3000; ++i)
        cookies += std::string(i ? "," : "") + "\"c" + std::to_string(i) + "=" + std::to_string(i) + "; path=/\"";
    for (const std::string& faults : {std::string(R"({"big_headers": 100000, "set_cookies": {"cookies": ["a=1"]}})"),
                                      R"({"set_cookies": {"cookies": [)" + cookies + "]}}"}) {
        SCOPED_TRACE(faults.substr(0, 60));
        ASSERT_TRUE(site().setFaults(faults));
        const Fetched fetched = fetch("/author/");
        EXPECT_NE(fetched.body.find("<h1>"), std::string::npos);
        EXPECT_EQ(fetched.headers, std::string(2048, ' '));
        EXPECT_EQ(fetched.cookies, "");
        EXPECT_EQ(storedCookieHeader("127.0.0.1"), "");
    }
}

TEST_F(HostileServerTest, LineBreaksInsideACookieNeverReachLaterRequests)
{
    // A bare LF (or CR) ends a header line: what follows it is no part of the cookie.
    ASSERT_TRUE(site().setFaults(R"({"set_cookies": {"cookies": ["a=1\nInjected: yes", "b=2\rAlso: this"]}})"));
    fetch("/author/");
    EXPECT_EQ(storedCookieHeader("127.0.0.1"), "a=1; b=2");
    site().clearFaults();
    site().clearLog();
    fetch("/author/");
    const std::string request = site().requestLog();
    EXPECT_NE(request.find("\r\nCookie: a=1; b=2\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Injected"), std::string::npos);
    EXPECT_EQ(request.find("Also"), std::string::npos);

    EXPECT_EQ(gatherCookies("Set-Cookie: c=3; path=/\nX: y\r\nSet-Cookie: d=4;\r5\r\n", "h"), "c=3;d=4;");
    EXPECT_EQ(storedCookieHeader("h"), "c=3; d=4");
}

}  // namespace
}  // namespace tb::web
