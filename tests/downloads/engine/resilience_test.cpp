// The engine never waits on one slow connection, and gives up quickly where nothing can heal:
// a connection that has finished takes over half of the slowest range, and a refusing host, a
// server that cuts every whole-file answer at the same byte, or a length the body never
// reaches end the task with a failure and nothing left behind.

#include "engine_test_support.h"

#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tb::downloads::test {
namespace {

using tb::test_support::FixtureSite;
using namespace std::chrono_literals;

constexpr char kSongPath[] = "/2016/jy/ok1/XII/";

// Settings of the command line and the queue, with retries 20 ms apart to keep tests short.
TaskParam briskSettings(const std::string& url, const std::string& localPath, EventCallback callback)
{
    TaskParam settings = windowSettings(url, localPath, std::move(callback));
    applyBriskValues(settings);
    return settings;
}

std::vector<EventArgs> takeOvers(const std::vector<EventArgs>& events)
{
    std::vector<EventArgs> found;
    for (const auto& event : events) {
        if (event.code == kEventTakeOver)
            found.push_back(event);
    }
    return found;
}

TEST(ResplitTest, FinishedConnectionsTakeOverTheSlowConnectionsRange)
{
    // Only the first request of a download (the one without a Range line) is slow.
    NginxServer nginx({false, "if ($http_range = \"\") { set $limit_rate 65536; }"});
    ASSERT_TRUE(nginx.started());
    constexpr std::int64_t kSize = 4 << 20;
    const std::string content = randomBytes(kSize);
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded ranges" : "ranges to the end");
        TempDir dir;
        EventRecorder events;
        Download download;
        TaskParam settings = windowSettings(nginx.serve("slow.m4a", content), dir / "slow.m4a", events.callback());
        settings.boundedRanges = bounded;
        ASSERT_TRUE(download.addTask(settings));
        ASSERT_TRUE(events.waitForEnd(60s));
        ASSERT_EQ(events.last().third, kOutcomeComplete);
        EXPECT_TRUE(holdsExactly(dir / "slow.m4a", content));
        // At 64 KiB/s the first connection alone would need about 13 s for its fifth.
        bool slowRangeTaken = false;
        for (const auto& event : takeOvers(events.events()))
            slowRangeTaken = slowRangeTaken || (event.first != 1 && event.second < kSize / 5);
        EXPECT_TRUE(slowRangeTaken);
        std::int64_t received = 0;
        for (const auto& event : events.events())
            received += event.code == kEventData ? event.second : 0;
        EXPECT_EQ(received, kSize);  // no byte counted twice
    }
}

class HopelessTest : public SharedSiteTest {
protected:
    // Runs one task with the brisk settings; event 4's outcome. `continuing`: a task that
    // keeps a control record, as the command line's and the queue's do.
    TaskOutcome fetch(const std::string& url, int retryWait, bool continuing = false)
    {
        EventRecorder events;
        Download download;
        if (retryWait > 0)
            download.setRetryWait(retryWait);
        const auto start = std::chrono::steady_clock::now();
        TaskParam settings = briskSettings(url, m_dir / "a.m4a", events.callback());
        settings.continuePartial = continuing;
        EXPECT_TRUE(download.addTask(settings));
        EXPECT_TRUE(events.waitForEnd(60s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        return static_cast<TaskOutcome>(events.last().third);
    }

    TempDir m_dir;
};

TEST_F(HopelessTest, RefusingHostEndsTheTaskAtOnce)
{
    const RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    // Each retry would wait 30 s first, so a task that ends within 20 s tried no retry, however
    // slow the machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(refusing.url("/a.m4a"), 30'000), kOutcomeConnectFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(folderEntries(m_dir.path()).empty());
}

TEST_F(HopelessTest, AnswersThatNeverCompleteFailAfterTheRetries)
{
    struct Case {
        const char* faults;
        TaskOutcome outcome;
    };
    const Case cases[] = {
        // No ranges, and every answer cut at the same byte: no try brings anything new.
        {R"({"size": {"bytes": 3000000}, "ignore_range": {}, "close_after": 200000})", kOutcomeIncomplete},
        // A length the body never reaches.
        {R"({"size": {"bytes": 3000000}, "length": {"value": "4000000"}})", kOutcomeIncomplete},
        {R"({"size": {"bytes": 3000}, "length": {"value": "5000"}})", kOutcomeIncomplete},
    };
    for (const Case& c : cases) {
        // A task keeping a record keeps no partial file that nothing could continue either.
        for (const bool continuing : {false, true}) {
            SCOPED_TRACE(std::string(c.faults) + (continuing ? ", keeping a record" : ""));
            ASSERT_TRUE(s_site->setFaults(c.faults));
            s_site->clearLog();
            EXPECT_EQ(fetch(s_site->baseUrl() + kSongPath + "a.m4a", 20, continuing), c.outcome);
            EXPECT_LE(s_site->loggedRequests().size(), 12u);  // a few retries, not hundreds
            EXPECT_TRUE(folderEntries(m_dir.path()).empty());
        }
    }
}

// A server that goes away shows nothing about its ranges: they may well work again later, so
// the partial file stays, also for a file small enough for one connection whose only answer
// so far was the first, whole-file one.
TEST(PartialKeptTest, PartialFileStaysWhenTheServerGoesAway)
{
    struct Case {
        const char* what;
        std::size_t size;
        std::int64_t goneAfter;
    };
    const Case cases[] = {
        {"several connections, ranges answered", 8 << 20, 1 << 20},
        {"one connection, only the first answer", 600000, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto nginx = std::make_unique<NginxServer>(NginxServer::Options{false, "limit_rate 262144;"});
        ASSERT_TRUE(nginx->started());
        const std::string content = randomBytes(c.size);
        const std::string url = nginx->serve("gone.m4a", content);
        TempDir dir;
        EventRecorder events;
        std::atomic<std::int64_t> received{0};
        events.setOnEvent([&](const EventArgs& event) { received += event.code == kEventData ? event.second : 0; });
        Download download;
        download.setRetryWait(20);
        TaskParam settings = briskSettings(url, dir / "gone.m4a", events.callback());
        settings.continuePartial = true;
        ASSERT_TRUE(download.addTask(settings));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (received < c.goneAfter && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        nginx.reset();  // the server goes away
        ASSERT_TRUE(events.waitForEnd(60s));
        EXPECT_EQ(events.last().third, kOutcomeIncomplete);
        const PartialDownload partial = findPartialDownload(url, dir / "gone.m4a");
        EXPECT_EQ(partial.state, PartialState::Continuable);
        EXPECT_GE(partial.doneBytes, c.goneAfter);
    }
}

}  // namespace
}  // namespace tb::downloads::test
