// tunebasket-fetch with several files in one run: a list (-i), pairs on the command line, -j;
// connections kept between files, failures counted in the summary and the exit status, and a
// stopped list continued with -c. Then a busy server (429, 503) and its Retry-After.

#include "downloads/engine/download_engine.h"
#include "downloads/engine/response_head.h"
#include "engine_test_support.h"
#include "fetch_tool_support.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tb::downloads::test {
namespace {

// The distinct TCP connections the server saw (the first field of each exchange line).
std::set<std::string> connectionsIn(const std::string& exchangeLog)
{
    // The text before the first space is the connection number. The set drops repeats, so 20
    // exchanges over 3 connections count 3.
    std::set<std::string> connections;
    for (const auto& line : linesOf(exchangeLog))
        connections.insert(line.substr(0, line.find(' ')));
    return connections;
}

// Each test gets its own nginx and folder.
class FetchList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nginx.started()); }

    NginxServer nginx;
    TempDir dir;
};

TEST_F(FetchList, TwentyFilesOfAListGoOverFewerConnectionsThanFiles)
{
    std::vector<std::string> contents;
    // The comment line and the blank line that follows must be skipped by the tool without
    // counting as failures.
    std::string list = "# songs of the evening\n\n";
    for (int index = 0; index < 20; ++index) {
        // 64 KiB plus the index, so no two files have the same size or bytes.
        contents.push_back(randomBytes(64 * 1024 + index));
        const std::string name = "song" + std::to_string(index) + ".m4a";
        list += nginx.serve(name, contents.back()) + "  " + (dir / name) + "\n";
    }
    writeFile(dir / "list.txt", list);
    const ToolRun run = runFetch(dir, "-i " + (dir / "list.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    for (int index = 0; index < 20; ++index)
        EXPECT_TRUE(holdsExactly(dir / ("song" + std::to_string(index) + ".m4a"), contents[index]));
    EXPECT_FALSE(fileExists(dir / "song0.m4a.tbrecord"));
    // One exchange per file: nothing is fetched twice.
    EXPECT_EQ(linesOf(nginx.exchangeLog()).size(), 20u);
    // Fewer connections than files means at least one connection carried more than one file.
    EXPECT_LT(connectionsIn(nginx.exchangeLog()).size(), 20u) << nginx.exchangeLog();
    EXPECT_NE(run.err.find("20 ok, 0 failed\n"), std::string::npos) << run.err;
}

// A line that is no address, a folder that is not there and a 404 fail; the files around them
// are fetched all the same, and the summary names the three by their lines.
TEST_F(FetchList, FailingLinesAreCountedAndTheOthersFinish)
{
    const std::string first = randomBytes(30000);
    const std::string second = randomBytes(40000);
    const std::string third = randomBytes(50000);
    // Lines in order: 1 fetches a.m4a, 2 is no address, 3 saves into a missing folder, 4 is a 404,
    // 5 fetches c.m4a.
    const std::string list = nginx.serve("a.m4a", first) + " " + (dir / "a.m4a") + "\n" + "not-an-address " + (dir / "x.m4a")
                             + "\n"  //
                             + nginx.serve("b.m4a", second) + " " + (dir / "no-such-folder/b.m4a") + "\n" + nginx.baseUrl()
                             + "/gone.m4a " + (dir / "gone.m4a") + "\n"  //
                             + nginx.serve("c.m4a", third) + " " + (dir / "c.m4a") + "\n";
    writeFile(dir / "list.txt", list);
    // The same list runs with one job and with three; the failures and the summary must not depend
    // on concurrency.
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        // Removes the previous pass's files, so the checks below see this pass's downloads.
        for (const char* name : {"a.m4a", "c.m4a"})
            std::remove((dir / name).c_str());
        const ToolRun run = runFetch(dir, "-j " + std::to_string(jobs) + " -i " + (dir / "list.txt"));
        EXPECT_TRUE(holdsExactly(dir / "a.m4a", first));
        EXPECT_TRUE(holdsExactly(dir / "c.m4a", third));
        EXPECT_FALSE(fileExists(dir / "gone.m4a"));
        EXPECT_EQ(run.status, 64) << run.err;  // the highest: the line that is no address
        const auto lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        // The third failure's text after "(" is not fixed here, only the prefix up to it.
        EXPECT_EQ(lines.back().rfind("tunebasket-fetch: 2 ok, 3 failed: line 2 (not-an-address), line 3 (", 0), 0u) << run.err;
        EXPECT_NE(lines.back().find(", line 4 (" + nginx.baseUrl() + "/gone.m4a)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("line 2 (not-an-address): \"not-an-address\" is not an address"), std::string::npos);
    }
}

TEST_F(FetchList, PairsOnTheCommandLineAndAListFromStandardInput)
{
    const std::string first = randomBytes(20000);
    const std::string second = randomBytes(25000);
    // 1 MiB, larger than the other two.
    const std::string third = randomBytes(1 << 20);
    writeFile(dir / "list.txt", nginx.serve("c.m4a", third) + "\n");
    const ToolRun run =
        runFetch(dir, "-j 2 " + nginx.serve("a.m4a", first) + " " + (dir / "a.m4a") + " " + nginx.serve("b.m4a", second) + " "
                          + (dir / "b.m4a") + " -i - <" + (dir / "list.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holdsExactly(dir / "a.m4a", first));
    EXPECT_TRUE(holdsExactly(dir / "b.m4a", second));
    EXPECT_TRUE(holdsExactly(dir / "c.m4a", third));
    EXPECT_NE(run.err.find("3 ok, 0 failed\n"), std::string::npos) << run.err;
    // The line without a path goes into the folder the command runs in.
    EXPECT_EQ(runFetch(dir, "-c -i " + (dir / "list.txt")).status, 0);
}

TEST(FetchListStop, CtrlCKeepsEveryPartialAndTheSameListContinuesWithC)
{
    // At 200 KiB/s each 3 MiB file takes about 15 s, so the interrupt lands in the middle of the
    // downloads.
    const NginxServer nginx({false, "limit_rate 200k;"});
    ASSERT_TRUE(nginx.started());
    TempDir dir;
    std::vector<std::string> contents, urls, paths;
    std::string list;
    for (int index = 0; index < 3; ++index) {
        contents.push_back(randomBytes(3 << 20));
        urls.push_back(nginx.serve("s" + std::to_string(index) + ".m4a", contents.back()));
        paths.push_back(dir / ("s" + std::to_string(index) + ".m4a"));
        list += urls.back() + " " + paths.back() + "\n";
    }
    writeFile(dir / "list.txt", list);
    // Two jobs: the first two files start at once and the third waits.
    ToolProcess run(dir, {"-j", "2", "-i", dir / "list.txt"});
    // Waits until both control records claim a byte, so both partials exist before the interrupt.
    ASSERT_TRUE(waitForRecordedBytes(urls[0], paths[0], 1));
    ASSERT_TRUE(waitForRecordedBytes(urls[1], paths[1], 1));
    run.signal(SIGINT);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is the status the tool gives when it is interrupted.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(canContinueDownload(urls[0], paths[0]));
    EXPECT_TRUE(canContinueDownload(urls[1], paths[1]));
    EXPECT_NE(run.err().find("the same command with -c continues the list"), std::string::npos) << run.err();

    // With -c the first two continue from their partials and the third starts fresh.
    const ToolRun again = runFetch(dir, "-c -j 3 -i " + (dir / "list.txt"));
    EXPECT_EQ(again.status, 0) << again.err;
    for (int index = 0; index < 3; ++index)
        EXPECT_TRUE(holdsExactly(paths[index], contents[index]));
}

TEST(RetryAfter, SecondsOrADateCappedAtTenMinutes)
{
    const std::int64_t now = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
    // std::nullopt marks a value that is refused. A date 30 s after now gives 30000, and a date
    // without "GMT" is refused.
    const struct {
        const char* value;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2", 2000},
        {" 0 ", 0},
        {"120", 120000},
        {"86400", kMaxServerWaitMs},
        {"Tue, 14 Nov 2023 22:13:50 GMT", 30000},
        {"Tue, 14 Nov 2023 22:13:00 GMT", 0},  // already past
        {"Wed, 15 Nov 2023 22:13:20 GMT", kMaxServerWaitMs},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"Tue, 14 Nov 2023 22:13:50", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryAfterMs(c.value, now), c.ms) << c.value;
}

// The song path of the fixture site, and the times (seconds) it logged requests for it.
constexpr char kSong[] = "/2016/jy/ok1/XII/small.m4a";

std::vector<double> songRequestTimes(const tb::test_support::FixtureSite& site)
{
    // Scans the JSON text rather than parsing it. For each "time" key it takes the number after
    // its colon, and keeps it only when the song path occurs after the next "line" key and before
    // the next '}'.
    const std::string log = tb::test_support::httpRequest(site.port(), "GET", "/__log/times").body;
    std::vector<double> times;
    for (std::size_t at = log.find("\"time\""); at != std::string::npos; at = log.find("\"time\"", at + 1)) {
        const auto line = log.find("\"line\"", at);
        // A missing song path gives npos, which is never below the '}' position, so that entry is
        // dropped.
        if (line != std::string::npos && log.find(kSong, line) < log.find('}', line))
            times.push_back(std::stod(log.substr(log.find(':', at) + 1)));
    }
    return times;
}

TEST(FetchBusyServer, WaitsForRetryAfterThenFetchesTheFileExactly)
{
    const tb::test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    TempDir dir;
    // The song is fetched before any fault is set, to get the bytes expected; the log is then
    // cleared, so only the tool's requests are counted.
    const std::string song = tb::test_support::httpRequest(site.port(), "GET", kSong).body;
    ASSERT_FALSE(song.empty());
    site.clearLog();
    // Exactly one request under /2016/ gets 429 with a two-second Retry-After; later ones are
    // served.
    ASSERT_TRUE(
        site.setFaults(R"({"error": {"status": 429, "headers": {"Retry-After": "2"}, "requests": 1, "path": "/2016/"}})"));
    const ToolRun run = runFetch(dir, "--events " + site.baseUrl() + kSong + " " + (dir / "small.m4a"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holdsExactly(dir / "small.m4a", song));
    // The engine reports the 429 together with the 2000 ms it will wait.
    EXPECT_NE(run.out.find("event 20 1 429 2000\n"), std::string::npos) << run.out;
    const auto times = songRequestTimes(site);
    ASSERT_GE(times.size(), 2u);
    // The retry came at least the two seconds Retry-After asked for after the first request.
    EXPECT_GE(times[1] - times[0], 2.0);
}

TEST(FetchBusyServer, AServerThatStaysBusyEndsTheTaskWithThatReason)
{
    const tb::test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    TempDir dir;
    // With no request count the fault stays, so every try gets 503 and no wait.
    ASSERT_TRUE(site.setFaults(R"({"error": {"status": 503, "headers": {"Retry-After": "0"}, "path": "/2016/"}})"));
    // Two retries after the first try make the three requests and two busy events checked below.
    const ToolRun run = runFetch(dir, "--events --retries 2 " + site.baseUrl() + kSong + " " + (dir / "small.m4a"));
    // 11 is the status the tool gives for a server that stays busy.
    EXPECT_EQ(run.status, 11) << run.err;
    EXPECT_NE(run.err.find("busy (429 or 503)"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("event 20 1 503 0\nevent 20 1 503 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(songRequestTimes(site).size(), 3u);
}

}  // namespace
}  // namespace tb::downloads::test
