// Continuing a download through the engine's own interface (TaskParam::continuePartial), as
// the queue does after a restart: nginx with a per-connection rate limit as the file server,
// the fixture site as a server without ETag or Last-Modified.

#include "downloads/engine/control_record.h"
#include "downloads/engine/http_transfer.h"
#include "downloads/engine/local_file.h"
#include "engine_test_support.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <memory>

namespace tb::downloads::test {
namespace {

using tb::test_support::FixtureSite;
using namespace std::chrono_literals;

// Path on the fixture site; fixtureFileBytes builds the expected content from this path plus the
// song name.
constexpr char kSongPath[] = "/2016/jy/ok1/XII/";

// One nginx and one fixture site serve the whole suite, and each test gets a fresh TempDir;
// continueToEnd fills m_lastOutcome and m_lastCodes for the test to check afterwards.
class ContinueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The per-connection rate limit slows nginx down, so stopMidway can stop a task while its
        // file is still only partly fetched.
        s_nginx = std::make_unique<NginxServer>(NginxServer::Options{false, "limit_rate 256k;"});
        s_site = std::make_unique<FixtureSite>();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        s_site.reset();
    }
    void SetUp() override
    {
        // ASSERT here ends the test when a server did not start, instead of letting it run against
        // nothing.
        ASSERT_TRUE(s_nginx->started());
        ASSERT_TRUE(s_site->started());
        // The site outlives each test, so settings and logged requests from an earlier test would
        // otherwise leak into this one.
        s_site->clearFaults();
        s_site->clearLog();
    }

    // windowSettings with continuePartial set, so the task looks for a control record beside path
    // instead of starting fresh.
    static TaskParam continuing(const std::string& url, const std::string& path, EventCallback callback)
    {
        TaskParam settings = windowSettings(url, path, std::move(callback));
        settings.continuePartial = true;
        return settings;
    }

    // Starts a continuing task and destroys its object once the record claims `atLeast`
    // bytes; returns what the record claims after the stop.
    std::int64_t stopMidway(const std::string& url, const std::string& path, std::int64_t atLeast)
    {
        EventRecorder events;
        auto download = std::make_unique<Download>();
        EXPECT_TRUE(download->addTask(continuing(url, path, events.callback())));
        // Waits on what the record claims, not on what has arrived, because only recorded bytes
        // survive the stop.
        EXPECT_TRUE(waitForRecordedBytes(url, path, atLeast));
        // Destroying the Download object is what stops the task; the end event must then report
        // kOutcomeStopped.
        download.reset();
        EXPECT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.last().third, kOutcomeStopped);
        const PartialDownload partial = findPartialDownload(url, path);
        EXPECT_EQ(partial.state, PartialState::Continuable);
        EXPECT_EQ(events.last().second, partial.doneBytes);  // event 4 tells what the record keeps
        return partial.doneBytes;
    }

    // Runs a continuing task to its end; returns its event 19 (code 0 when none came).
    EventArgs continueToEnd(const std::string& url, const std::string& path)
    {
        EventRecorder events;
        Download download;
        // Shortens the wait between retries, so a retrying run stays within the 60 s wait below.
        download.setRetryWait(20);
        EXPECT_TRUE(download.addTask(continuing(url, path, events.callback())));
        EXPECT_TRUE(events.waitForEnd(60s));
        // The outcome and the event codes are kept in members so the test can check them after the
        // return.
        m_lastOutcome = static_cast<int>(events.last().third);
        m_lastCodes = events.codes();
        // Takes the first event 19; when none came, the value-initialized EventArgs below carries
        // code 0.
        for (const auto& event : events.events()) {
            if (event.code == kEventPartialChecked)
                return event;
        }
        return {};
    }

    inline static std::unique_ptr<NginxServer> s_nginx;
    inline static std::unique_ptr<FixtureSite> s_site;
    TempDir m_dir;
    int m_lastOutcome = -1;
    std::vector<int> m_lastCodes;
};

TEST_F(ContinueTest, StoppedTaskContinuesFromItsRecordByteExact)
{
    // 3 MiB of random bytes, so a wrongly spliced or shifted part shows up as mismatched content.
    const std::string content = randomBytes(3 << 20);
    const std::string url = s_nginx->serve("kept.m4a", content);
    const std::string path = m_dir / "kept.m4a";
    const std::int64_t sentBefore = bodyBytesSent(s_nginx->accessLog());
    const std::int64_t kept = stopMidway(url, path, content.size() / 4);
    EXPECT_EQ(folderEntries(m_dir.path()).size(), 2u);  // the partial file and its record
    // What a run killed while it saved its record leaves: the record's temporary.
    writeFile(path + ".tbrecord.x7k2q9", "half a record");
    // The record's temporary is not taken for the record, and the URL must match exactly, so
    // adding "?other" finds nothing to continue.
    EXPECT_TRUE(canContinueDownload(url, path));
    EXPECT_FALSE(canContinueDownload(url + "?other", path));

    const EventArgs checked = continueToEnd(url, path);
    EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
    EXPECT_TRUE(holdsExactly(path, content));
    // first is the byte count kept from before the stop, second is the file's full size.
    EXPECT_EQ(checked.third, kContinuedSameFile) << checked.text;
    EXPECT_EQ(checked.first, kept);
    EXPECT_EQ(checked.second, static_cast<std::int64_t>(content.size()));
    EXPECT_NE(checked.text.find("ETag unchanged"), std::string::npos) << checked.text;
    ASSERT_GE(m_lastCodes.size(), 4u);
    // The first four event codes must come in this order, with 19, the partial check, second.
    EXPECT_EQ(std::vector<int>(m_lastCodes.begin(), m_lastCodes.begin() + 4), (std::vector<int>{5, 19, 6, 3}));
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"kept.m4a"});  // the record is gone
    // Both runs together may send at most 1.3 times the file; for 3145728 bytes that is 4089446. A
    // restart from byte 0 would exceed that bound.
    EXPECT_LE(bodyBytesSent(s_nginx->accessLog()) - sentBefore, static_cast<std::int64_t>(content.size()) * 13 / 10);
}

TEST_F(ContinueTest, FileChangedOnTheServerStartsOverFromByteZero)
{
    const std::string before = randomBytes(1 << 20);
    const std::string url = s_nginx->serve("changed.m4a", before);
    const std::string path = m_dir / "changed.m4a";
    stopMidway(url, path, 100000);
    // Same size, another time stamp: only the ETag tells the versions apart.
    std::string after = before;
    // Flipping the first and last byte keeps the size the same but changes the content.
    after[0] = static_cast<char>(after[0] ^ 0x55);
    after[after.size() - 1] = static_cast<char>(after[after.size() - 1] ^ 0x55);
    s_nginx->serve("changed.m4a", after);
    // Sets the served file's modified time forward by 100 s after its new content is in place.
    s_nginx->shiftModifiedTime("changed.m4a", std::chrono::seconds(100));

    const EventArgs checked = continueToEnd(url, path);
    EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
    EXPECT_TRUE(holdsExactly(path, after));
    EXPECT_EQ(checked.third, kStartedOverChanged);
    // Nothing from the first run is kept.
    EXPECT_EQ(checked.first, 0);
    EXPECT_NE(checked.text.find("whole file"), std::string::npos) << checked.text;  // the 200 answer to If-Range
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"changed.m4a"});
}

// The file changed on the server to another of the same size. A server that ignores If-Range
// answers the continued range with 206 and bytes of the new version; only its validators show
// the change, and the download starts over from byte 0. One that honours If-Range sends the
// whole new file.
TEST_F(ContinueTest, ChangedFileOfTheSameSizeStartsOverWhateverTheAnswer)
{
    // Matches the "bytes": 1000000 size given to the site in every setting string below.
    constexpr std::size_t kSize = 1000000;
    const std::string firstDate = R"("last_modified": "Mon, 01 Jan 2024 08:00:00 GMT")";
    struct Case {
        const char* name;
        std::string before;  // the validators fault's parameters while the first part came
        std::string after;
        const char* sentIfRange;
        const char* reason;
    };
    // The first two cases set ignore_if_range, so the site answers the range with 206 and new
    // bytes; the third honours If-Range and answers 200 with the whole file.
    const std::vector<Case> cases = {
        {"etag.m4a", R"("etag": "\"v1\"", )" + firstDate, R"("etag": "\"v2\"", "ignore_if_range": true, )" + firstDate,
         "If-Range: \"v1\"", "another ETag"},
        {"dated.m4a", firstDate, R"("last_modified": "Tue, 02 Jan 2024 08:00:00 GMT", "ignore_if_range": true)",
         "If-Range: Mon, 01 Jan 2024 08:00:00 GMT", "another Last-Modified"},
        {"honoured.m4a", R"("etag": "\"v1\"")", R"("etag": "\"v2\"")", "If-Range: \"v1\"", "whole file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = s_site->baseUrl() + kSongPath + c.name;
        const std::string path = m_dir / c.name;
        // The trickle setting slows the site so stopMidway can stop after 40000 bytes.
        ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 1000000}, "trickle": {"bytes": 2000, "ms": 20}, "validators": {)"
                                      + c.before + "}}"));
        stopMidway(url, path, 40000);
        // Version 2 comes without trickle, so the continued run finishes quickly.
        ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 1000000}, "validators": {"version": 2, )" + c.after + "}}"));
        // From here on, loggedRequests holds only the continued run's requests.
        s_site->clearLog();

        const EventArgs checked = continueToEnd(url, path);
        EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
        // Version 2's byte i is version 1's byte i + 1.
        EXPECT_TRUE(holdsExactly(path, fixtureFileBytes(std::string(kSongPath) + c.name, kSize + 1).substr(1)));
        EXPECT_EQ(checked.third, kStartedOverChanged) << checked.text;
        EXPECT_EQ(checked.first, 0);
        EXPECT_NE(checked.text.find(c.reason), std::string::npos) << checked.text;
        const std::vector<std::string> requests = s_site->loggedRequests();
        ASSERT_FALSE(requests.empty());
        // The first request must carry the validator recorded in the first run as a whole header
        // line, enclosed in CRLFs.
        EXPECT_NE(requests.front().find("\r\n" + std::string(c.sentIfRange) + "\r\n"), std::string::npos) << requests.front();
        EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{c.name});
        // Removes the final file so the next case starts from an empty folder for the
        // folderEntries check.
        std::filesystem::remove(path);
    }
}

TEST_F(ContinueTest, WithoutValidatorsOnlyTheSizeDecidesAndSaysSo)
{
    // No validators setting, so the record can hold neither an ETag nor a Last-Modified.
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 1000000}, "trickle": {"bytes": 2000, "ms": 20}})"));
    const std::string url = s_site->baseUrl() + kSongPath + "plain.m4a";
    const std::string path = m_dir / "plain.m4a";
    stopMidway(url, path, 40000);
    s_site->clearFaults();
    ASSERT_TRUE(s_site->setFaults(R"({"size": {"bytes": 1000000}})"));
    s_site->clearLog();

    const EventArgs checked = continueToEnd(url, path);
    EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
    EXPECT_TRUE(holdsExactly(path, fixtureFileBytes(std::string(kSongPath) + "plain.m4a", 1000000)));
    EXPECT_EQ(checked.third, kContinuedSizeOnly);
    EXPECT_NE(checked.text.find("weak check"), std::string::npos) << checked.text;
    // Each request, the first and any retries, must ask for a range and must not carry If-Range.
    for (const auto& request : s_site->loggedRequests()) {
        EXPECT_NE(request.find("\r\nRange: bytes="), std::string::npos);
        EXPECT_EQ(request.find("If-Range"), std::string::npos);  // nothing to send it with
    }
}

TEST_F(ContinueTest, UnusableRecordsStartOverAndNeverSplice)
{
    const std::string content = randomBytes(150000);
    const std::string url = s_nginx->serve("fresh.m4a", content);
    const std::string path = m_dir / "fresh.m4a";
    // Fields in order: URL, partial file name, total size, no validators, no complete ranges.
    const ControlRecord valid{url, "fresh.m4a.abc123.part", static_cast<std::int64_t>(content.size()), {}, {}};
    struct Case {
        const char* what;
        std::string record;
        bool partialThere;
    };
    ControlRecord other = valid;
    other.url = url + "?another";
    ControlRecord halfDone = valid;
    // This record claims the first 75000 bytes as done.
    halfDone.complete.add(0, 75000);
    // A truncated record cannot be decoded, a record for another URL does not match, and a record
    // whose partial file is gone has nothing to continue from.
    const std::vector<Case> cases = {
        {"truncated", encodeRecord(halfDone).substr(0, 30), true},
        {"for another address", encodeRecord(other), true},
        {"partial file gone", encodeRecord(halfDone), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine looks for the record under the final path plus ".tbrecord".
        writeFile(path + ".tbrecord", c.record);
        if (c.partialThere)
            writeFile(m_dir / "fresh.m4a.abc123.part", std::string(content.size(), 'x'));  // never to be kept
        // Checked before the run: no case may be seen as continuable.
        EXPECT_NE(findPartialDownload(url, path).state, PartialState::Continuable);
        const EventArgs checked = continueToEnd(url, path);
        EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
        EXPECT_EQ(checked.third, kStartedOverUnusable);
        EXPECT_NE(checked.text.find("starting over from byte 0"), std::string::npos) << checked.text;
        EXPECT_TRUE(holdsExactly(path, content));
        // The old partial file goes with its record, also when the record no longer says its name.
        EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"fresh.m4a"});
        std::filesystem::remove(path);
        // Clears the stray partial, if any, so the next case starts from an empty folder.
        std::filesystem::remove(m_dir / "fresh.m4a.abc123.part");
    }
}

// A partial file that is another name of some file (a symbolic or a second hard link) is
// never written through: the download starts over in a file of its own, drops that name, and
// the other name's bytes stay as they were.
TEST_F(ContinueTest, PartialFileWithAnotherNameIsNeverWrittenThrough)
{
    const std::string content = randomBytes(100000);
    const std::string url = s_nginx->serve("linked.m4a", content);
    const std::string path = m_dir / "linked.m4a";
    const std::string partial = m_dir / "linked.m4a.ll11ll.part";
    const std::string other = m_dir / "other.bin";
    // The first 50000 bytes match both the record and the content, so only the link check can
    // refuse this partial file.
    const std::string otherBytes = content.substr(0, 50000) + std::string(50000, 'x');
    ControlRecord record{url, "linked.m4a.ll11ll.part", static_cast<std::int64_t>(content.size()), {}, {}};
    record.complete.add(0, 50000);
    // The same steps run for a hard link and for a symbolic link.
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        writeFile(other, otherBytes);
        if (hardLink)
            std::filesystem::create_hard_link(other, partial);
        else
            std::filesystem::create_symlink(other, partial);
        ASSERT_TRUE(writeRecordFile(path + ".tbrecord", record));
        // openExistingPartialFile refuses a partial file that is a link.
        EXPECT_FALSE(openExistingPartialFile(partial, record.total));
        EXPECT_EQ(findPartialDownload(url, path).state, PartialState::Unusable);

        const EventArgs checked = continueToEnd(url, path);
        EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
        EXPECT_EQ(checked.third, kStartedOverUnusable);
        EXPECT_NE(checked.text.find("link"), std::string::npos) << checked.text;
        EXPECT_TRUE(holdsExactly(path, content));
        // The other name's bytes stay exactly as written, proving the download never wrote through
        // the link.
        EXPECT_TRUE(holdsExactly(other, otherBytes));
        // The link name is gone and the file it named remains.
        EXPECT_EQ(folderEntries(m_dir.path()), (std::vector<std::string>{"linked.m4a", "other.bin"}));
        std::filesystem::remove(path);
    }
}

TEST_F(ContinueTest, CompleteButUnplacedFileAsksForOneByte)
{
    const std::string content = randomBytes(100000);
    const std::string url = s_nginx->serve("done.m4a", content);
    const std::string path = m_dir / "done.m4a";
    ControlRecord record{url, "done.m4a.zz99zz.part", static_cast<std::int64_t>(content.size()), {}, {}};
    // Every byte is marked complete, yet the final file was never put in place.
    record.complete.add(0, record.total);
    writeFile(m_dir / "done.m4a.zz99zz.part", content);
    ASSERT_TRUE(writeRecordFile(path + ".tbrecord", record));
    const std::int64_t sentBefore = bodyBytesSent(s_nginx->accessLog());

    const EventArgs checked = continueToEnd(url, path);
    EXPECT_EQ(m_lastOutcome, kOutcomeComplete);
    EXPECT_EQ(checked.third, kContinuedSizeOnly);  // a record without validators
    // Asks only for the last byte: with 100000 bytes, the kept count is 99999.
    EXPECT_EQ(checked.first, static_cast<std::int64_t>(content.size()) - 1);
    EXPECT_TRUE(holdsExactly(path, content));
    // Exactly one body byte is fetched to confirm the file before it is placed.
    EXPECT_EQ(bodyBytesSent(s_nginx->accessLog()) - sentBefore, 1);
}

TEST_F(ContinueTest, PartialFileHeldByAnotherDownloadIsLeftAlone)
{
    const std::string content = randomBytes(100000);
    const std::string url = s_nginx->serve("held.m4a", content);
    const std::string path = m_dir / "held.m4a";
    ControlRecord record{url, "held.m4a.hh11hh.part", static_cast<std::int64_t>(content.size()), {}, {}};
    record.complete.add(0, 50000);
    const std::string partial = m_dir / "held.m4a.hh11hh.part";
    writeFile(partial, content.substr(0, 50000) + std::string(50000, 'x'));
    ASSERT_TRUE(writeRecordFile(path + ".tbrecord", record));
    // An exclusive flock on the partial file, as another running download would hold it.
    const int other = ::open(partial.c_str(), O_RDWR);  // another run, holding it
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    EventRecorder events;
    std::string message;
    Download download;
    TaskParam settings = continuing(url, path, events.callback());
    // Captures the message text, which must name the lock as the reason.
    settings.messageCallback = [&](const std::string& text, int) { message = text; };
    ASSERT_TRUE(download.addTask(settings));
    ASSERT_TRUE(events.waitForEnd());
    ::close(other);
    EXPECT_EQ(events.last().third, kOutcomeFileError);
    EXPECT_NE(message.find("in use by another download"), std::string::npos) << message;
    // The record, the partial file and the missing final file show that the task changed nothing
    // on disk.
    EXPECT_EQ(readRecordFile(path + ".tbrecord").record, record);
    EXPECT_TRUE(holdsExactly(partial, content.substr(0, 50000) + std::string(50000, 'x')));
    EXPECT_FALSE(fileExists(path));
}

TEST_F(ContinueTest, RemovePartialDownloadDropsRecordAndPartialFile)
{
    const std::string content = randomBytes(2 << 20);
    const std::string url = s_nginx->serve("dropped.m4a", content);
    const std::string path = m_dir / "dropped.m4a";
    stopMidway(url, path, 100000);
    EXPECT_EQ(folderEntries(m_dir.path()).size(), 2u);
    writeFile(path + ".tbrecord.x7k2q9", "half a record");
    // Removes the record, the partial file and the record's temporary, so the folder ends empty.
    EXPECT_TRUE(removePartialDownload(path));
    EXPECT_TRUE(folderEntries(m_dir.path()).empty());
    EXPECT_EQ(findPartialDownload(url, path).state, PartialState::None);
}

TEST(ContinueRequest, IfRangeFollowsTheRangeLineOnlyWithARange)
{
    TransferRequest request;
    request.hostPort = "h";
    request.referer = "http://h/";
    request.ifRange = "\"abc\"";
    request.rangeFrom = 5;
    const auto lines = requestHeaderLines(request);
    // An open-ended range from byte 5.
    const auto range = std::find(lines.begin(), lines.end(), "Range: bytes=5-");
    ASSERT_NE(range, lines.end());
    ASSERT_NE(range + 1, lines.end());
    EXPECT_EQ(*(range + 1), "If-Range: \"abc\"");
    // ifRange stays set, yet without a range no If-Range line may be sent.
    request.rangeFrom.reset();
    for (const auto& line : requestHeaderLines(request))
        EXPECT_EQ(line.find("If-Range"), std::string::npos);
}

}  // namespace
}  // namespace tb::downloads::test
