// The cap on TCP connections to one server across all tasks of the process: tunebasket-fetch
// with -j and --host-connections against the fixture site, which counts the connections open
// at once; then the engine itself with kept connections that idle in the process's pool.

#include "downloads/engine/download_engine.h"
#include "engine_test_support.h"
#include "fetch_tool_support.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace tb::downloads::test {
namespace {

using test_support::httpRequest;

constexpr char kSongFolder[] = "/2016/jy/ok1/XII/";
// How long a test waits for an event of a running task before it fails: events come within
// a second; the rest is room for a sanitizer on a loaded machine.
constexpr std::chrono::seconds kEventBound{60};

// The fixture site's count of connections open at once since the last clear.
int mostConnections(const test_support::FixtureSite& site)
{
    const std::string body = httpRequest(site.port(), "GET", "/__connections").body;
    const auto at = body.find("\"most\":");
    return at == std::string::npos ? -1 : std::stoi(body.substr(at + 7));
}

bool clearConnectionCounts(const test_support::FixtureSite& site)
{
    return httpRequest(site.port(), "POST", "/__connections/clear").status == 200;
}

std::size_t occurrences(const std::string& text, const std::string& sought)
{
    std::size_t count = 0;
    for (auto at = text.find(sought); at != std::string::npos; at = text.find(sought, at + 1))
        ++count;
    return count;
}

// Waits until `path` holds `text` (the tool's event lines); false when it never did.
bool waitForText(const std::string& path, const std::string& text, std::chrono::seconds timeout = kEventBound)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Song files of `size` bytes on the fixture site, and a list of them for -i.
class FetchHostConnections : public SharedSiteTest {
protected:
    // Every song file is `size` bytes, sent in pieces a little apart so that the connections
    // of the tasks overlap.
    void serveSongs(std::size_t size, int count)
    {
        ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": )" + std::to_string(size)
                                      + R"(, "path": "/2016/"}, "trickle": {"bytes": 65536, "ms": 2, "path": "/2016/"}})"));
        std::string list;
        for (int index = 0; index < count; ++index) {
            const std::string path = kSongFolder + std::string("s") + std::to_string(index) + ".m4a";
            contents.push_back(fixtureFileBytes(path, size));
            paths.push_back(dir / ("s" + std::to_string(index) + ".m4a"));
            list += s_site->baseUrl() + path + " " + paths.back() + "\n";
        }
        writeFile(dir / "list.txt", list);
        ASSERT_TRUE(clearConnectionCounts(*s_site));
    }

    void expectAllExact() const
    {
        for (std::size_t index = 0; index < paths.size(); ++index)
            EXPECT_TRUE(holdsExactly(paths[index], contents[index])) << paths[index];
    }

    TempDir dir;
    std::vector<std::string> contents, paths;
};

// Three tasks of five connections each want fifteen. With a cap of 1 every task waits for the
// one connection the task before it leaves idle; with 3 the extra connections wait while parts
// finish around them. Either way every file completes and the server never sees more.
TEST_F(FetchHostConnections, ThreeTasksOfFiveConnectionsStayWithinTheCap)
{
    serveSongs(5 << 20, 5);
    for (const int cap : {3, 1}) {
        SCOPED_TRACE(cap);
        for (const auto& path : paths)
            std::remove(path.c_str());
        ASSERT_TRUE(clearConnectionCounts(*s_site));
        const ToolRun run =
            runFetch(dir, "--events -j 3 -n 5 --host-connections " + std::to_string(cap) + " -i " + (dir / "list.txt"));
        ASSERT_NE(run.status, kToolRunTimedOut);
        EXPECT_EQ(run.status, 0) << run.err;
        expectAllExact();
        const int most = mostConnections(*s_site);
        EXPECT_LE(most, cap);
        EXPECT_GE(most, 1);
        EXPECT_NE(run.out.find("event 21 "), std::string::npos) << "no connection ever waited";
        EXPECT_NE(run.err.find("5 ok, 0 failed\n"), std::string::npos) << run.err;
    }
}

TEST_F(FetchHostConnections, TheDefaultCapIsEight)
{
    serveSongs(5 << 20, 3);
    const ToolRun run = runFetch(dir, "--events -j 3 -n 5 -i " + (dir / "list.txt"));
    EXPECT_EQ(run.status, 0) << run.err;
    expectAllExact();
    const int most = mostConnections(*s_site);
    EXPECT_LE(most, 8);
    EXPECT_GT(most, 3) << "the tasks' connections never overlapped: the cap was not put to the test";
}

TEST_F(FetchHostConnections, OutOfRangeCapsAreWrongUsage)
{
    for (const char* cap : {"0", "65", "-1", "x"}) {
        const ToolRun run =
            runFetch(dir, std::string("--host-connections ") + cap + " " + s_site->baseUrl() + "/x " + (dir / "x"));
        EXPECT_EQ(run.status, 64) << cap;
    }
}

// A task waits for the only connection, held by a slow one; Ctrl-C ends the wait with the rest.
TEST_F(FetchHostConnections, CtrlCEndsAWaitForAConnection)
{
    ASSERT_TRUE(s_site->setFaults(
        R"({"size": {"bytes": 4194304, "path": "/2016/"}, "trickle": {"bytes": 16384, "ms": 50, "path": "/2016/"}})"));
    const std::string list = s_site->baseUrl() + kSongFolder + "a.m4a " + (dir / "a.m4a") + "\n" + s_site->baseUrl() + kSongFolder
                             + "b.m4a " + (dir / "b.m4a") + "\n";
    writeFile(dir / "list.txt", list);
    ToolProcess run(dir, {"--events", "-j", "2", "--host-connections", "1", "-i", dir / "list.txt"});
    ASSERT_TRUE(run.started());
    // The first connection of one task has the connection; the other task's first one waits.
    ASSERT_TRUE(waitForText(dir / "out.txt", "event 21 1 1 0\n", kEventBound)) << readFile(dir / "out.txt");
    run.signal(SIGINT);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << run.err();
    // Each task is reported stopped (the waiting one may have had the connection for a moment
    // while the other was stopped first), neither one late.
    EXPECT_EQ(run.err().find("did not end in time"), std::string::npos) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(occurrences(err, "tunebasket-fetch: stopped at ") + occurrences(err, "tunebasket-fetch: stopped before "), 2u)
        << err;
}

// Established connections from this machine to the port, read from the kernel's table.
int establishedConnectionsTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (state == "01" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

// The connections open to a port, looked at again and again on a thread of its own while the
// object lives: the most seen at once.
class ConnectionWatch {
public:
    explicit ConnectionWatch(int port)
        : m_thread([this, port](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  m_most = std::max(m_most.load(), establishedConnectionsTo(port));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    int most() const { return m_most.load(); }

private:
    std::atomic<int> m_most{0};
    std::jthread m_thread;
};

// Runs the tasks at once, each on its own Download; true when all ended complete.
bool runTogether(const std::vector<TaskParam>& tasks, std::vector<EventRecorder>& recorders)
{
    std::vector<Download> downloads(tasks.size());
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        TaskParam settings = tasks[index];
        settings.eventCallback = recorders[index].callback();
        if (!downloads[index].addTask(settings))
            return false;
    }
    return std::all_of(recorders.begin(), recorders.end(), [](EventRecorder& recorder) {
        return recorder.waitForEnd() && recorder.last().third == kOutcomeComplete;
    });
}

// Tasks that keep their connections leave them open in the process's pool when they end:
// they still count. A task of the download window (a connection per request) then finds
// every connection to the server taken by idle ones: it closes them to make room.
TEST(HostConnectionsEngine, IdleKeptConnectionsCountAndAreClosedToMakeRoom)
{
    setHostConnectionLimit(2);
    const NginxServer nginx;
    ASSERT_TRUE(nginx.started());
    TempDir dir;
    const ConnectionWatch watch(nginx.port());
    std::vector<std::string> contents;
    std::vector<TaskParam> tasks;
    const auto keptTask = [&](const std::string& name, std::size_t size, int connections) {
        contents.push_back(randomBytes(size));
        TaskParam settings = windowSettings(nginx.serve(name, contents.back()), dir / name, nullptr);
        applyBriskValues(settings);
        settings.connections = connections;
        return settings;
    };

    // Four connections wanted, then two small files at once that each end with a kept connection.
    std::vector<EventRecorder> large(1), small(2);
    ASSERT_TRUE(runTogether({keptTask("large.m4a", 4 << 20, 4)}, large));
    ASSERT_TRUE(runTogether({keptTask("a.m4a", 100000, 1), keptTask("b.m4a", 120000, 1)}, small));
    EXPECT_TRUE(holdsExactly(dir / "large.m4a", contents[0]));
    EXPECT_TRUE(holdsExactly(dir / "a.m4a", contents[1]));
    EXPECT_TRUE(holdsExactly(dir / "b.m4a", contents[2]));
    const int idle = establishedConnectionsTo(nginx.port());
    EXPECT_GE(idle, 1);
    EXPECT_LE(idle, 2);

    const std::string windowFile = randomBytes(3 << 20);
    EventRecorder window;
    {
        Download download;
        download.setRetryWait(50);
        ASSERT_TRUE(
            download.addTask(windowSettings(nginx.serve("window.m4a", windowFile), dir / "window.m4a", window.callback())));
        ASSERT_TRUE(window.waitForEnd());
    }
    EXPECT_EQ(window.last().third, kOutcomeComplete);
    EXPECT_TRUE(holdsExactly(dir / "window.m4a", windowFile));
    EXPECT_EQ(establishedConnectionsTo(nginx.port()), 0) << "the idle connections were not closed";
    EXPECT_LE(watch.most(), 2);
    setHostConnectionLimit(kDefaultHostConnections);
}

// With one connection per server, a task redirected to another server leaves its first
// connection idle at the first and fetches every part from the second, one at a time.
TEST(HostConnectionsEngine, ARedirectToAnotherServerTakesThatServersSlot)
{
    setHostConnectionLimit(1);
    const test_support::FixtureSite first, second;
    ASSERT_TRUE(first.started() && second.started());
    const std::string path = kSongFolder + std::string("moved.m4a");
    ASSERT_TRUE(first.setFaults(R"({"redirect": {"location": ")" + second.baseUrl() + path + R"("}})"));
    ASSERT_TRUE(second.setFaults(R"({"size": {"bytes": 3145728}})"));
    ASSERT_TRUE(clearConnectionCounts(second));
    TempDir dir;
    EventRecorder recorder;
    TaskParam settings = windowSettings(first.baseUrl() + path, dir / "moved.m4a", recorder.callback());
    applyBriskValues(settings);
    settings.connections = 3;
    {
        Download download;
        ASSERT_TRUE(download.addTask(settings));
        ASSERT_TRUE(recorder.waitForEnd());
    }
    EXPECT_EQ(recorder.last().third, kOutcomeComplete);
    EXPECT_TRUE(holdsExactly(dir / "moved.m4a", fixtureFileBytes(path, 3145728)));
    EXPECT_EQ(mostConnections(second), 1);
    setHostConnectionLimit(kDefaultHostConnections);
}

// One task holds the only connection to a slow server; another waits for it. Stopping the
// waiting one ends it while the first still runs: its wait does not outlast the stop.
TEST(HostConnectionsEngine, StoppingATaskEndsItsWaitForAConnection)
{
    setHostConnectionLimit(1);
    const test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ASSERT_TRUE(site.setFaults(
        R"({"size": {"bytes": 4194304, "path": "/2016/"}, "trickle": {"bytes": 16384, "ms": 50, "path": "/2016/"}})"));
    TempDir dir;
    EventRecorder holding, waiting;
    const auto settingsFor = [&](const std::string& name, EventRecorder& recorder) {
        TaskParam settings = windowSettings(site.baseUrl() + kSongFolder + name, dir / name, recorder.callback());
        applyBriskValues(settings);
        settings.connections = 1;
        return settings;
    };
    Download holder;
    std::promise<void> dataCame;
    holding.setOnEvent([&, once = std::make_shared<std::once_flag>()](const EventArgs& event) {
        if (event.code == kEventData)
            std::call_once(*once, [&] { dataCame.set_value(); });
    });
    ASSERT_TRUE(holder.addTask(settingsFor("a.m4a", holding)));
    ASSERT_EQ(dataCame.get_future().wait_for(kEventBound), std::future_status::ready);
    {
        Download waiter;
        std::promise<void> waitBegan;
        waiting.setOnEvent([&](const EventArgs& event) {
            if (event.code == kEventWaitingForSlot)
                waitBegan.set_value();
        });
        ASSERT_TRUE(waiter.addTask(settingsFor("b.m4a", waiting)));
        ASSERT_EQ(waitBegan.get_future().wait_for(kEventBound), std::future_status::ready);
    }
    ASSERT_TRUE(waiting.waitForEnd());
    EXPECT_EQ(waiting.last().third, kOutcomeStopped);
    EXPECT_TRUE(holder.busy()) << "the waiting task ended only when the connection came free";
    setHostConnectionLimit(kDefaultHostConnections);
}

}  // namespace
}  // namespace tb::downloads::test
