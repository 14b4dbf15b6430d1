// The HTTP exchange: address and text routines, header completion, flags, and what goes over
// the wire to the fixture site and comes back into the record.

#include "site_test_base.h"

#include "web/http_exchange.h"

#include <gtest/gtest.h>

namespace tb::web {
namespace {

const std::string kTrue = "\xD5\xE6";   // 真
const std::string kFalse = "\xBC\xD9";  // 假
// The Accept line completeHeaderText adds when the caller's extra headers hold no Accept text;
// every expected head below is built from it byte for byte.
const std::string kAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

// ---- address and text routines ----------------------------------------------------------

struct AddressCase {
    const char* address;
    const char* host;
    // The path pathOfUrl gives, "/" when the address names none; a query stays part of it.
    const char* path;
    int port;      // portOfUrl
    int planPort;  // the port the exchange connects to
};

// Each case runs the same address through all four routines, so a case shows where host, path and
// ports disagree, as they do for https.
TEST(AddressRoutines, CutHostPathAndPort)
{
    const AddressCase cases[] = {
        {"http://Example.COM:8080/a/b?q=1", "example.com", "/a/b?q=1", 8080, 8080},
        {"http://example.com/x", "example.com", "/x", 80, 80},
        {"http://example.com", "example.com", "/", 80, 80},
        // a query straight after the host stays in the host: it is never sent as a path
        {"http://example.com?x=1", "example.com?x=1", "/", 80, 80},
        {"example.com:81/p", "example.com", "/p", 81, 81},
        // https goes to 443 whatever port the address names
        {"https://secure.example.com:8443/x", "secure.example.com", "/x", 0, 443},
        // "https://" anywhere, even in the query, makes the exchange https
        {"http://a.com/go?to=https://b.com/", "a.com", "/go?to=https://b.com/", 80, 443},
        {"http://host:8080.9/x", "host", "/x", 8080, 8080},
    };
    for (const AddressCase& c : cases) {
        // Labels a failure with its address, so one failing case among the eight can be told
        // apart.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(hostOfUrl(c.address), c.host);
        EXPECT_EQ(pathOfUrl(c.address), c.path);
        EXPECT_EQ(portOfUrl(c.address), c.port);
        // Only the port of the plan is checked here; proxy, extra headers and cookie are empty,
        // and the last argument is true.
        EXPECT_EQ(planExchange(c.address, "GET", "", "", "", true).port, c.planPort);
    }
}

TEST(TextRoutines, TextBetweenAndTextLeftOf)
{
    // The start marker matches without regard to case: "user-agent:" finds "User-Agent:", and the
    // result keeps the blank after the colon.
    EXPECT_EQ(textBetween("User-Agent: X/1\r\nA: b\r\n", "user-agent:", "\r\n"), " X/1");
    EXPECT_EQ(textBetween("User-Agent: X/1\r\n", "user-agent:", "\r\n", 1, true), "");
    EXPECT_EQ(textBetween("a \"quoted\" b", "#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5"), "quoted");  // #引号
    // Without the end marker the result is empty, not the rest of the text.
    EXPECT_EQ(textBetween("no end marker", "no", "\r\n"), "");
    // The end marker is searched in the rest from the same start position.
    EXPECT_EQ(textBetween("xxS1E2E", "S", "E", 3), "1E2");

    // textLeftOf gives the text in front of the marker, or empty when the marker is absent.
    EXPECT_EQ(textLeftOf("a=1; path=/", ";"), "a=1");
    EXPECT_EQ(textLeftOf("a=1", ";"), "");
    // With true the marker matches the capital X, giving "ab"; with false it matches only the
    // final x, giving "abXcd".
    EXPECT_EQ(textLeftOf("abXcdx", "x", 0, true), "ab");
    EXPECT_EQ(textLeftOf("abXcdx", "x", -5, false), "abXcd");
}

// ---- header completion and flags --------------------------------------------------------

struct HeaderCase {
    const char* name;
    const char* extra;
    const char* verb;
    // A std::string rather than a char pointer, so the POST data can hold a zero byte.
    std::string postData;
    const char* cookie;
    std::string expected;
};

// The whole header text is compared, so the order of the added lines is fixed: Accept, Referer,
// Accept-Language, then the POST lines, then the Cookie line with the blank line that ends the
// block.
TEST(HeaderCompletion, AddsTheFixedLinesWhereMissing)
{
    const std::string address = "http://h/p";
    const std::string referer = "Referer: http://h/p\r\n";
    const std::string language = "Accept-Language: zh-cn\r\n";
    // Worked case "POST with data": the data "a\0b" is three bytes, so Content-Length is 3,
    // counting the zero byte. "RefererNo" is cut out of the extra text and suppresses the Referer
    // line.
    const HeaderCase cases[] = {
        {"plain GET", "", "GET", "", "", kAccept + referer + language},
        {"Accept-Language alone hides Accept", "Accept-Language: en\r\n", "GET", "", "", "Accept-Language: en\r\n" + referer},
        {"own Referer", "Referer: http://x/\r\n", "GET", "", "", "Referer: http://x/\r\n" + kAccept + language},
        {"RefererNo marker", "X-A: 1RefererNo\r\n", "GET", "", "", "X-A: 1\r\n" + kAccept + language},
        {"POST without data", "", "POST", "", "", kAccept + referer + language},
        {"POST with data", "", "POST", std::string("a\0b", 3), "",
         kAccept + referer + language + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"},
        {"cookie of blanks", "", "GET", "", "  ", kAccept + referer + language + "Cookie:   \r\n\r\n"},
        {"cookie closes the block", "", "POST", "", "s=1", kAccept + referer + language + "Cookie: s=1\r\n\r\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(completeHeaderText(c.extra, address, c.verb, c.postData, c.cookie), c.expected);
    }
}

TEST(HeaderCompletion, FlagWordAndUserAgent)
{
    // The flag word of a plain http GET with no cookie and true as last argument; the next cases
    // are compared against it.
    const std::uint32_t http = 0x80004010;
    EXPECT_EQ(planExchange("http://h/", "GET", "", "", "", true).flags, http);
    // A non-blank cookie text adds kFlagNoCookies, while a text of blanks leaves the word
    // unchanged, even though completeHeaderText still writes a Cookie line for it.
    EXPECT_EQ(planExchange("http://h/", "GET", "", "", "c=1", true).flags, http | kFlagNoCookies);
    EXPECT_EQ(planExchange("http://h/", "GET", "", "", "   ", true).flags, http);
    EXPECT_EQ(planExchange("http://h/", "GET", "", "", "c=1", false).flags, 0x80284010u);
    EXPECT_EQ(planExchange("https://h/", "GET", "", "", "c=1", false).flags,
              kFlagReload | kFlagNeedFile | kFlagSecure | kFlagNoCookies | kFlagNoAutoRedirect);

    EXPECT_EQ(planExchange("http://h/", "GET", "", "", "", true).userAgent, defaultUserAgent());
    // The agent comes from a "user-agent:" line found without regard to case, trimmed on both
    // sides: "  Mine/2 " becomes "Mine/2".
    EXPECT_EQ(planExchange("http://h/", "GET", "x-a: 1\r\nuser-agent:  Mine/2 \r\n", "", "", true).userAgent, "Mine/2");
    // A User-Agent line without a closing CRLF gives an empty agent, because textBetween needs the
    // end marker.
    EXPECT_EQ(planExchange("http://h/", "GET", "X: 1\r\nUser-Agent: Last", "", "", true).userAgent, "");
}

TEST(Cookies, GatheredFromSetCookieLinesAndStoredByHost)
{
    // The store is shared by the whole process, so it is cleared before and after.
    clearCookieStore();
    const std::string head =
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nX: y\r\nset-cookie: b=2; path=/\r\n"
        "Set-Cookie: flag\r\n\r\n";
    // Worked: each Set-Cookie line, in either case, adds the part in front of its first ";" and
    // then ";". "flag" has no ";", so it adds only ";", giving "a=1;b=2;;". The store still keeps
    // "flag" whole.
    EXPECT_EQ(gatherCookies(head, "h"), "a=1;b=2;;");
    EXPECT_EQ(storedCookieHeader("h"), "a=1; b=2; flag");
    EXPECT_EQ(gatherCookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=3\r\n\r\n", "h"), ";");
    // A cookie set again replaces its value in place, keeping its position among the others.
    EXPECT_EQ(storedCookieHeader("h"), "a=3; b=2; flag");
    EXPECT_EQ(storedCookieHeader("other"), "");
    // A head of 2048 blanks, the buffer a failed exchange returns, gathers nothing.
    EXPECT_EQ(gatherCookies(std::string(2048, ' '), "h"), "");
    clearCookieStore();
}

// ---- over the wire ----------------------------------------------------------------------

class ExchangeTest : public SiteTest {
protected:
    // Writes one record to a fresh RequestFile in the order address, verb, proxy, extra, post,
    // cookie, follow, then runs requestWorker on it and reads the record back. A record that
    // cannot be read back becomes an empty RequestRecord.
    static RequestRecord exchange(const std::string& address, const std::string& verb = "GET", const std::string& proxy = {},
                                  const std::string& extra = {}, const std::string& post = {}, const std::string& cookie = {},
                                  const std::string& follow = kTrue)
    {
        auto file = std::make_shared<RequestFile>();
        file->writeRecord({address, verb, proxy, extra, post, cookie, follow});
        requestWorker(file);
        return file->readRecord().value_or(RequestRecord{});
    }

    // The exact head a plain GET puts on the wire, where the Referer is the requested address
    // itself.
    static std::string expectedHead(const std::string& line, const std::string& referer)
    {
        return line + "\r\nHost: " + site().hostPort() + "\r\nUser-Agent: " + defaultUserAgent() + "\r\n" + kAccept
               + "Referer: " + referer + "\r\nAccept-Language: zh-cn\r\n\r\n";
    }
};

TEST_F(ExchangeTest, TheCallersRequestsGoOutExactly)
{
    const std::string page = url("/up/?u=&page=0");
    const std::string search = url("/inc/so.asp?k=%61%62%63");
    RequestRecord first = exchange(page);
    RequestRecord second = exchange(search);
    EXPECT_NE(first[0].find("mName"), std::string::npos);
    EXPECT_NE(second[0].find("<h1>"), std::string::npos);
    // The log concatenates both heads in the order they were sent, so an extra or reordered line
    // in either one fails.
    EXPECT_EQ(site().requestLog(),
              expectedHead("GET /up/?u=&page=0 HTTP/1.1", page) + expectedHead("GET /inc/so.asp?k=%61%62%63 HTTP/1.1", search));
    // Slots 3, 4, 5 and 7 go back as they came; 2 and 6 hold the gathered cookies and the head.
    EXPECT_EQ(first[1], "");
    // Slot 5 holds the response head, from the status line through the blank line that ends it.
    EXPECT_EQ(first[5].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(first[5].substr(first[5].size() - 4), "\r\n\r\n");
    EXPECT_EQ(first[6], kTrue);
}

TEST_F(ExchangeTest, ExtraHeadersUserAgentAndPostGoOutInOrder)
{
    const std::string address = url("/author/");
    const std::string post("k=\0v", 4);
    // The extra headers carry Accept-Language, so no Accept or Accept-Language line is added.
    // RefererNo drops the Referer line. The four-byte body follows the blank line with its zero
    // byte intact.
    exchange(address, "POST", "", "User-Agent: Mine/2\r\nAccept-Language: en\r\nX-Tag: 1RefererNo\r\n", post);
    EXPECT_EQ(site().requestLog(),
              "POST /author/ HTTP/1.1\r\nHost: " + site().hostPort() +
                  "\r\nUser-Agent: Mine/2\r\nAccept-Language: en\r\nX-Tag: 1\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4\r\n\r\n" +
                  post);
}

TEST_F(ExchangeTest, BlanksAndNonAsciiBytesOfThePathAreEscaped)
{
    // Worked: the blank becomes %20 and the bytes D6 D0 become %D6%D0. The existing %41 and the
    // query go out unchanged.
    exchange(url("/a b/\xD6\xD0%41?k=1"));
    EXPECT_EQ(site().requestLog().rfind("GET /a%20b/%D6%D0%41?k=1 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(ExchangeTest, RedirectsAreFollowedOrNot)
{
    test_support::FixtureSite other;
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(
        site().setFaults(R"({"redirect": {"status": 302, "location": ")" + other.baseUrl() + R"(/author/", "path": "/old"}})"));
    RequestRecord followed = exchange(url("/old"));
    EXPECT_NE(followed[0].find("<h1>"), std::string::npos);
    EXPECT_EQ(followed[5].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);  // the final response's head
    // Following the redirect made exactly one request to the other site.
    EXPECT_EQ(other.loggedRequests().size(), 1u);

    // With kFalse the 302 itself comes back: its body and head, with no second request.
    RequestRecord kept = exchange(url("/old"), "GET", "", "", "", "", kFalse);
    EXPECT_EQ(kept[0], "moved");
    EXPECT_EQ(kept[5].rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
    EXPECT_EQ(other.loggedRequests().size(), 1u);
}

TEST_F(ExchangeTest, CookiesSetByOneExchangeAreSentByTheNext)
{
    ASSERT_TRUE(site().setFaults(R"({"set_cookies": {"cookies": ["a=1; path=/", "b=2; path=/"], "path": "/set"}})"));
    RequestRecord set = exchange(url("/set"));
    // The gathered cookies follow the same rule as gatherCookies: each name=value followed by ";".
    EXPECT_EQ(set[1], "a=1;b=2;");
    site().clearLog();
    exchange(url("/author/"));
    // The next exchange to the same host sends the stored cookies joined by "; ".
    EXPECT_NE(site().requestLog().find("\r\nCookie: a=1; b=2\r\n"), std::string::npos);
    // A cookie text of the caller's own turns the store off for that request.
    site().clearLog();
    exchange(url("/author/"), "GET", "", "", "", "mine=9");
    const std::string log = site().requestLog();
    EXPECT_NE(log.find("\r\nCookie: mine=9\r\n\r\n"), std::string::npos);
    EXPECT_EQ(log.find("a=1"), std::string::npos);
}

TEST_F(ExchangeTest, GoesThroughAnHttpProxy)
{
    test_support::FixtureSite proxy;
    ASSERT_TRUE(proxy.started());
    const std::string address = url("/author/");
    // The proxy is given as host:port in the proxy slot.
    RequestRecord record = exchange(address, "GET", proxy.hostPort());
    EXPECT_NE(record[0].find("<h1>"), std::string::npos);
    const auto viaProxy = proxy.loggedRequests();
    ASSERT_EQ(viaProxy.size(), 1u);
    // Through a proxy, the request line carries the full address instead of the path alone.
    EXPECT_EQ(viaProxy[0].rfind("GET " + address + " HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(site().loggedRequests().size(), 1u);
}

TEST_F(ExchangeTest, HeaderBlockAndBodyOnFaults)
{
    ASSERT_TRUE(site().setFaults(R"({"big_headers": 3000, "set_cookies": {"cookies": ["a=1"]}})"));
    RequestRecord oversized = exchange(url("/author/"));
    // Headers of 3000 bytes overflow the head buffer, so slot 5 is the blank buffer of 2048
    // blanks, yet the body still arrives.
    EXPECT_EQ(oversized[5], std::string(2048, ' '));
    EXPECT_EQ(oversized[1], "");  // no header block: no cookies gathered or stored
    EXPECT_EQ(storedCookieHeader("127.0.0.1"), "");
    EXPECT_NE(oversized[0].find("<h1>"), std::string::npos);

    ASSERT_TRUE(site().setFaults(R"({"close_after": 10})"));
    // The server closes after ten bytes, and those ten bytes are the whole body.
    EXPECT_EQ(exchange(url("/author/"))[0], "<!DOCTYPE ");

    ASSERT_TRUE(site().setFaults(R"({"no_length": {}, "byte_by_byte": {}, "body": {"hex": "61006200"}})"));
    // With no Content-Length and one byte at a time, the body is read until the connection closes,
    // zero bytes included.
    EXPECT_EQ(exchange(url("/author/"))[0], std::string("a\0b\0", 4));
}

TEST_F(ExchangeTest, FailedExchangesComeBackEmpty)
{
    // Nothing listens: the request went out unanswered, so the head is the blank buffer.
    RequestRecord refused = exchange("http://127.0.0.1:1/x", "GET", "", "", "", "c=1");
    EXPECT_EQ(refused[0], "");
    EXPECT_EQ(refused[5], std::string(2048, ' '));
    EXPECT_EQ(refused[1], "");
    // No request can be made at all: body, cookies and head all empty; the rest as given.
    RequestRecord unusable = exchange("http://bad host/x", "GET", "p:1", "X: 1\r\n", "d", "c=1");
    // A host containing a blank cannot be requested. The record is compared whole: body, cookies
    // and head come back empty, and the follow slot is kTrue.
    EXPECT_EQ(unusable, (RequestRecord{"", "", "p:1", "X: 1\r\n", "d", "", kTrue}));
}

}  // namespace
}  // namespace tb::web
