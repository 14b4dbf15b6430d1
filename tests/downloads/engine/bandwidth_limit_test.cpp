// The process's bandwidth limit: how the pool shares it out (on a clock the test moves), the
// rates --limit-rate reads, and downloads from nginx (no limit of its own) measured by the
// bytes they have after each tenth of a second: one download, two at once with -j 2, and a
// limit lowered through the engine while a download runs; and a held-back transfer that ends
// reads no further.

#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/http_transfer.h"
#include "engine_test_support.h"
#include "fetch_tool_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tb::downloads::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr auto kTick = 10ms;  // how often a held-back connection looks again

// --- The pool on a clock of the test's own -------------------------------------------------

// A task as the pool sees it: its connections each ask before a read of readSize, at most one
// read a tick each; a server slower than the limit is a small read.
struct SimulatedTask {
    int connections = 1;
    std::int64_t readSize = 4 * kKiB;
    std::optional<BandwidthPool::Share> share;
    std::int64_t received = 0;
};

// Runs the tasks for `duration` from `now`, which it moves on.
void simulate(std::vector<SimulatedTask*> tasks, Clock::time_point& now, Clock::duration duration)
{
    for (const auto end = now + duration; now < end; now += kTick) {
        for (SimulatedTask* task : tasks) {
            for (int connection = 0; connection < task->connections; ++connection) {
                if (!task->share->mayReceive(now))
                    continue;
                task->share->received(task->readSize, now);
                task->received += task->readSize;
            }
        }
    }
}

double ratio(std::int64_t part, std::int64_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

TEST(BandwidthPool, TasksThatWantMoreShareTheLimitEquallyWhateverTheirConnections)
{
    const struct {
        const char* what;
        std::vector<int> connections;
    } cases[] = {
        {"one task", {1}},
        {"two of one connection", {1, 1}},
        {"five connections against one", {5, 1}},
        {"three tasks", {2, 5, 1}},
    };
    for (const auto& [what, connections] : cases) {
        SCOPED_TRACE(what);
        BandwidthPool pool;
        auto now = Clock::time_point{} + 1h;
        pool.setLimit(200 * kKiB, now);
        std::vector<SimulatedTask> tasks(connections.size());
        std::vector<SimulatedTask*> running;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].connections = connections[i];
            tasks[i].share = pool.join(now);
            running.push_back(&tasks[i]);
        }
        simulate(running, now, 20s);
        std::int64_t total = 0;
        for (const SimulatedTask& task : tasks)
            total += task.received;
        EXPECT_NEAR(ratio(total, 20 * 200 * kKiB), 1.0, 0.02);
        for (const SimulatedTask& task : tasks)
            EXPECT_NEAR(ratio(task.received, total), 1.0 / static_cast<double>(tasks.size()), 0.02);
    }
}

// A task whose server sends less than its part leaves the rest to the others, and a task that
// ends leaves them all of it.
TEST(BandwidthPool, WhatATaskLeavesGoesToTheOthers)
{
    BandwidthPool pool;
    auto now = Clock::time_point{} + 1h;
    pool.setLimit(200 * kKiB, now);
    SimulatedTask slow{1, 200, {}};  // 20000 bytes/s at one read a tick
    SimulatedTask fast{1, 4 * kKiB, {}};
    slow.share = pool.join(now);
    fast.share = pool.join(now);
    simulate({&slow, &fast}, now, 10s);
    EXPECT_NEAR(ratio(slow.received, 10 * 20000), 1.0, 0.02) << "its server's pace";
    EXPECT_NEAR(ratio(fast.received, 10 * (200 * kKiB - 20000)), 1.0, 0.02) << "all the rest";

    slow.share.reset();
    const std::int64_t before = fast.received;
    simulate({&fast}, now, 10s);
    EXPECT_NEAR(ratio(fast.received - before, 10 * 200 * kKiB), 1.0, 0.02);
}

// A new limit holds from the next look on; bytes read past it are owed first; no limit holds
// nothing back.
TEST(BandwidthPool, ALimitChangedOrSwitchedOnMidTransferHoldsFromThenOn)
{
    BandwidthPool pool;
    auto now = Clock::time_point{} + 1h;
    SimulatedTask task{3, 16 * kKiB, {}};
    task.share = pool.join(now);
    simulate({&task}, now, 1s);
    EXPECT_EQ(task.received, 3 * 100 * 16 * kKiB) << "no limit: every read at once";

    pool.setLimit(800 * kKiB, now);
    std::int64_t before = task.received;
    simulate({&task}, now, 5s);
    EXPECT_NEAR(ratio(task.received - before, 5 * 800 * kKiB), 1.0, 0.02);

    pool.setLimit(100 * kKiB, now);
    before = task.received;
    simulate({&task}, now, 5s);
    EXPECT_LE(task.received - before, 5 * 100 * kKiB + 2 * 16 * kKiB) << "the lower limit from the change on";
    EXPECT_GE(task.received - before, 5 * 100 * kKiB - 4 * 16 * kKiB);

    // A transfer that began with a large buffer before the limit: its read of 1 MiB is owed.
    pool.setLimit(0, now);
    pool.setLimit(100 * kKiB, now);
    task.share->received(kMiB, now);
    EXPECT_FALSE(task.share->mayReceive(now + 9900ms));
    EXPECT_TRUE(task.share->mayReceive(now + 10300ms));
}

// --- Rates on the command line --------------------------------------------------------------

TEST(ByteRate, NumbersWithBinaryLettersAndNothingElse)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> rate;
    } cases[] = {
        {"300000", 300000},    {"500k", 500 * kKiB},
        {"500K", 500 * kKiB},  {"2m", 2 * kMiB},
        {"1G", 1024 * kMiB},   {"0", 0},
        {"", std::nullopt},    {"k", std::nullopt},
        {"-5k", std::nullopt}, {"1.5m", std::nullopt},
        {"5x", std::nullopt},  {"5kb", std::nullopt},
        {" 5k", std::nullopt}, {"99999999999g", std::nullopt},
    };
    for (const auto& [text, rate] : cases)
        EXPECT_EQ(parseByteRate(text), rate) << '"' << text << '"';

    TempDir dir;
    for (const char* bad : {"5x", "fast", "''"}) {
        const ToolRun run = runFetch(dir, std::string("--limit-rate ") + bad + " http://127.0.0.1/x " + (dir / "x"));
        EXPECT_EQ(run.status, 64) << bad;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
}

// --- Downloads from nginx, measured every tenth of a second --------------------------------

// The bytes of each download after `seconds`.
struct Sample {
    double seconds = 0;
    std::vector<std::int64_t> bytes;
};

std::int64_t sum(const std::vector<std::int64_t>& values)
{
    std::int64_t total = 0;
    for (const std::int64_t value : values)
        total += value;
    return total;
}

// Between any two samples the downloads together brought at most 10 % over the limit, plus a
// second of it: the first burst, and the lag of what the samples read.
::testing::AssertionResult neverOverLimit(const std::vector<Sample>& samples, std::int64_t limit)
{
    const double rate = static_cast<double>(limit);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (std::size_t j = i + 1; j < samples.size(); ++j) {
            const double seconds = samples[j].seconds - samples[i].seconds;
            const std::int64_t bytes = sum(samples[j].bytes) - sum(samples[i].bytes);
            if (static_cast<double>(bytes) > 1.1 * rate * seconds + rate)
                return ::testing::AssertionFailure() << bytes << " bytes from " << samples[i].seconds << " s to "
                                                     << samples[j].seconds << " s, over " << limit << " bytes/s";
        }
    }
    return ::testing::AssertionSuccess();
}

// A file the tool is fetching: what its control record claims, all of it once placed.
std::int64_t bytesOfRun(const std::string& url, const std::string& path, std::int64_t size)
{
    if (fileExists(path))
        return size;
    return findPartialDownload(url, path).doneBytes;
}

class BandwidthLimitFromNginx : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nginx.started()); }
    void TearDown() override { setBandwidthLimit(0); }

    NginxServer nginx;
    TempDir dir;
};

TEST_F(BandwidthLimitFromNginx, OneDownloadOfTheToolStaysUnderTheLimit)
{
    const std::int64_t limit = 256 * kKiB;
    const std::string content = randomBytes(5 * limit);
    const std::string url = nginx.serve("limited.m4a", content);
    const std::string path = dir / "limited.m4a";
    const auto start = Clock::now();
    ToolProcess tool(dir, {"--limit-rate", "256k", url, path});
    ASSERT_TRUE(tool.started());
    std::vector<Sample> samples{{0, {0}}};
    while (samples.back().bytes[0] < static_cast<std::int64_t>(content.size()) && samples.back().seconds < 60) {
        std::this_thread::sleep_for(100ms);
        const std::int64_t bytes = bytesOfRun(url, path, static_cast<std::int64_t>(content.size()));
        samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), {bytes}});
    }
    const int status = tool.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool.err();
    EXPECT_TRUE(holdsExactly(path, content));
    EXPECT_TRUE(neverOverLimit(samples, limit));
}

// A transfer held back before every delivery (as a limit holds it), whose sink finishes it in
// the middle of a delivery that came after a pause: nothing more reaches the sink. Reading on
// would throw the rest of the answer away and spend the limit on it.
TEST_F(BandwidthLimitFromNginx, ATransferFinishedAfterAPauseReadsNoFurther)
{
    class Sink : public TransferSink {
    public:
        Verdict onHead(const ResponseHead&) override { return Verdict::Continue; }
        Verdict onBody(const char*, std::size_t size, bool) override
        {
            if (finished)
                afterFinish += static_cast<std::int64_t>(size);
            received += static_cast<std::int64_t>(size);
            finished = finished || received >= 64 * kKiB;
            return finished ? Verdict::Finish : Verdict::Continue;
        }
        // Held back, then let go twice: the pause's end and the delivery that follows it.
        bool holdBack() override { return ++asks % 3 == 1; }

        int asks = 0;
        bool finished = false;
        std::int64_t received = 0;
        std::int64_t afterFinish = 0;
    };
    const std::string content = randomBytes(4 * kMiB);
    const std::string url = nginx.serve("held.m4a", content);
    TransferRequest request;
    request.url = url;
    request.hostPort = url.substr(7, url.find('/', 7) - 7);
    request.networkBuffer = 16 * kKiB;
    Sink sink;
    const std::atomic<bool> stopping{false};
    EXPECT_EQ(runTransfer(request, sink, stopping), TransferEnd::Finished);
    EXPECT_TRUE(sink.finished);
    EXPECT_EQ(sink.afterFinish, 0);
}

// Four connections against one: each download gets a fair part of the limit while both run,
// and the two together stay under it.
TEST_F(BandwidthLimitFromNginx, TwoDownloadsAtOnceShareTheLimitFairly)
{
    const std::int64_t limit = 768 * kKiB;
    const std::vector<std::string> contents{randomBytes(4 * kMiB), randomBytes(3 * kMiB / 2)};
    std::vector<std::string> urls;
    std::vector<std::string> paths;
    std::string list;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        urls.push_back(nginx.serve("fair" + std::to_string(i) + ".m4a", contents[i]));
        paths.push_back(dir / ("fair" + std::to_string(i) + ".m4a"));
        list += urls[i] + " " + paths[i] + "\n";
    }
    writeFile(dir / "list.txt", list);
    const auto start = Clock::now();
    ToolProcess tool(dir, {"--limit-rate", "768k", "-j", "2", "-i", dir / "list.txt"});
    ASSERT_TRUE(tool.started());
    const auto size = [&](std::size_t i) { return static_cast<std::int64_t>(contents[i].size()); };
    std::vector<Sample> samples{{0, {0, 0}}};
    // Until the smaller one is complete; the other is stopped there.
    while (samples.back().bytes[1] < size(1) && samples.back().seconds < 60) {
        std::this_thread::sleep_for(100ms);
        samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(),
                           {bytesOfRun(urls[0], paths[0], size(0)), bytesOfRun(urls[1], paths[1], size(1))}});
    }
    tool.signal(SIGINT);
    tool.finish();
    EXPECT_TRUE(holdsExactly(paths[1], contents[1]));
    EXPECT_TRUE(neverOverLimit(samples, limit));

    // While both were running: from the first sample that shows bytes of both to the last
    // before one was complete.
    std::optional<Sample> first;
    std::optional<Sample> last;
    for (const Sample& sample : samples) {
        const bool bothRun = sample.bytes[0] > 0 && sample.bytes[1] > 0 && sample.bytes[0] < size(0) && sample.bytes[1] < size(1);
        if (bothRun && !first)
            first = sample;
        if (bothRun)
            last = sample;
    }
    ASSERT_TRUE(first && last);
    ASSERT_GE(last->seconds - first->seconds, 1.0) << "both ran long enough to compare";
    const std::int64_t many = last->bytes[0] - first->bytes[0];
    const std::int64_t one = last->bytes[1] - first->bytes[1];
    EXPECT_GE(ratio(one, many + one), 0.3) << "one connection: " << one << ", four: " << many;
    EXPECT_LE(ratio(one, many + one), 0.7) << "one connection: " << one << ", four: " << many;
}

// Through the engine: a download under a high limit, the limit lowered while it runs; from a
// tenth of a second after the change its bytes follow the new one.
TEST_F(BandwidthLimitFromNginx, ALimitLoweredWhileADownloadRunsHoldsForIt)
{
    const std::int64_t high = 2 * kMiB;
    const std::int64_t low = 512 * kKiB;
    const std::string content = randomBytes(8 * kMiB);
    const std::string url = nginx.serve("lowered.m4a", content);
    setBandwidthLimit(high);
    EventRecorder events;
    TaskParam settings = windowSettings(url, dir / "lowered.m4a", events.callback());
    applyBriskValues(settings);
    Download download;
    ASSERT_TRUE(download.addTask(settings));
    const auto start = Clock::now();
    while (download.doneLength() < kMiB && Clock::now() - start < 30s)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(download.doneLength(), kMiB);

    setBandwidthLimit(low);
    const auto changed = Clock::now();
    std::this_thread::sleep_for(100ms);
    std::vector<Sample> samples;
    for (int i = 0; i <= 30; ++i) {
        samples.push_back({std::chrono::duration<double>(Clock::now() - changed).count(), {download.doneLength()}});
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(neverOverLimit(samples, low));
    EXPECT_GT(sum(samples.back().bytes), sum(samples.front().bytes)) << "still running";
    EXPECT_LT(sum(samples.back().bytes), static_cast<std::int64_t>(content.size()));
}

}  // namespace
}  // namespace tb::downloads::test
