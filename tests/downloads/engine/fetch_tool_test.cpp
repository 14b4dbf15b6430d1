// tunebasket-fetch against nginx: exit status, the event lines and the one-line reason;
// stopping it by signal and continuing with -c; its help and version.

#include "downloads/engine/control_record.h"
#include "engine_test_support.h"
#include "fetch_tool_support.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>

namespace tb::downloads::test {
namespace {

// Each test with nginx of its own and an empty folder.
class FetchTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nginx.started()); }

    NginxServer nginx;
    TempDir dir;
};

TEST_F(FetchTool, SavesTheWholeFileAndPrintsTheEvents)
{
    const std::string content = randomBytes(700000);
    const std::string url = nginx.serve("tool.m4a", content);
    const ToolRun run = runFetch(dir, "-n 4 --events " + url + " " + (dir / "tool.m4a"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holdsExactly(dir / "tool.m4a", content));
    const auto lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "event 5 1 0 0");
    EXPECT_EQ(lines.back().rfind("event 4 ", 0), 0u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 9), " 700000 0");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(lines.size()));
    EXPECT_EQ(run.err, "");
}

TEST_F(FetchTool, LocalPathsAreTheCommandLinesUtf8Names)
{
    const std::string content = randomBytes(5000);
    const std::string url = nginx.serve("song.m4a", content);
    const std::string chinese = dir / "歌曲 一.m4a";
    const ToolRun run = runFetch(dir, "--events " + url + " '" + chinese + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holdsExactly(chinese, content));
    EXPECT_NE(run.out.find(" " + chinese + "\n"), std::string::npos) << run.out;  // event 3's path

    // A name GBK cannot write is refused before anything is fetched, not saved under another.
    const ToolRun refused = runFetch(dir, url + " '" + (dir / "歌曲🎵.m4a") + "'");
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.err.find("cannot be written"), std::string::npos) << refused.err;
    EXPECT_EQ(folderEntries(dir.path()).size(), 3u);  // the song, out.txt and err.txt
}

// -c with no record where a file already lies under the final name: one range request past its
// length tells whether the server's file is that long. Complete: one line and exit 0, nothing
// fetched or written. Another length: the file is kept and the download saved beside it.
TEST_F(FetchTool, ContinueOnAFileAlreadyThereAsksOnlyWhetherItIsComplete)
{
    const std::string content = randomBytes(300000);
    const std::string url = nginx.serve("done.m4a", content);
    struct Case {
        const char* what;
        std::string local;  // the bytes already under the final name
        bool asFolder;      // LOCAL_PATH names the folder
        bool complete;
    };
    const Case cases[] = {
        {"complete", content, false, true},
        {"complete, folder path", content, true, true},
        {"shorter than the server's", content.substr(0, 1000), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        writeFile(out / "done.m4a", c.local);
        const std::string logBefore = nginx.accessLog();
        const ToolRun run = runFetch(dir, "-c " + url + " " + (c.asFolder ? out.path() + "/" : out / "done.m4a"));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(holdsExactly(out / "done.m4a", c.local));
        const auto requests = linesOf(nginx.accessLog().substr(logBefore.size()));
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests.front().find(c.complete ? "\" 416 " : "\" 206 "), std::string::npos) << requests.front();
        if (c.complete) {
            EXPECT_EQ(linesOf(run.err), std::vector<std::string>{"tunebasket-fetch: " + (out / "done.m4a")
                                                                 + " is already complete (300000 bytes, as long as the file on "
                                                                   "the server): nothing to fetch"});
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{"done.m4a"});
        } else {
            EXPECT_NE(run.err.find("holds 1000 bytes and the file on the server 300000"), std::string::npos) << run.err;
            EXPECT_TRUE(holdsExactly(out / "done(1).m4a", content));
            EXPECT_EQ(folderEntries(out.path()), (std::vector<std::string>{"done(1).m4a", "done.m4a"}));
        }
    }
}

// --limit=BYTES caps the whole download, whatever the connections: 400 kB at 100 kB/s cannot
// take less than about 4 s, where the unlimited run from nginx on this machine takes
// milliseconds. The bound of 2 s leaves room for the first burst.
TEST_F(FetchTool, LimitCapsTheWholeDownloadsRate)
{
    const std::string content = randomBytes(400000);
    const std::string url = nginx.serve("limited.m4a", content);
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = runFetch(dir, "-n 4 --limit=100000 " + url + " " + (dir / "limited.m4a"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(holdsExactly(dir / "limited.m4a", content));
    EXPECT_GE(took, std::chrono::seconds(2));
}

// --retries=N: a connection that brings nothing new is tried again N times in a row, then the
// run fails. The site answers every request for the file with its head and no body, so each
// retry is one more request in its log.
TEST(FetchToolRetries, AConnectionThatBringsNothingIsTriedAgainAsOftenAsAsked)
{
    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ASSERT_TRUE(site.setFaults(R"({"close_after": {"bytes": 0}})"));
    TempDir dir;
    std::vector<std::size_t> requests;
    for (const int retries : {0, 3}) {
        SCOPED_TRACE(retries);
        site.clearLog();
        const std::string path = dir / ("r" + std::to_string(retries) + ".m4a");
        const ToolRun run =
            runFetch(dir, "-n 1 --retries=" + std::to_string(retries) + " " + site.baseUrl() + "/2016/jy/ok1/XII/r.m4a " + path);
        EXPECT_EQ(run.status, 7) << run.err;
        EXPECT_FALSE(fileExists(path));
        requests.push_back(site.loggedRequests().size());
    }
    EXPECT_EQ(requests[1], requests[0] + 3);
}

// A server that lost the file answers 200 with an error page, shared by every connection:
// the run fails with its own status and one line saying why, and leaves nothing to continue.
TEST(FetchToolPages, AnErrorPageInPlaceOfTheSongFailsAndLeavesNothing)
{
    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ASSERT_TRUE(site.setFaults(R"({"html_page": {}, "size": {"bytes": 3000000}})"));
    TempDir dir;
    const std::string folder = dir / "songs";
    std::filesystem::create_directory(folder);
    const std::string url = site.baseUrl() + "/2016/jy/ok1/XII/lost.m4a";
    const ToolRun run = runFetch(dir, url + " " + folder + "/lost.m4a");
    EXPECT_EQ(run.status, 10);
    EXPECT_EQ(linesOf(run.err),
              std::vector<std::string>{"tunebasket-fetch: the server sent a web page, not a song file: " + url});
    EXPECT_TRUE(folderEntries(folder).empty());
}

// One line of NginxServer::exchangeLog().
struct Exchange {
    long long connection = 0;
    int onConnection = 0;  // 1 for the connection's first request
    std::string range;     // the Range header, "-" for none
    int status = 0;
};

std::vector<Exchange> exchangesOf(const std::string& log)
{
    std::vector<Exchange> exchanges;
    for (const std::string& line : linesOf(log)) {
        std::istringstream in(line);
        Exchange exchange;
        in >> exchange.connection >> exchange.onConnection >> std::quoted(exchange.range) >> exchange.status;
        exchanges.push_back(exchange);
    }
    return exchanges;
}

// Ranges go out as "bytes=A-B" over connections kept open from one range to the next, and a
// file under 2 MiB goes over one connection, as nginx's log of its TCP connections shows.
// The large file's first answer (the one without a range) comes slowly, so that connections
// done with their own parts take over halves of its part: each takeover is one more range,
// asked over a connection that has already carried one.
TEST(FetchToolConnections, RangesAreBoundedAndGoOverKeptConnectionsAndASmallFileGoesOverOne)
{
    const NginxServer nginx({false, "location /slow { if ($http_range = \"\") { set $limit_rate 65536; } }"});
    ASSERT_TRUE(nginx.started());
    struct Case {
        const char* name;
        std::size_t size;
        bool oneConnection;
    };
    const Case cases[] = {
        {"slow-large.m4a", 8 << 20, false},
        {"small.m4a", (2 << 20) - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string content = randomBytes(c.size);
        const std::size_t logged = nginx.exchangeLog().size();
        const ToolRun run = runFetch(dir, nginx.serve(c.name, content) + " " + (dir / "song.m4a"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(holdsExactly(dir / "song.m4a", content));

        const std::vector<Exchange> exchanges = exchangesOf(nginx.exchangeLog().substr(logged));
        ASSERT_FALSE(exchanges.empty());
        std::set<long long> connections;
        bool rangeOverAKeptConnection = false;
        for (const Exchange& exchange : exchanges) {
            connections.insert(exchange.connection);
            if (exchange.range == "-")
                continue;
            unsigned long long from = 0;
            unsigned long long to = 0;
            char tail = 0;
            EXPECT_EQ(std::sscanf(exchange.range.c_str(), "bytes=%llu-%llu%c", &from, &to, &tail), 2) << exchange.range;
            EXPECT_LE(from, to) << exchange.range;
            EXPECT_LT(to, c.size) << exchange.range;
            rangeOverAKeptConnection = rangeOverAKeptConnection || exchange.onConnection > 1;
        }
        if (c.oneConnection) {
            EXPECT_EQ(connections.size(), 1u);
        } else {
            EXPECT_GT(connections.size(), 1u);
            EXPECT_TRUE(rangeOverAKeptConnection) << nginx.exchangeLog();
        }
    }
}

TEST_F(FetchTool, FailsWithOneLineSayingWhy)
{
    const ToolRun missing = runFetch(dir, nginx.baseUrl() + "/missing.m4a " + (dir / "m.m4a"));
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(linesOf(missing.err).size(), 1u);
    EXPECT_NE(missing.err.find("error"), std::string::npos) << missing.err;
    EXPECT_FALSE(fileExists(dir / "m.m4a"));

    // A host that refuses the first connection ends the run at once (no retries).
    const RefusingPort refusing;
    const ToolRun refused = runFetch(dir, refusing.url("/r.m4a") + " " + (dir / "r.m4a"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("could not be reached"), std::string::npos) << refused.err;
    EXPECT_FALSE(fileExists(dir / "r.m4a"));

    EXPECT_NE(runFetch(dir, "notanaddress " + (dir / "x")).status, 0);
    EXPECT_EQ(runFetch(dir, "--retries=many http://127.0.0.1/x " + (dir / "x")).status, 64);
    const ToolRun usage = runFetch(dir, "-n");
    EXPECT_NE(usage.status, 0);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace tb::downloads::test

namespace tb::downloads::test {
namespace {

// Every entry of a folder with its bytes: what "touch nothing" is checked against.
std::vector<std::pair<std::string, std::string>> folderContents(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> contents;
    for (const auto& name : folderEntries(folder))
        contents.emplace_back(name, readFile(folder + "/" + name));
    return contents;
}

class FetchContinueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = std::make_unique<NginxServer>(NginxServer::Options{false, "limit_rate 200k;"}); }
    static void TearDownTestSuite() { s_nginx.reset(); }
    void SetUp() override { ASSERT_TRUE(s_nginx->started()); }

    inline static std::unique_ptr<NginxServer> s_nginx;
    TempDir m_dir;
};

// A kill at any moment leaves a record that claims only bytes the file holds; a signal the
// tool catches also reports where it stopped. Either way -c ends with the exact file, and the
// server sends little more than the file's size in all.
TEST_F(FetchContinueTest, StoppedRunContinuesByteExactWithLittleSentTwice)
{
    struct Case {
        int signal;
        int exitStatus;  // -1: killed, no exit status
    };
    for (const Case c : {Case{SIGKILL, -1}, Case{SIGINT, 130}}) {
        SCOPED_TRACE(c.signal);
        TempDir out;
        const std::string name = "song" + std::to_string(c.signal) + ".m4a";
        const std::string content = randomBytes(4 << 20);
        const std::string url = s_nginx->serve(name, content);
        const std::string path = out / name;
        const std::int64_t sentBefore = bodyBytesSent(s_nginx->accessLog());

        ToolProcess first(m_dir, {url, path});
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(waitForRecordedBytes(url, path, content.size() * 3 / 10));
        first.signal(c.signal);
        const int status = first.finish();
        if (c.exitStatus < 0) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
            const PartialDownload kept = findPartialDownload(url, path);
            EXPECT_NE(first.err().find("stopped at " + std::to_string(kept.doneBytes) + " of " + std::to_string(content.size())
                                       + " bytes ("
                                       + std::to_string(kept.doneBytes * 100 / static_cast<std::int64_t>(content.size())) + "%)"),
                      std::string::npos)
                << first.err();
        }
        ASSERT_TRUE(canContinueDownload(url, path));

        // Without -c the kept download is refused and left exactly as it is.
        const auto before = folderContents(out.path());
        const ToolRun refused = runFetch(m_dir, url + " " + path);
        EXPECT_EQ(refused.status, 73);
        EXPECT_EQ(linesOf(refused.err).size(), 1u);
        EXPECT_NE(refused.err.find("add -c to continue"), std::string::npos) << refused.err;
        EXPECT_TRUE(folderContents(out.path()) == before) << "the kept files were touched";

        const ToolRun continued = runFetch(m_dir, "-c " + url + " " + path);
        EXPECT_EQ(continued.status, 0) << continued.err;
        EXPECT_NE(continued.err.find("ETag unchanged"), std::string::npos) << continued.err;
        EXPECT_TRUE(holdsExactly(path, content));
        EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{name});
        const std::int64_t sent = bodyBytesSent(s_nginx->accessLog()) - sentBefore;
        RecordProperty("sent_per_mille_" + std::to_string(c.signal),
                       std::to_string(sent * 1000 / static_cast<std::int64_t>(content.size())));
        EXPECT_LE(sent, static_cast<std::int64_t>(content.size()) * 13 / 10);
    }
}

TEST_F(FetchContinueTest, SigtermStopsKeepingPartialAndRecord)
{
    const std::string content = randomBytes(4 << 20);
    const std::string url = s_nginx->serve("term.m4a", content);
    const std::string path = m_dir / "term.m4a";
    ToolProcess run(m_dir, {"-n", "3", url, path});
    ASSERT_TRUE(waitForRecordedBytes(url, path, 1));
    run.signal(SIGTERM);
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_NE(run.err().find("stopped at "), std::string::npos) << run.err();
    EXPECT_TRUE(canContinueDownload(url, path));
    EXPECT_TRUE(fileExists(path + ".tbrecord"));
}

TEST_F(FetchContinueTest, FileReplacedOnTheServerIsFetchedAnewAndSaid)
{
    const std::string before = randomBytes(4 << 20);
    const std::string url = s_nginx->serve("replaced.m4a", before);
    const std::string path = m_dir / "replaced.m4a";
    ToolProcess first(m_dir, {url, path});
    ASSERT_TRUE(waitForRecordedBytes(url, path, 1));
    first.signal(SIGINT);
    first.finish();
    const std::string after = randomBytes((1 << 20) + 1);  // smaller: its last part is quick
    s_nginx->serve("replaced.m4a", after);
    s_nginx->shiftModifiedTime("replaced.m4a", std::chrono::seconds(100));

    const ToolRun continued = runFetch(m_dir, "-c " + url + " " + path);
    EXPECT_EQ(continued.status, 0) << continued.err;
    EXPECT_NE(continued.err.find("changed"), std::string::npos) << continued.err;
    EXPECT_NE(continued.err.find("starting over from byte 0"), std::string::npos) << continued.err;
    EXPECT_TRUE(holdsExactly(path, after));
}

// Records it cannot use: without -c a refusal that touches nothing; with -c a fresh start
// said on stderr, or for another address's record a refusal. Never a crash or a wrong file.
TEST_F(FetchContinueTest, UnusableRecordsGetAClearMessageOrAFreshStart)
{
    const std::string content = randomBytes(300000);
    const std::string url = s_nginx->serve("odd.m4a", content);
    TempDir out;
    const std::string path = out / "odd.m4a";
    const std::string partial = out / "odd.m4a.a1b2c3.part";
    ControlRecord record{url, "odd.m4a.a1b2c3.part", static_cast<std::int64_t>(content.size()), {}, {}};
    record.complete.add(0, 150000);
    const std::string sealed = encodeRecord(record);
    std::string flipped = sealed;
    flipped[sealed.size() / 2] = static_cast<char>(flipped[sealed.size() / 2] ^ 0x08);
    ControlRecord other = record;
    other.url = url + "?another";
    struct Case {
        std::string what;
        std::string bytes;
        int withContinue;  // exit status with -c
    };
    std::vector<Case> cases = {{"empty", "", 0}, {"bit flip", flipped, 0}, {"another address", encodeRecord(other), 73}};
    for (std::size_t length : {std::size_t{4}, std::size_t{17}, sealed.size() - 1})
        cases.push_back({"truncated to " + std::to_string(length), sealed.substr(0, length), 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path + ".tbrecord", c.bytes);
        writeFile(partial, std::string(content.size(), 'x'));
        const auto before = folderContents(out.path());
        const ToolRun refused = runFetch(m_dir, url + " " + path);
        EXPECT_EQ(refused.status, 73);
        EXPECT_EQ(linesOf(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(path + ".tbrecord"), std::string::npos) << refused.err;
        EXPECT_TRUE(folderContents(out.path()) == before) << "the kept files were touched";

        const ToolRun continued = runFetch(m_dir, "-c " + url + " " + path);
        EXPECT_EQ(continued.status, c.withContinue) << continued.err;
        if (c.withContinue == 0) {
            EXPECT_NE(continued.err.find("starting over from byte 0"), std::string::npos) << continued.err;
            EXPECT_TRUE(holdsExactly(path, content));
            // The old partial file went with the unusable record, though it does not name it.
            EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{"odd.m4a"});
        } else {
            EXPECT_NE(continued.err.find("another address"), std::string::npos) << continued.err;
            EXPECT_TRUE(folderContents(out.path()) == before) << "the kept files were touched";
        }
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".tbrecord");
        std::filesystem::remove(partial);
    }
}

TEST(FetchToolHelp, HelpNamesEveryOptionAndVersionItsNumber)
{
    TempDir dir;
    const ToolRun help = runFetch(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tunebasket-fetch [OPTION]... URL LOCAL_PATH\n", 0), 0u) << help.out;
    for (const char* option : {"-c, --continue", "-n, --connections=N", "--limit=BYTES", "--limit-rate=RATE", "--retries=N",
                               "-i, --input-file=LIST", "-j, --jobs=N", "--events", "-h, --help", "-V, --version",
                               "Exit status:", "\n  12    the file name", "\n  13    another line", "130", "143", "Examples:"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");
    const ToolRun version = runFetch(dir, "-V");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tunebasket-fetch (Tunebasket) ", 0), 0u) << version.out;
    const ToolRun unknown = runFetch(dir, "--no-such-option http://127.0.0.1/x " + (dir / "x"));
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("--help"), std::string::npos);
}

}  // namespace
}  // namespace tb::downloads::test
