// The download engine against a server that answers badly on purpose: lengths that lie,
// redirect loops and other schemes, file names that try to leave the folder, oversized
// heads, malformed status lines, error pages sent as the file, byte-by-byte answers and a
// file of tens of megabytes. Every task ends with event 4 within its time-outs, with either a
// failure code and no file left behind, or the complete and correct file inside the chosen
// folder.

#include "engine_test_support.h"

#include "downloads/engine/response_head.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace tb::downloads::test {
namespace {

using tb::test_support::FixtureSite;
using namespace std::chrono_literals;

constexpr char kSongPath[] = "/2016/jy/ok1/XII/";

// A text as the inside of a JSON string.
std::string jsonEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '"' || c == '\\')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    }
    return escaped;
}

class HostileServerTest : public SharedSiteTest {
protected:
    void SetUp() override
    {
        SharedSiteTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directory(folder());
    }

    // The chosen folder sits inside the test's own folder, so that anything written beside
    // it shows.
    std::string folder() const { return m_dir / "chosen"; }
    static std::string songUrl(const std::string& name) { return s_site->baseUrl() + kSongPath + name; }

    // Runs one task with short time-outs under the given faults and returns event 4's outcome.
    TaskOutcome fetch(const std::string& faults, const std::string& url, const std::string& localPath,
                      const std::function<void(TaskParam&)>& adjust = {})
    {
        EXPECT_TRUE(s_site->setFaults(faults));
        EventRecorder events;
        Download download;
        download.setRetryWait(1);
        TaskParam settings = windowSettings(url, localPath, events.callback());
        settings.connectTimeout = 1000;
        settings.receiveTimeout = 1000;
        if (adjust)
            adjust(settings);
        EXPECT_TRUE(download.addTask(settings));
        EXPECT_TRUE(events.waitForEnd(20s));
        m_last = events.last();
        EXPECT_EQ(m_last.code, kEventTaskEnded);
        return static_cast<TaskOutcome>(m_last.third);
    }

    // A failed task leaves nothing behind, in the folder or beside it.
    void expectNothingWritten() const
    {
        EXPECT_TRUE(folderEntries(folder()).empty());
        EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"chosen"});
    }

    TempDir m_dir;
    EventArgs m_last;
};

TEST_F(HostileServerTest, LengthsThatLieEndInAFailureOrTheFileAsDescribed)
{
    struct Case {
        const char* faults;
        TaskOutcome outcome;
    };
    const Case cases[] = {
        // Longer than the file: the first answer ends early, the range answers then disagree.
        {R"({"size": {"bytes": 3000}, "length": {"value": "5000"}})", kOutcomeIncomplete},
        // The HTTP client refuses a negative or empty length as a malformed answer.
        {R"({"size": {"bytes": 3000}, "length": {"value": "-5"}})", kOutcomeConnectFailed},
        {R"({"size": {"bytes": 3000}, "length": {"value": ""}})", kOutcomeConnectFailed},
        {R"({"size": {"bytes": 3000}, "length": {"value": "99999999999999999999999"}})", kOutcomeNoLength},
        {R"({"size": {"bytes": 3000}, "length": {"value": "3e3"}})", kOutcomeNoLength},
        // A hundred petabytes cannot be reserved on any disk here.
        {R"({"size": {"bytes": 3000}, "length": {"value": "100000000000000000"}})", kOutcomeFileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        EXPECT_EQ(fetch(c.faults, songUrl("a.m4a"), folder() + "/a.m4a"), c.outcome);
        expectNothingWritten();
    }
}

TEST_F(HostileServerTest, ZeroLengthGivesAnEmptyFile)
{
    EXPECT_EQ(fetch(R"({"size": {"bytes": 3000}, "length": {"value": "0"}})", songUrl("a.m4a"), folder() + "/a.m4a"),
              kOutcomeComplete);
    EXPECT_EQ(readFile(folder() + "/a.m4a"), "");
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"a.m4a"});
}

TEST_F(HostileServerTest, EveryAnswerCutShortStillYieldsTheWholeFile)
{
    // Each connection gets 1000 bytes per answer and resumes from where it stopped.
    EXPECT_EQ(fetch(R"({"size": {"bytes": 30000}, "close_after": 1000})", songUrl("cut.m4a"), folder() + "/cut.m4a"),
              kOutcomeComplete);
    EXPECT_TRUE(readFile(folder() + "/cut.m4a") == fixtureFileBytes(std::string(kSongPath) + "cut.m4a", 30000));
}

TEST_F(HostileServerTest, RedirectLoopsAndOtherSchemesAreHttpErrors)
{
    EXPECT_EQ(fetch(R"({"redirect": {"status": 301, "location": "/loop/a.m4a"}})", s_site->baseUrl() + "/loop/a.m4a",
                    folder() + "/a.m4a"),
              kOutcomeHttpError);
    EXPECT_LE(s_site->loggedRequests().size(), 21u);
    expectNothingWritten();

    for (const std::string location : {"file:///etc/passwd", "ftp://127.0.0.1/a.m4a", "rtsp://127.0.0.1/a", "javascript:alert(1)",
                                       "http://", "http://:80/x"}) {
        SCOPED_TRACE(location);
        s_site->clearLog();
        EXPECT_EQ(
            fetch(R"({"redirect": {"status": 302, "location": ")" + location + R"("}})", songUrl("a.m4a"), folder() + "/a.m4a"),
            kOutcomeHttpError);
        EXPECT_EQ(s_site->loggedRequests().size(), 1u);
        expectNothingWritten();
    }
}

TEST_F(HostileServerTest, ServerFileNamesNeverLeaveTheChosenFolder)
{
    struct Case {
        const char* disposition;  // JSON text
        const char* saved;
    };
    const Case cases[] = {
        {R"(attachment; filename=\"../../../escape.m4a\")", "escape.m4a"},     {R"(attachment; filename=/etc/cron.d/job)", "job"},
        {R"(attachment; filename=\"C:\\\\Windows\\\\evil.exe\")", "evil.exe"}, {R"(attachment; filename=\"..\")", "download"},
        {R"(attachment; filename=\"a\u0001b\u001fc\u007f.m4a\")", "abc.m4a"},  {R"(attachment; filename=\"/\")", "download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        const std::string faults =
            std::string(R"({"size": {"bytes": 2000}, "disposition": {"value": ")") + c.disposition + "\"}}";
        EXPECT_EQ(fetch(faults, songUrl("named.m4a"), folder() + "/"), kOutcomeComplete);
        EXPECT_EQ(m_last.text, folder() + "/" + c.saved);
        EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{c.saved});
        EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"chosen"});
        std::filesystem::remove(folder() + "/" + c.saved);
    }
}

TEST_F(HostileServerTest, OversizedHeadsAndMalformedStatusLinesFail)
{
    EXPECT_EQ(fetch(R"({"big_headers": 100000})", songUrl("a.m4a"), folder() + "/a.m4a"), kOutcomeHttpError);
    expectNothingWritten();

    const char* answers[] = {
        "HTTP/1.1 99999999999 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 2000000000000000000000200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 99999999999999999999-1/5\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-4/-5\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n  folded: -1\r\n\r\nhello",
        // The client reads past an interim answer into bytes it takes for the body, without a
        // head the engine accepted: once a request loop that never ended.
        "HTTP/HTTP/11.1 100 Continue\r\n\r\nHfoldeTTP/1.1 2.1",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        const TaskOutcome outcome =
            fetch(R"({"raw": {"text": ")" + jsonEscaped(answer) + R"("}})", songUrl("a.m4a"), folder() + "/a.m4a");
        EXPECT_NE(outcome, kOutcomeComplete);
        expectNothingWritten();
    }
}

TEST_F(HostileServerTest, AnswerByteByByteArrivesWhole)
{
    EXPECT_EQ(fetch(R"({"size": {"bytes": 3000}, "byte_by_byte": {"ms": 0}})", songUrl("slow.m4a"), folder() + "/slow.m4a"),
              kOutcomeComplete);
    EXPECT_TRUE(readFile(folder() + "/slow.m4a") == fixtureFileBytes(std::string(kSongPath) + "slow.m4a", 3000));
}

TEST_F(HostileServerTest, FileOfTensOfMegabytesArrivesByteExact)
{
    constexpr std::size_t kSize = 24 << 20;
    EXPECT_EQ(fetch(R"({"size": {"bytes": 25165824}})", songUrl("big.m4a"), folder() + "/big.m4a"), kOutcomeComplete);
    EXPECT_TRUE(readFile(folder() + "/big.m4a") == fixtureFileBytes(std::string(kSongPath) + "big.m4a", kSize));
}

// A server that lost the file answers 200 with an error page. Whether the task keeps a record
// (the queue, the command) or not (the window), whether one connection or five share the page,
// the page is never placed under the song's name and nothing is left to continue.
TEST_F(HostileServerTest, PageInPlaceOfTheSongFailsAndLeavesNothing)
{
    struct Case {
        const char* fault;
        bool shared;  // long enough for range requests of further connections
    };
    const Case cases[] = {
        {R"({"html_page": {}})", false},
        {R"({"html_page": {"bom": true}, "size": {"bytes": 300000}})", true},
        {R"({"html_page": {"content_type": "audio/mp4"}, "size": {"bytes": 300000}})", true},
        {R"({"html_page": {"content_type": "text/plain"}})", false},
        // No markup, but served as a page and not starting like audio.
        {R"({"body": {"text": "Service temporarily unavailable", "content_type": "TEXT/HTML;charset=GBK"}})", false},
    };
    for (const Case& c : cases) {
        for (const bool keepsRecord : {false, true}) {
            SCOPED_TRACE(std::string(c.fault) + (keepsRecord ? " with a record" : " without a record"));
            s_site->clearLog();
            EXPECT_EQ(fetch(c.fault, songUrl("lost.m4a"), folder() + "/lost.m4a",
                            [&](TaskParam& settings) { settings.continuePartial = keepsRecord; }),
                      kOutcomeNotAudio);
            expectNothingWritten();
            bool ranged = false;
            for (const auto& request : s_site->loggedRequests())
                ranged = ranged || request.find("\r\nRange: bytes=") != std::string::npos;
            EXPECT_EQ(ranged, c.shared);
        }
    }
}

// What is not plainly a page passes as it came, whatever the server called it.
TEST_F(HostileServerTest, AudioServedAsAPageAndUnknownTypesPass)
{
    struct Case {
        const char* fault;
        std::string bytes;
    };
    const Case cases[] = {
        {R"({"body": {"hex": "4944330400000000000fffeeddcc", "content_type": "text/html"}})",
         std::string("ID3\x04\0\0\0\0\0\x0f\xff\xee\xdd\xcc", 14)},
        {R"({"body": {"hex": "00010203fffe", "content_type": "application/octet-stream"}})",
         std::string("\0\x01\x02\x03\xff\xfe", 6)},
        {R"({"body": {"text": "not markup", "content_type": "text/plain"}})", "not markup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(fetch(c.fault, songUrl("kept.m4a"), folder() + "/kept.m4a"), kOutcomeComplete);
        EXPECT_EQ(readFile(folder() + "/kept.m4a"), c.bytes);
        std::filesystem::remove(folder() + "/kept.m4a");
    }
}

TEST(ResponseHeadParsing, StatusLinesWithOverlongNumbersHaveNoStatus)
{
    EXPECT_EQ(statusOfLine("HTTP/1.1 206 Partial Content"), 206);
    EXPECT_EQ(statusOfLine("HTTP/1.1 2061 Partial Content"), 0);
    EXPECT_EQ(statusOfLine("HTTP/1.1 3333333333 Found"), 0);  // overflowed an int before
    EXPECT_EQ(statusOfLine("HTTP/1.1"), 0);
}

}  // namespace
}  // namespace tb::downloads::test
