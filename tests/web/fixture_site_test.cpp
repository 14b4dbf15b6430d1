// The fixture site itself: the request log is byte-exact, faults switch on and off, and
// absolute-form requests are forwarded. Other test suites rely on all three.

#include "support/fixture_site.h"

#include <gtest/gtest.h>

namespace tb::test_support {
namespace {

class FixtureSiteTest : public ::testing::Test {
protected:
    FixtureSite m_site;
};

TEST_F(FixtureSiteTest, LogsEachRequestByteForByte)
{
    ASSERT_TRUE(m_site.started());
    // The lower-case host, doubled blanks and trailing blank show that the log keeps requests
    // exactly as sent.
    const std::string odd = "GET /author/ HTTP/1.1\r\nhost: x\r\nX-Odd:  two  blanks \r\nx-lower: 1\r\n\r\n";
    // The explicit length of 54 keeps the embedded NUL: 30 bytes of request line, 19 of
    // Content-Length header, 2 of blank line and 3 of body.
    const std::string post("POST /up/?u=&page=3 HTTP/1.1\r\nContent-Length: 3\r\n\r\na\0b", 54);
    EXPECT_EQ(sendRawRequest(m_site.port(), odd).status, 200);
    EXPECT_EQ(sendRawRequest(m_site.port(), post).status, 200);
    EXPECT_EQ(httpRequest(m_site.port(), "GET", "/__faults").status, 200);  // control requests stay out
    // The log joins the requests in the order they arrived, so the /__faults control request must
    // be absent from it.
    EXPECT_EQ(m_site.requestLog(), odd + post);
    EXPECT_EQ(m_site.loggedRequests(), (std::vector<std::string>{odd, post}));
    m_site.clearLog();
    EXPECT_EQ(m_site.requestLog(), "");
}

TEST_F(FixtureSiteTest, FaultsAreScopedToAPathPrefixAndCleared)
{
    // Faults are given as JSON; "path" limits the fault to targets starting with that prefix, so a
    // query after "/up/" still matches.
    ASSERT_TRUE(m_site.setFaults(R"({"error": {"status": 503, "path": "/up/"}})"));
    EXPECT_EQ(httpRequest(m_site.port(), "GET", "/up/?u=&page=1").status, 503);
    EXPECT_EQ(httpRequest(m_site.port(), "GET", "/author/").status, 200);
    m_site.clearFaults();
    EXPECT_EQ(httpRequest(m_site.port(), "GET", "/up/?u=&page=1").status, 200);
    // A JSON array is no fault description, and setFaults reports that by returning false.
    EXPECT_FALSE(m_site.setFaults("[1, 2]"));
}

TEST_F(FixtureSiteTest, ShapesAnswersAsTheFaultsSay)
{
    // Cut the body after 10 bytes, add a Set-Cookie line to each head, and redirect only targets
    // under "/old".
    ASSERT_TRUE(m_site.setFaults(R"({"close_after": {"bytes": 10}, "set_cookies": {"cookies": ["a=1; path=/"]},
                                    "redirect": {"status": 301, "location": "/author/", "path": "/old"}})"));
    HttpReply cut = httpRequest(m_site.port(), "GET", "/author/");
    EXPECT_EQ(cut.body.size(), 10u);
    EXPECT_NE(cut.head.find("\r\nSet-Cookie: a=1; path=/\r\n"), std::string::npos);
    HttpReply moved = httpRequest(m_site.port(), "GET", "/old/page");
    EXPECT_EQ(moved.status, 301);
    EXPECT_NE(moved.head.find("\r\nLocation: /author/\r\n"), std::string::npos);

    // The hex body decodes to the three bytes a, NUL, b; "big_headers" pads the head past 3000
    // bytes.
    ASSERT_TRUE(m_site.setFaults(R"({"no_length": {}, "big_headers": 3000, "body": {"hex": "610062"}})"));
    HttpReply odd = httpRequest(m_site.port(), "GET", "/anything");
    EXPECT_EQ(odd.body, std::string("a\0b", 3));
    EXPECT_EQ(odd.head.find("Content-Length"), std::string::npos);
    EXPECT_GT(odd.head.size(), 3000u);
}

TEST_F(FixtureSiteTest, ForwardsAbsoluteFormRequestsToALocalPort)
{
    FixtureSite origin;
    ASSERT_TRUE(origin.started());
    HttpReply reply = httpRequest(m_site.port(), "GET", origin.baseUrl() + "/author/");
    EXPECT_EQ(reply.status, 200);
    // rfind with position 0 tests for a prefix: this site logged the absolute form, the origin the
    // path alone.
    EXPECT_EQ(m_site.loggedRequests().at(0).rfind("GET " + origin.baseUrl() + "/author/ HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(origin.loggedRequests().at(0).rfind("GET /author/ HTTP/1.1\r\n", 0), 0u);
    // A target that is not on a local port is refused with 403 rather than forwarded.
    EXPECT_EQ(httpRequest(m_site.port(), "GET", "http://192.0.2.1/").status, 403);
}

TEST_F(FixtureSiteTest, SongFilesAnswerByteRanges)
{
    const std::string file = "/2016/jy/ok1/XII/%E6%98%A5tunebasket.demo.m4a";
    HttpReply whole = httpRequest(m_site.port(), "GET", file);
    ASSERT_EQ(whole.status, 200);
    // A byte range is inclusive at both ends, so 100-199 is 100 bytes, matching substr(100, 100).
    HttpReply part = sendRawRequest(m_site.port(), "GET " + file + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(100, 100));
    EXPECT_NE(part.head.find("Content-Range: bytes 100-199/" + std::to_string(whole.body.size())), std::string::npos);
}

TEST_F(FixtureSiteTest, SongPagesCarryThePlayerWhereThePlayerWindowLooks)
{
    for (const std::string prefix : {"/up/", "/p/"}) {
        HttpReply page = httpRequest(m_site.port(), "GET", prefix + "172787");
        ASSERT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("#player{position:absolute;left:286px;top:566px;width:368px;height:72px;"), std::string::npos);
        const std::string audio = "<audio controls autoplay src=\"";
        const size_t source = page.body.find(audio + "/2016/jy/ok1/XII/");
        ASSERT_NE(source, std::string::npos);
        const size_t begin = source + audio.size();
        // The file path runs from just after the opening quote of src to the next quote.
        const std::string file = page.body.substr(begin, page.body.find('"', begin) - begin);
        EXPECT_EQ(httpRequest(m_site.port(), "GET", file).status, 200);
    }
}

}  // namespace
}  // namespace tb::test_support
