// tunebasket-fetch's file names against the fixture site: a name the server gives (its
// Content-Disposition or the address's last part) cleaned as the queue cleans names; a local
// name too long for the files kept beside it refused before any request; two lines of a list
// naming the same file.

#include "engine_test_support.h"
#include "fetch_tool_support.h"
#include "support/fixture_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tb::downloads::test {
namespace {

constexpr char kSongPath[] = "/2016/jy/ok1/XII/";
constexpr char kSmallFile[] = R"("size": {"bytes": 2000})";

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

class FetchNames : public SharedSiteTest {
protected:
    std::string songUrl(const std::string& tail) const { return s_site->baseUrl() + kSongPath + tail; }

    // The song's bytes as the site serves them under the current faults; the log cleared after.
    std::string served(const std::string& tail) const
    {
        const std::string body = test_support::httpRequest(s_site->port(), "GET", kSongPath + tail).body;
        s_site->clearLog();
        return body;
    }

    // Requests the site received for this address's last part since the log was cleared.
    std::size_t requestsFor(const std::string& tail) const
    {
        const auto requests = s_site->loggedRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const std::string& request) {
            return request.rfind("GET " + std::string(kSongPath) + tail + " ", 0) == 0;
        });
    }
};

// The files a run left in its folder, without the list and the run's own output.
std::vector<std::string> savedFiles(const TempDir& dir)
{
    std::vector<std::string> saved;
    for (const auto& name : folderEntries(dir.path()))
        if (name != "list.txt" && name != "out.txt" && name != "err.txt")
            saved.push_back(name);
    return saved;
}

// A list line without LOCAL_PATH saves under the server's name: leading dots and "-" go (a
// hidden file, an option to the next tool), control and escape characters go, "/" and the
// characters drawn like it become "_", white space runs become one space, and a name too long
// for the partial file and control record beside it is cut, keeping its extension.
TEST_F(FetchNames, ServerNamesAreCleanedAsTheQueueCleansNames)
{
    struct Case {
        std::string disposition;  // JSON text of the Content-Disposition value; empty: none
        std::string tail;         // the address's last part
        std::string saved;
    };
    const std::string longChinese = repeated("长", 1000);
    const Case cases[] = {
        {R"(attachment; filename=\".hidden.m4a\")", "named.m4a", "hidden.m4a"},
        {R"(attachment; filename=\"-rf\")", "named.m4a", "rf"},
        {R"(attachment; filename=\"--help.m4a\")", "named.m4a", "help.m4a"},
        {R"(attachment; filename=\" . - x.m4a \")", "named.m4a", "x.m4a"},
        {R"(attachment; filename=\"\u001b[31mred\u001b[0m.m4a\")", "named.m4a", "[31mred[0m.m4a"},
        {R"(attachment; filename=\"a\u009b2Jb.m4a\")", "named.m4a", "a2Jb.m4a"},
        {R"(attachment; filename=\"..\")", "named.m4a", "download"},
        {R"(attachment; filename=\"a\u2215b\uff0fc.m4a\")", "named.m4a", "a_b_c.m4a"},
        {R"(attachment; filename=\"a\u3000\u3000b.m4a\")", "named.m4a", "a b.m4a"},
        // 3 bytes a character: 77 of them and ".m4a" are the 235 bytes a server's name may take.
        {R"(attachment; filename=\")" + longChinese + R"(.m4a\")", "named.m4a", repeated("长", 77) + ".m4a"},
        {"", "%2E%2E", "download"},
        {"", "-rf", "rf"},
        {"", ".hidden", "hidden"},
        {"", "%1B%5B31m.m4a", "[31m.m4a"},
        {"", "%E2%81%84etc%E2%81%84passwd", "_etc_passwd"},
        {"", "a%0A%0Db.m4a", "a b.m4a"},
        {"", "%E6%AD%8C.m4a", "歌.m4a"},
        {"", repeated("a", 300) + ".m4a", repeated("a", 231) + ".m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.disposition + " " + c.tail).substr(0, 80));
        std::string faults = std::string("{") + kSmallFile;
        if (!c.disposition.empty())
            faults += R"(, "disposition": {"value": ")" + c.disposition + "\"}";
        ASSERT_TRUE(s_site->setFaults(faults + "}"));
        const std::string song = served(c.tail);
        ASSERT_EQ(song.size(), 2000u);
        TempDir dir;
        writeFile(dir / "list.txt", songUrl(c.tail) + "\n");
        const ToolRun run = runFetch(dir, "-i list.txt");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(savedFiles(dir), std::vector<std::string>{c.saved});
        EXPECT_TRUE(holdsExactly(dir / c.saved, song));
    }
}

// The partial file "<name>.XXXXXX.part" and the control record's temporary
// "<name>.tbrecord.XXXXXX" add up to 16 bytes to the name, and a file system's names end at
// 255 bytes: a LOCAL_PATH whose name is longer than 239 bytes (UTF-8, as the file system
// counts them) is refused with its own status before anything is asked of the server, with
// or without -c, and never taken for the leftovers of an earlier run.
TEST_F(FetchNames, ALocalNameTooLongForItsSideFilesIsRefusedBeforeAnyRequest)
{
    ASSERT_TRUE(s_site->setFaults(std::string("{") + kSmallFile + "}"));
    const std::string song = served("long.m4a");
    const std::string url = songUrl("long.m4a");
    struct Case {
        const char* what;
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"239 bytes", repeated("a", 235) + ".m4a", false},
        {"240 bytes", repeated("a", 236) + ".m4a", true},
        {"80 Chinese characters: 240 bytes in UTF-8, 160 in GBK", repeated("歌", 80), true},
        {"255 bytes", repeated("b", 255), true},
    };
    for (const Case& c : cases) {
        for (const char* options : {"", "-c "}) {
            SCOPED_TRACE(std::string(c.what) + " " + options);
            TempDir dir;
            s_site->clearLog();
            // Relative, so that the whole path stays within the engine's 259 bytes.
            const ToolRun run = runFetch(dir, options + url + " '" + c.name + "'");
            if (!c.refused) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(holdsExactly(dir / c.name, song));
                continue;
            }
            EXPECT_EQ(run.status, 12) << run.err;
            EXPECT_EQ(s_site->loggedRequests().size(), 0u);
            EXPECT_EQ(savedFiles(dir), std::vector<std::string>{});
            EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find("239 bytes"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("earlier run"), std::string::npos) << run.err;
        }
    }

    // In a list the line is counted as failed and the others are fetched.
    TempDir dir;
    s_site->clearLog();
    writeFile(dir / "list.txt", url + " " + repeated("c", 250) + "\n" + url + " fits.m4a\n");
    const ToolRun run = runFetch(dir, "-i list.txt");
    EXPECT_EQ(run.status, 12) << run.err;
    EXPECT_EQ(savedFiles(dir), std::vector<std::string>{"fits.m4a"});
    EXPECT_EQ(s_site->loggedRequests().size(), 1u);
    const auto lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "tunebasket-fetch: 1 ok, 1 failed: line 1 (" + url + ")") << run.err;
}

// A line whose LOCAL_PATH names the file an earlier line names (the same path however it is
// written) is not fetched at all; a file the server names after one an earlier line of the
// run took is saved under a numbered name. Either way the summary says which line and why,
// and the run does not end with 0.
TEST_F(FetchNames, TwoLinesNamingTheSameFileAreReportedAndFailTheRun)
{
    ASSERT_TRUE(s_site->setFaults(std::string("{") + kSmallFile + "}"));
    const std::string first = served("a.m4a");
    const std::string serverNamed = served("out.m4a");
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        const std::string list = songUrl("a.m4a") + " out.m4a\n"                             //
                                 + songUrl("b.m4a") + " out.m4a\n"                           //
                                 + songUrl("c.m4a") + " " + (dir / "sub/../out.m4a") + "\n"  //
                                 + songUrl("out.m4a") + "\n";
        writeFile(dir / "list.txt", list);
        s_site->clearLog();
        const ToolRun run = runFetch(dir, "-j " + std::to_string(jobs) + " -i list.txt");
        EXPECT_EQ(run.status, 13) << run.err;
        EXPECT_EQ(requestsFor("b.m4a"), 0u);
        EXPECT_EQ(requestsFor("c.m4a"), 0u);
        EXPECT_EQ(savedFiles(dir), (std::vector<std::string>{"out(1).m4a", "out.m4a"}));
        const std::set<std::string> contents = {readFile(dir / "out.m4a"), readFile(dir / "out(1).m4a")};
        EXPECT_EQ(contents, (std::set<std::string>{first, serverNamed}));
        const auto lines = linesOf(run.err);
        ASSERT_FALSE(lines.empty());
        const std::string& summary = lines.back();
        EXPECT_EQ(summary.rfind("tunebasket-fetch: 1 ok, 2 failed, 1 saved under another name: ", 0), 0u) << run.err;
        EXPECT_NE(summary.find("line 2 (" + songUrl("b.m4a") + ") not fetched: line 1 names the same file"), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("line 3 (" + songUrl("c.m4a") + ") not fetched: line 1 names the same file"), std::string::npos)
            << summary;
        // One at a time the server-named line comes second; at once either may.
        const bool fourthNumbered = readFile(dir / "out(1).m4a") == serverNamed;
        if (jobs == 1) {
            EXPECT_TRUE(fourthNumbered);
        }
        const std::string numbered =
            fourthNumbered ? "line 4 (" + songUrl("out.m4a") + ") saved as ./out(1).m4a because line 1 took ./out.m4a"
                           : "line 1 (" + songUrl("a.m4a") + ") saved as out(1).m4a because line 4 took out.m4a";
        EXPECT_NE(summary.find(numbered), std::string::npos) << summary;
    }
}

}  // namespace
}  // namespace tb::downloads::test
