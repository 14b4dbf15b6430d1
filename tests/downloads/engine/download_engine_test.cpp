// The download engine against real servers on 127.0.0.1: the fixture site (request log,
// faults) and nginx (a real file server, also over https).

#include "engine_test_support.h"

#include "downloads/engine/local_file.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

namespace tb::downloads::test {
namespace {

using tb::test_support::FixtureSite;
using namespace std::chrono_literals;

// The folder every fixture song address is built under. The expected bytes come from
// fixtureFileBytes on the full path, so a file's content depends on this folder as well as its
// name. The default Referer the engine sends is this folder without its final slash.
constexpr char kSongPath[] = "/2016/jy/ok1/XII/";
// The exact User-Agent line expected in every request, CRLF included, compared byte for byte in
// RequestsCarryExactlyTheFixedLinesInOrder.
constexpr char kUserAgentLine[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";

// Returns copies of the recorded events with the given code, in their recorded order. The result
// is empty when none match, which several tests assert to mean that nothing failed.
std::vector<EventArgs> eventsWithCode(const std::vector<EventArgs>& events, int code)
{
    std::vector<EventArgs> found;
    for (const auto& event : events) {
        if (event.code == code)
            found.push_back(event);
    }
    return found;
}

// Adds up the second argument of every data event, the byte count each step reported. For example,
// steps of 3000, 3000 and 2000 give 8000. Tests compare this sum with the file size, so a step
// reported twice or not at all shows up as a mismatch.
std::int64_t dataBytes(const std::vector<EventArgs>& events)
{
    std::int64_t sum = 0;
    for (const auto& event : eventsWithCode(events, kEventData))
        sum += event.second;
    return sum;
}

// Event codes with each run of data events folded into one.
std::vector<int> foldedCodes(const std::vector<int>& codes)
{
    std::vector<int> folded;
    for (int code : codes) {
        // A data code is kept only when the last kept code is not also data, so a run such as
        // data, data, data collapses to one entry. Data events separated by any other code stay
        // separate.
        if (code != kEventData || folded.empty() || folded.back() != kEventData)
            folded.push_back(code);
    }
    return folded;
}

// Both servers are shared by the whole suite. Each test gets its own temporary folder, event
// recorder and Download object.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once for all tests in the suite, so per-test state such as faults and the
        // request log has to be reset in SetUp.
        s_site = std::make_unique<FixtureSite>();
        s_nginx = std::make_unique<NginxServer>();
    }
    static void TearDownTestSuite()
    {
        s_site.reset();
        s_nginx.reset();
    }

    void SetUp() override
    {
        // If either server failed to start, every test stops here instead of failing later with a
        // misleading connection outcome.
        ASSERT_TRUE(s_site->started());
        ASSERT_TRUE(s_nginx->started());
        // The fixture site is shared, so faults set by an earlier test would otherwise still
        // apply. Tests that count logged requests need an empty log.
        s_site->clearFaults();
        s_site->clearLog();
        // A 20 ms pause between retries keeps retrying tests short. Tests that build their own
        // Download must set this themselves, as AnswersThatEndTheTaskAtOnce does.
        m_download.setRetryWait(20);
    }

    // For example, "small.m4a" gives baseUrl + "/2016/jy/ok1/XII/small.m4a". The name is not
    // escaped here: "a b.m4a" reaches the engine with its space, and the request line shows it as
    // a%20b.
    static std::string songUrl(const std::string& name) { return s_site->baseUrl() + kSongPath + name; }

    // Starts a task with the window's settings changed by `adjust`, and waits for its end.
    TaskOutcome fetch(const std::string& url, const std::string& localPath, const std::function<void(TaskParam&)>& adjust = {})
    {
        // windowSettings supplies the defaults. adjust changes them before the task is added,
        // which is how tests set receiveBlock, speedLimit or connections.
        TaskParam settings = windowSettings(url, localPath, m_events.callback());
        if (adjust)
            adjust(settings);
        EXPECT_TRUE(m_download.addTask(settings));
        EXPECT_TRUE(m_events.waitForEnd());
        // The outcome is the third argument of the last event, the task-ended event that
        // waitForEnd waited for.
        return static_cast<TaskOutcome>(m_events.last().third);
    }

    inline static std::unique_ptr<FixtureSite> s_site;
    inline static std::unique_ptr<NginxServer> s_nginx;
    TempDir m_dir;
    EventRecorder m_events;
    // Members are destroyed in reverse order, so the Download, which can still raise events while
    // it stops, is gone before the recorder it reports to.
    Download m_download;  // after the recorder: goes first
};

TEST_F(EngineTest, SmallFileComesOverOneConnectionWithTheEventsInOrder)
{
    // The size fault makes the site serve exactly 5000 bytes for any path. A file this small takes
    // one connection, so the folded event order is fixed.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 5000}})"));
    const std::string path = m_dir / "small.m4a";
    EXPECT_EQ(fetch(songUrl("small.m4a"), path), kOutcomeComplete);

    const auto events = m_events.events();
    EXPECT_EQ(foldedCodes(m_events.codes()), (std::vector<int>{5, 6, 3, 16, 8, 4}));
    EXPECT_EQ(events[1].first, 1);
    EXPECT_EQ(events[1].third, 5000);
    EXPECT_EQ(events[2].second, 5000);
    EXPECT_EQ(events[2].text, path);
    // The first argument of events[2] and of the final event is the same task value, and the final
    // event also repeats the byte count and the saved path.
    EXPECT_EQ(events[2].first, static_cast<std::int64_t>(events.back().first));  // the task
    EXPECT_EQ(events.back().second, 5000);
    EXPECT_EQ(events.back().text, path);
    EXPECT_EQ(dataBytes(events), 5000);
    EXPECT_EQ(readFile(path), fixtureFileBytes(std::string(kSongPath) + "small.m4a", 5000));
    // Only the finished name is left in the folder: no partial or side files remain after
    // completion.
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"small.m4a"});
}

TEST_F(EngineTest, LargeFileArrivesByteExactOverFiveRangeConnections)
{
    // 1 MiB plus 4321 bytes is 1052897, which does not divide by 5. Each part is 210579 bytes, and
    // the fifth part, starting at 842316, also takes the 2 leftover bytes.
    const std::string content = randomBytes((1 << 20) + 4321);
    const std::string path = m_dir / "song.m4a";
    std::atomic<std::int64_t> doneAtEnd{-1};
    // doneLength is read inside the end callback because once that callback returns the object is
    // idle again and reports 0, as checked at the end of the test.
    m_events.setOnEvent([&](const EventArgs& event) {
        if (event.code == kEventTaskEnded)
            doneAtEnd = m_download.doneLength();  // still the task's while its last event runs
    });
    EXPECT_EQ(fetch(s_nginx->serve("song.m4a", content), path), kOutcomeComplete);

    EXPECT_EQ(readFile(path), content);
    const auto events = m_events.events();
    const std::int64_t part = static_cast<std::int64_t>(content.size()) / 5;
    // Each connection's first part; a connection that finishes early may then take over half
    // of another's range.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> firstParts;
    for (const auto& event : eventsWithCode(events, kEventReceiving))
        firstParts.emplace(event.first, std::make_pair(event.second, event.third));
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    for (const auto& [connection, part] : firstParts)
        parts.push_back(part);
    // Sorted by start offset, so parts[i] is the i-th fifth of the file whatever numbers the
    // connections were given.
    std::sort(parts.begin(), parts.end());
    ASSERT_EQ(parts.size(), 5u);
    for (std::int64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i].first, i * part);  // the end may have moved, when a finished connection took half
        // The last part may reach the full size, which absorbs the remainder. Any other part ends
        // at most where the next fifth begins.
        EXPECT_LE(parts[i].second, i == 4 ? static_cast<std::int64_t>(content.size()) : (i + 1) * part);
    }
    EXPECT_EQ(eventsWithCode(events, kEventConnectionStarted).size(), 5u);
    EXPECT_EQ(eventsWithCode(events, kEventSizeKnown).size(), 1u);
    EXPECT_EQ(eventsWithCode(events, kEventConnectionDone).size(), 5u);
    EXPECT_EQ(dataBytes(events), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(doneAtEnd.load(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(m_download.doneLength(), 0);  // idle again
    EXPECT_EQ(m_download.takeSpeed(), 0);
}

TEST_F(EngineTest, SpeedCountsBytesSinceTheLastCallLeavingOutThoseThatCameWithTheHead)
{
    // An idle object reports no speed and no finished bytes.
    EXPECT_EQ(m_download.takeSpeed(), 0);
    EXPECT_EQ(m_download.doneLength(), 0);
    // 15000 bytes arrive 3000 at a time every 40 ms, so several events fire and takeSpeed is
    // called between arrivals.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 15000}, "trickle": {"bytes": 3000, "ms": 40}})"));
    std::int64_t taken = 0;
    m_events.setOnEvent([&](const EventArgs&) { taken += m_download.takeSpeed(); });  // one thread at a time
    EXPECT_EQ(fetch(songUrl("slow.m4a"), m_dir / "slow.m4a"), kOutcomeComplete);
    const auto data = eventsWithCode(m_events.events(), kEventData);
    ASSERT_FALSE(data.empty());
    // Each takeSpeed call returns the bytes since the previous call, so their sum is every byte
    // except those in the first data step, which arrived together with the response head.
    EXPECT_EQ(taken, 15000 - data.front().second);
}

TEST_F(EngineTest, AnExistingFileIsKeptAsEvent18Says)
{
    struct Case {
        const char* name;
        int answer;
        std::vector<std::string> present;
        const char* savedAs;  // nullptr: nothing saved
        TaskOutcome outcome;
    };
    // Answer 0 saves under the next numbered name, with the counter before the first dot. Answers
    // 1 and 7 give up, and answer 2 ends with a file error. In all cases the existing files stay
    // untouched.
    const Case cases[] = {
        {"a.mp3", 0, {"a.mp3"}, "a(1).mp3", kOutcomeComplete}, {"a.mp3", 0, {"a.mp3", "a(1).mp3"}, "a(2).mp3", kOutcomeComplete},
        {"song", 0, {"song"}, "song(1)", kOutcomeComplete},    {"a.b.mp3", 0, {"a.b.mp3"}, "a(1).b.mp3", kOutcomeComplete},
        {"a.mp3", 1, {"a.mp3"}, nullptr, kOutcomeGivenUp},     {"a.mp3", 7, {"a.mp3"}, nullptr, kOutcomeGivenUp},
        {"a.mp3", 2, {"a.mp3"}, nullptr, kOutcomeFileError},
    };
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 3000}})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " answered " + std::to_string(c.answer));
        // A fresh folder, recorder and Download for each case, so each one asks the file-exists
        // question exactly once.
        TempDir dir;
        for (const auto& name : c.present)
            writeFile(dir / name, "old " + name);
        EventRecorder events;
        // The value the recorder hands back when the engine raises the file-exists event.
        events.setFileExistsAnswer(c.answer);
        Download download;
        ASSERT_TRUE(download.addTask(windowSettings(songUrl(c.name), dir / c.name, events.callback())));
        ASSERT_TRUE(events.waitForEnd());
        const auto asked = eventsWithCode(events.events(), kEventFileExists);
        ASSERT_EQ(asked.size(), 1u);
        // The existing file holds "old " plus its name, so its size is 4 plus the name's length.
        // For example, "a.mp3" holds "old a.mp3", 9 bytes, which is what the event reports as the
        // existing size.
        EXPECT_EQ(asked[0].first, static_cast<std::int64_t>(4 + std::string(c.name).size()));
        // The second argument is the size the server announced, 3000.
        EXPECT_EQ(asked[0].second, 3000);
        EXPECT_EQ(events.last().third, c.outcome);
        for (const auto& name : c.present)
            EXPECT_EQ(readFile(dir / name), "old " + name);
        auto expected = c.present;
        if (c.savedAs) {
            expected.push_back(c.savedAs);
            EXPECT_EQ(events.last().text, dir / c.savedAs);
            EXPECT_EQ(readFile(dir / c.savedAs).size(), 3000u);
        } else {
            // When the task does not go on, no size or data events appear between the question and
            // the end.
            EXPECT_EQ(foldedCodes(events.codes()), (std::vector<int>{5, 18, 9, 4}));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderEntries(dir.path()), expected);
    }
}

// Everything the window, the queue and the command line know of a task comes through the
// typed listener, so each of its arguments must be the one the raw event carries.
TEST_F(EngineTest, TheTypedListenerHearsWhatTheRawEventsCarry)
{
    // Records each typed callback's arguments. The callbacks run on the engine's threads while the
    // test thread waits, so every field is guarded by the mutex. A value of -1 means the callback
    // was never called. arrived starts at 0 because it is a running sum.
    struct Heard : EngineEventListener {
        bool carryOn = true;
        std::mutex mutex;
        std::condition_variable endedNow;
        std::int64_t existing = -1, existingTotal = -1, total = -1, arrived = 0, done = -1;
        std::string sizePath, finalPath;
        int outcome = -1;
        // The returned value decides the task: true saves under a numbered name beside the
        // existing file, and false gives the task up.
        bool carryOnBesideExistingFile(std::int64_t existingBytes, std::int64_t totalBytes) override
        {
            std::lock_guard lock(mutex);
            existing = existingBytes;
            existingTotal = totalBytes;
            return carryOn;
        }
        void sizeKnown(std::int64_t totalBytes, const std::string& localPath) override
        {
            std::lock_guard lock(mutex);
            total = totalBytes;
            sizePath = localPath;
        }
        void received(std::int64_t bytes) override
        {
            std::lock_guard lock(mutex);
            arrived += bytes;
        }
        void ended(int taskOutcome, std::int64_t doneBytes, const std::string& path) override
        {
            std::lock_guard lock(mutex);
            outcome = taskOutcome;
            done = doneBytes;
            finalPath = path;
            // Wakes the test thread, whose wait predicate checks that outcome has become
            // non-negative.
            endedNow.notify_all();
        }
    };
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 3000}})"));
    for (const bool carryOn : {true, false}) {
        SCOPED_TRACE(carryOn ? "carry on" : "give up");
        TempDir dir;
        writeFile(dir / "a.mp3", "old");
        auto heard = std::make_shared<Heard>();
        heard->carryOn = carryOn;
        Download download;
        ASSERT_TRUE(download.addTask(windowSettings(songUrl("a.mp3"), dir / "a.mp3", callbackFor(heard))));
        std::unique_lock lock(heard->mutex);
        // wait_for releases the mutex while waiting, so the callbacks can take it. The wait gives
        // up after 20 s.
        ASSERT_TRUE(heard->endedNow.wait_for(lock, 20s, [&] { return heard->outcome >= 0; }));
        // 3 is the size of the "old" file written above.
        EXPECT_EQ(heard->existing, 3);
        EXPECT_EQ(heard->existingTotal, 3000);
        if (carryOn) {
            EXPECT_EQ(heard->outcome, kOutcomeComplete);
            EXPECT_EQ(heard->total, 3000);
            EXPECT_EQ(heard->sizePath, dir / "a(1).mp3");
            EXPECT_EQ(heard->arrived, 3000);
            EXPECT_EQ(heard->done, 3000);
            EXPECT_EQ(heard->finalPath, dir / "a(1).mp3");
        } else {
            EXPECT_EQ(heard->outcome, kOutcomeGivenUp);
            EXPECT_EQ(heard->arrived, 0);
            // A task that is given up reports an empty final path and creates nothing beside
            // a.mp3.
            EXPECT_EQ(heard->finalPath, "");
            EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.mp3"});
        }
    }
}

TEST_F(EngineTest, LocalPathsAreLocalTextAndLandUnderTheirUtf8Names)
{
    // The window passes local text: "音乐/歌.m4a" in GBK; on disk the names are UTF-8.
    const std::string localFolder = m_dir / "\xD2\xF4\xC0\xD6";
    // The same folder under its UTF-8 name. The old file is created only under the UTF-8 names, so
    // the file-exists event fires only if the engine converts the local text before looking at the
    // disk.
    const std::string diskFolder = m_dir / "\u97F3\u4E50";
    std::filesystem::create_directory(diskFolder);
    writeFile(diskFolder + "/\u6B4C.m4a", "old");
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 3000}})"));

    EXPECT_EQ(fetch(songUrl("gbk.m4a"), localFolder + "/\xB8\xE8.m4a"), kOutcomeComplete);

    EXPECT_EQ(eventsWithCode(m_events.events(), kEventFileExists).size(), 1u);
    // The event still reports the path in local text, with the counter added.
    EXPECT_EQ(m_events.last().text, localFolder + "/\xB8\xE8(1).m4a");
    EXPECT_EQ(readFile(diskFolder + "/\u6B4C.m4a"), "old");
    EXPECT_EQ(readFile(diskFolder + "/\u6B4C(1).m4a").size(), 3000u);
}

TEST(NumberedNames, CounterGoesBeforeTheFirstDotOfTheFileName)
{
    // Dots in the folder part do not count. A counter goes up to 99, and after a(99) no name is
    // left, so the result is empty. A three-digit "(123)" is not taken as a counter, so another
    // "(1)" is added. A leading dot is the first dot, so ".hidden" becomes "(1).hidden".
    const std::pair<const char*, const char*> cases[] = {
        {"d/a.mp3", "d/a(1).mp3"},
        {"d/a(1).mp3", "d/a(2).mp3"},
        {"d/a(9).x.y", "d/a(10).x.y"},
        {"d/song", "d/song(1)"},
        {"d.x/a", "d.x/a(1)"},
        {"d/a(98).mp3", "d/a(99).mp3"},
        {"d/a(99).mp3", ""},
        {"d/a(123).mp3", "d/a(123)(1).mp3"},
        {"d/(7)", "d/(8)"},
        {"d/.hidden", "d/(1).hidden"},
    };
    for (const auto& [path, next] : cases)
        EXPECT_EQ(nextNumberedPath(path), next) << path;
}

TEST(ServerFileNames, AreReducedToAPlainName)
{
    // Folder parts with either slash and leading dots, spaces and dashes are stripped. An empty
    // result, "." or ".." becomes "download". Control bytes are removed, except the newline, which
    // becomes a space.
    const std::pair<const char*, const char*> names[] = {
        {"../../escape.mp3", "escape.mp3"},
        {"a/b\\c.mp3", "c.mp3"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"x\x01y\n.mp3", "xy .mp3"},
        {"\xE6\xAD\x8C.mp3", "\xB8\xE8.mp3"},  // UTF-8 in, local text (GBK) out
        {" .-.hidden.mp3", "hidden.mp3"},
        {"\x1B[31m\xC2\x9B"
         "1m.mp3",
         "[31m1m.mp3"},
        {"a\xE2\x88\x95"
         "b.mp3",
         "a_b.mp3"},
    };
    for (const auto& [proposed, plain] : names)
        EXPECT_EQ(plainFileName(proposed), plain) << proposed;
    // Cut at a character, its extension kept.
    const std::string longName = std::string(300, 'x') + ".mp3";
    // The result is exactly kMaxServerNameBytes long: the x's are shortened so ".mp3" still fits.
    EXPECT_EQ(plainFileName(longName), std::string(kMaxServerNameBytes - 4, 'x') + ".mp3");
    // The second argument is a byte limit. With 8, the name loses the second character whole
    // rather than a part of it.
    EXPECT_EQ(plainFileName("\xE6\xAD\x8C\xE6\xAD\x8C.mp3", 8), "\xB8\xE8.mp3");
    // The quoted value is unquoted and the parameter name matches in any letter case. The value
    // ends at ';'. The filename* form yields an empty name.
    EXPECT_EQ(dispositionFileName(R"(attachment; filename="a b.mp3")"), "a b.mp3");
    EXPECT_EQ(dispositionFileName("attachment; FILENAME=x.mp3; size=3"), "x.mp3");
    EXPECT_EQ(dispositionFileName("attachment; filename*=UTF-8''x.mp3"), "");
}

TEST_F(EngineTest, FolderPathTakesTheServersNameOrTheAddressesReducedToAPlainName)
{
    // The disposition fault sends the header only for addresses under the given path, so the
    // second task below gets none.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 4000},
        "disposition": {"value": "attachment; filename=\"../../escape.mp3\"", "path": "/2016/jy/ok1/XII/named"}})"));
    std::filesystem::create_directory(m_dir / "in");
    // A local path ending in '/' names a folder. The file name comes from the server, and the
    // reduced name lands inside "in" with nothing written outside it.
    EXPECT_EQ(fetch(songUrl("named.m4a"), m_dir / "in/"), kOutcomeComplete);
    EXPECT_EQ(m_events.last().text, m_dir / "in/escape.mp3");
    EXPECT_EQ(folderEntries(m_dir / "in"), std::vector<std::string>{"escape.mp3"});
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"in"});

    EventRecorder events;
    Download download;
    // No disposition header applies here, so the name comes from the address itself.
    ASSERT_TRUE(download.addTask(windowSettings(songUrl("a%20b%2F..m4a"), m_dir / "in/", events.callback())));
    ASSERT_TRUE(events.waitForEnd());
    // "%2F" decodes to a separator, which goes, and so do the dots that would hide the file.
    EXPECT_EQ(events.last().text, m_dir / "in/m4a");
}

TEST_F(EngineTest, UnreachableHostIsRetriedThenTheTaskFails)
{
    // Connections to this port are refused, so every attempt fails at connect.
    const RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    m_download.setRetryWait(1);
    const auto start = std::chrono::steady_clock::now();
    const std::string url = refusing.url("/a.mp3");
    EXPECT_EQ(fetch(url, m_dir / "a.mp3"), kOutcomeConnectFailed);
    // Only the start, failure and end codes appear, unfolded, because no data ever arrived.
    EXPECT_EQ(m_events.codes(), (std::vector<int>{5, 9, 4}));
    EXPECT_EQ(m_events.last().second, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 999ms);  // 999 retries, 1 ms apart
    EXPECT_TRUE(folderEntries(m_dir.path()).empty());
}

TEST_F(EngineTest, AnswersThatEndTheTaskAtOnce)
{
    struct Case {
        const char* faults;
        TaskOutcome outcome;
        std::int64_t size;  // event 4's second argument
    };
    // A missing length reports -1 as the size, and the other answers report 0. Each case gives up
    // after the first answer.
    const Case cases[] = {
        {R"({"no_length": {}})", kOutcomeNoLength, -1},
        {R"({"error": {"status": 400}})", kOutcomeHttpError, 0},
        {R"({"error": {"status": 403}})", kOutcomeHttpError, 0},
        {R"({"error": {"status": 404}})", kOutcomeHttpError, 0},
        {R"({"error": {"status": 500}})", kOutcomeHttpError, 0},
        {R"({"error": {"status": 302}})", kOutcomeHttpError, 0},  // a redirect without Location
        {R"({"big_headers": 5000})", kOutcomeHttpError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_TRUE(s_site->setFaults(c.faults));
        // The log is cleared for each case so that one logged request proves no retry happened.
        s_site->clearLog();
        TempDir dir;
        EventRecorder events;
        Download download;
        download.setRetryWait(20);
        ASSERT_TRUE(download.addTask(windowSettings(songUrl("a.m4a"), dir / "a.m4a", events.callback())));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.codes(), (std::vector<int>{5, 9, 4}));
        EXPECT_EQ(events.last().second, c.size);
        EXPECT_EQ(events.last().third, c.outcome);
        EXPECT_EQ(s_site->loggedRequests().size(), 1u);  // no retry
        EXPECT_TRUE(folderEntries(dir.path()).empty());
    }
}

TEST_F(EngineTest, RedirectsAreFollowedByTheFirstConnectionAndTheOthersUseWhereItEnded)
{
    const std::string content = randomBytes(300000);
    const std::string target = s_nginx->serve("moved.m4a", content);
    // The site answers addresses under /old/ with a 302 to the nginx copy.
    ASSERT_TRUE(s_site->setFaults(R"({"redirect": {"status": 302, "location": ")" + target + R"(", "path": "/old/"}})"));
    // The access log is taken first, so only lines added by this task are counted below.
    const std::string before = s_nginx->accessLog();
    EXPECT_EQ(fetch(s_site->baseUrl() + "/old/song.m4a", m_dir / "song.m4a"), kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "song.m4a"), content);
    // The site sees one request only: the first connection follows the redirect, and the other
    // connections go straight to the new address.
    EXPECT_EQ(s_site->loggedRequests().size(), 1u);
    const std::string served = s_nginx->accessLog().substr(before.size());
    EXPECT_EQ(std::count(served.begin(), served.end(), '\n'), 5);  // every connection at the new address
}

TEST_F(EngineTest, RelativeRedirectsResolveAgainstTheAnsweringAddress)
{
    // Resolved against /2016/jy/old/start.m4a, "../ok1/XII/target.m4a" gives
    // /2016/jy/ok1/XII/target.m4a, the song folder.
    ASSERT_TRUE(s_site->setFaults(R"({"redirect": {"status": 302, "location": "../ok1/XII/target.m4a", "path": "/2016/jy/old/"},
                                      "size": {"bytes": 30000}})"));
    EXPECT_EQ(fetch(s_site->baseUrl() + "/2016/jy/old/start.m4a", m_dir / "t.m4a"), kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "t.m4a"), fixtureFileBytes(std::string(kSongPath) + "target.m4a", 30000));
}

TEST_F(EngineTest, ConnectionDroppedMidPartResumesFromItsPosition)
{
    // The connection is cut after 7000 bytes.
    ASSERT_TRUE(s_site->setFaults(R"({"drop": {"bytes": 7000}})"));
    const std::string name = "dropped.m4a";
    EXPECT_EQ(fetch(songUrl(name), m_dir / name), kOutcomeComplete);
    // The fixture's size for this path (site/song_files.py: 200000 + crc32 of the path % 100000).
    const std::string expected = fixtureFileBytes(kSongPath + name, 265'613);
    EXPECT_EQ(readFile(m_dir / name), expected);
    // A resumed connection raises no failure event.
    EXPECT_TRUE(eventsWithCode(m_events.events(), kEventConnectionFailed).empty());
    bool resumed = false;
    for (const auto& request : s_site->loggedRequests())
        resumed = resumed || request.find("\r\nRange: bytes=7000-\r\n") != std::string::npos;
    EXPECT_TRUE(resumed);
}

TEST_F(EngineTest, ServerIgnoringRangesStillYieldsTheWholeFile)
{
    // The site answers range requests with the whole file. The result must still be byte-exact,
    // and only the one file may remain.
    ASSERT_TRUE(s_site->setFaults(R"({"ignore_range": {}, "size": {"bytes": 100000}})"));
    EXPECT_EQ(fetch(songUrl("whole.m4a"), m_dir / "whole.m4a"), kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "whole.m4a"), fixtureFileBytes(std::string(kSongPath) + "whole.m4a", 100000));
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"whole.m4a"});
}

TEST_F(EngineTest, MismatchingContentRangeIsNeverWrittenIntoTheFile)
{
    // One shifted answer: that connection fails and its part is fetched again correctly by a
    // connection that ends after it. The parts come slowly (two seconds each), so the others
    // are still running when the shifted one fails, however slow the machine; at full speed a
    // loaded machine sometimes let them all end first, and then no connection was left to take
    // the part over.
    ASSERT_TRUE(s_site->setFaults(R"({"wrong_range": {"shift": 3, "count": 1}, "size": {"bytes": 100000},
                                      "trickle": {"bytes": 1000, "ms": 100}})"));
    EXPECT_EQ(fetch(songUrl("shifted.m4a"), m_dir / "shifted.m4a"), kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "shifted.m4a"), fixtureFileBytes(std::string(kSongPath) + "shifted.m4a", 100000));
    // Exactly one connection failed, and another connection took its part over.
    EXPECT_EQ(eventsWithCode(m_events.events(), kEventConnectionFailed).size(), 1u);
    EXPECT_FALSE(eventsWithCode(m_events.events(), kEventTakeOver).empty());

    // Every range answer shifted: the task fails and leaves no file behind. The first answer
    // (no range) is cut early: left whole, it could bring the entire file while the other
    // connections fail, and whether it does depended on the machine's speed.
    ASSERT_TRUE(s_site->setFaults(R"({"wrong_range": {"shift": 3}, "size": {"bytes": 100000}, "drop": {"bytes": 10000}})"));
    // A separate folder, recorder and Download, so this second task's events and files are checked
    // alone.
    TempDir dir;
    EventRecorder events;
    Download download;
    ASSERT_TRUE(download.addTask(windowSettings(songUrl("shifted.m4a"), dir / "shifted.m4a", events.callback())));
    ASSERT_TRUE(events.waitForEnd());
    // The task ends incomplete because every range answer was rejected.
    EXPECT_EQ(events.last().third, kOutcomeIncomplete);
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST_F(EngineTest, HeaderNamesAreRecognisedInAnyLetterCase)
{
    // Every header name in the answers comes in lower case.
    ASSERT_TRUE(s_site->setFaults(R"({"lower_case": {}, "size": {"bytes": 100000}})"));
    EXPECT_EQ(fetch(songUrl("lower.m4a"), m_dir / "lower.m4a"), kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "lower.m4a"), fixtureFileBytes(std::string(kSongPath) + "lower.m4a", 100000));
    EXPECT_TRUE(eventsWithCode(m_events.events(), kEventConnectionFailed).empty());
}

TEST_F(EngineTest, BusyObjectRefusesASecondTaskUntilEvent4HasReturned)
{
    // 12000 bytes at 3000 per 50 ms keep the first task busy while the next two addTask calls are
    // made.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 12000}, "trickle": {"bytes": 3000, "ms": 50}})"));
    // -1 means the end callback never ran. 0 means addTask refused the task during event 4.
    std::atomic<int> acceptedDuringEvent4{-1};
    m_events.setOnEvent([&](const EventArgs& event) {
        if (event.code == kEventTaskEnded)
            acceptedDuringEvent4 = m_download.addTask(windowSettings(songUrl("b.m4a"), m_dir / "b.m4a", {}));
    });
    const TaskParam first = windowSettings(songUrl("a.m4a"), m_dir / "a.m4a", m_events.callback());
    ASSERT_TRUE(m_download.addTask(first));
    // Refused at once while the first task runs.
    EXPECT_FALSE(m_download.addTask(windowSettings(songUrl("c.m4a"), m_dir / "c.m4a", {})));
    ASSERT_TRUE(m_events.waitForEnd());
    EXPECT_EQ(m_events.last().third, kOutcomeComplete);
    EXPECT_EQ(acceptedDuringEvent4.load(), 0);
    s_site->clearFaults();
    bool acceptedAfter = false;
    // Polls for up to about one second, 100 tries 10 ms apart, until the object accepts a task
    // again after the end callback has returned.
    for (int i = 0; i < 100 && !acceptedAfter; ++i) {
        acceptedAfter = m_download.addTask(windowSettings(songUrl("d.m4a"), m_dir / "d.m4a", {}));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(acceptedAfter);
    // The refused task never created its file.
    EXPECT_FALSE(fileExists(m_dir / "c.m4a"));
}

TEST_F(EngineTest, DestroyingTheObjectMidTaskStopsItAndLeavesNoFile)
{
    // 5 kB/s: the whole file would take 40 s.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 200000}, "trickle": {"bytes": 2000, "ms": 400}})"));
    EventRecorder events;
    auto download = std::make_unique<Download>();
    ASSERT_TRUE(download->addTask(windowSettings(songUrl("long.m4a"), m_dir / "long.m4a", events.callback())));
    // Waits up to about 30 s until at least 4000 bytes are reported, so the object is destroyed
    // mid-transfer.
    for (int i = 0; i < 3000 && dataBytes(events.events()) < 4000; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(dataBytes(events.events()), 4000) << "the transfer is under way";
    const auto start = std::chrono::steady_clock::now();
    download.reset();
    // The trickle would last more than half a minute; the destructor waits at most stopWait
    // (1000 ms) for the connections, so only a destructor that waited for the whole file
    // takes this long, however slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 25000ms);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().third, kOutcomeStopped);
    // The stopped outcome reports the bytes received so far, which match the sum of the data
    // events.
    EXPECT_EQ(events.last().second, dataBytes(events.events()));
    EXPECT_LT(events.last().second, 200000);
    EXPECT_TRUE(folderEntries(m_dir.path()).empty());
}

TEST_F(EngineTest, ReceiveStepsNeverExceedReceiveBlock)
{
    const std::string content = randomBytes(200000);
    // receiveBlock caps each receive step at 3000 bytes.
    EXPECT_EQ(fetch(s_nginx->serve("blocks.m4a", content), m_dir / "blocks.m4a",
                    [](TaskParam& settings) { settings.receiveBlock = 3000; }),
              kOutcomeComplete);
    const auto data = eventsWithCode(m_events.events(), kEventData);
    for (const auto& event : data)
        ASSERT_LE(event.second, 3000);
    EXPECT_EQ(dataBytes(m_events.events()), 200000);
    EXPECT_EQ(readFile(m_dir / "blocks.m4a"), content);
}

TEST_F(EngineTest, SpeedLimitMakesEachStepLastASecond)
{
    // 20000 bytes in the first second, the remaining 10000 in the next.
    const std::string content = randomBytes(30000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(s_nginx->serve("limited.m4a", content), m_dir / "limited.m4a",
                    [](TaskParam& settings) {
                        settings.speedLimit = 20000;
                        // A single connection keeps the task to one request for the whole file.
                        settings.connections = 1;
                    }),
              kOutcomeComplete);
    // With 20000 bytes per step and one step per second, 30000 bytes take at least two steps, so
    // at least 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(readFile(m_dir / "limited.m4a"), content);
}

TEST_F(EngineTest, RequestsCarryExactlyTheFixedLinesInOrder)
{
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 40000}})"));
    const std::string host = s_site->hostPort();
    // With two connections, the 40000-byte file is split at 20000: the first request has no Range
    // line, and the second asks from 20000.
    EXPECT_EQ(fetch(songUrl("a b.m4a"), m_dir / "ab.m4a", [](TaskParam& settings) { settings.connections = 2; }),
              kOutcomeComplete);
    const std::string common =
        "Host: " + host + "\r\nAccept: */*\r\nReferer: http://" + host + "/2016/jy/ok1/XII\r\n" + kUserAgentLine;
    const std::string tail = "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    const std::string line = "GET /2016/jy/ok1/XII/a%20b.m4a HTTP/1.1\r\n";
    EXPECT_EQ(s_site->loggedRequests(),
              (std::vector<std::string>{line + common + tail, line + common + "Range: bytes=20000-\r\n" + tail}));

    // A given Referer, and the form a proxy gets.
    FixtureSite proxy;
    ASSERT_TRUE(proxy.started());
    s_site->clearLog();
    EventRecorder events;
    Download download;
    TaskParam settings = windowSettings(songUrl("p.m4a"), m_dir / "p.m4a", events.callback());
    settings.connections = 1;
    settings.referer = "http://example.invalid/list";
    ASSERT_TRUE(download.addTask(settings));
    ASSERT_TRUE(events.waitForEnd());
    // A Referer given in the settings replaces the derived one.
    EXPECT_EQ(s_site->loggedRequests().at(0).find("\r\nReferer: http://example.invalid/list\r\n") != std::string::npos, true);

    s_site->clearLog();
    EventRecorder viaProxy;
    Download proxied;
    settings = windowSettings(songUrl("q.m4a"), m_dir / "q.m4a", viaProxy.callback());
    settings.connections = 2;
    // The proxy is a second fixture site, and it logs what it is sent.
    settings.proxy = proxy.hostPort();
    ASSERT_TRUE(proxied.addTask(settings));
    ASSERT_TRUE(viaProxy.waitForEnd());
    EXPECT_EQ(viaProxy.last().third, kOutcomeComplete);
    EXPECT_EQ(readFile(m_dir / "q.m4a"), fixtureFileBytes(std::string(kSongPath) + "q.m4a", 40000));
    const auto sent = proxy.loggedRequests();
    ASSERT_EQ(sent.size(), 2u);
    // Through a proxy, the request line carries the full address, and only Host, User-Agent, an
    // optional Range and Proxy-Connection follow.
    EXPECT_EQ(sent[0], "GET " + songUrl("q.m4a") + " HTTP/1.1\r\nHost: " + host + "\r\n" + kUserAgentLine
                           + "Proxy-Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(sent[1], "GET " + songUrl("q.m4a") + " HTTP/1.1\r\nHost: " + host + "\r\n" + kUserAgentLine
                           + "Range: bytes=20000-\r\nProxy-Connection: Keep-Alive\r\n\r\n");
}

TEST_F(EngineTest, AddressesTheEngineRefusesRaiseNoEvent)
{
    // No scheme, an unknown scheme, no host, no path, and port 0, a non-numeric port or a port
    // over 65535 are all refused.
    const char* refused[] = {"",
                             "127.0.0.1/a.mp3",
                             "gopher://h/a",
                             "http:///a.mp3",
                             "http://host",
                             "http://h:0/a",
                             "http://h:x/a",
                             "http://h:70000/a"};
    // addTask returns false for each of these, and no event is raised at all.
    for (const char* url : refused)
        EXPECT_FALSE(m_download.addTask(windowSettings(url, m_dir / "x", m_events.callback()))) << url;
    EXPECT_TRUE(m_events.codes().empty());

    // Known schemes are taken in any letter case; only http and https are fetched.
    EXPECT_EQ(fetch("FTP://127.0.0.1/a.mp3", m_dir / "a.mp3"), kOutcomeUnsupported);
    EXPECT_EQ(m_events.codes(), (std::vector<int>{5, 9, 4}));
}

TEST_F(EngineTest, OverlongLocalPathEndsTheTaskBeforeAnyRequest)
{
    // The path's length is the folder's size, plus 1 for the slash, plus 260 minus the folder's
    // size, which is always 261.
    const std::string path = m_dir.path() + "/" + std::string(260 - m_dir.path().size(), 'x');
    ASSERT_EQ(path.size(), 261u);
    EXPECT_EQ(fetch(songUrl("a.m4a"), path), kOutcomePathTooLong);
    EXPECT_EQ(m_events.codes(), (std::vector<int>{5, 9, 4}));
    // The path is checked before any connection is made, so the site logs nothing.
    EXPECT_TRUE(s_site->loggedRequests().empty());

    // A folder path whose appended name makes it too long.
    EventRecorder events;
    Download download;
    // The folder path is 252 bytes with both slashes. Adding "long-name.m4a" makes the full path
    // 265 bytes.
    const std::string folder = m_dir.path() + "/" + std::string(250 - m_dir.path().size(), 'y') + "/";
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(download.addTask(windowSettings(songUrl("long-name.m4a"), folder, events.callback())));
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().third, kOutcomePathTooLong);
    EXPECT_TRUE(folderEntries(folder).empty());
}

TEST(EngineHttpsTest, FetchesOverHttpsAndFollowsARedirectFromHttp)
{
    // The first option serves over https with the server's own certificate authority, whose file
    // caFile returns.
    NginxServer secure(NginxServer::Options{true, {}});
    ASSERT_TRUE(secure.started());
    const std::string content = randomBytes(100000);
    const std::string url = secure.serve("secure.m4a", content);
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    // A plain http server whose /go answers with a 302 to the https address.
    NginxServer plain(NginxServer::Options{false, "location = /go { return 302 " + url + "; }"});
    ASSERT_TRUE(plain.started());
    TempDir dir;
    {
        EventRecorder events;
        Download download;
        // Trusting the server's authority lets the certificate check pass after the redirect.
        download.setCaBundle(secure.caFile());
        ASSERT_TRUE(download.addTask(windowSettings(plain.baseUrl() + "/go", dir / "s.m4a", events.callback())));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.last().third, kOutcomeComplete);
        EXPECT_EQ(readFile(dir / "s.m4a"), content);
    }
    {
        // Without the authority the server's certificate is not trusted.
        EventRecorder events;
        Download download;
        // A 1 ms retry wait keeps the failing attempts short.
        download.setRetryWait(1);
        ASSERT_TRUE(download.addTask(windowSettings(url, dir / "u.m4a", events.callback())));
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_NE(events.last().third, kOutcomeComplete);
        EXPECT_FALSE(fileExists(dir / "u.m4a"));
    }
}

}  // namespace
}  // namespace tb::downloads::test
