// tunebasket-fetch against nginx: exit status, the event lines and the one-line reason.

#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace tb::downloads::test {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runFetch(const TempDir& dir, const std::string& arguments)
{
    const std::string command = std::string("'") + TUNEBASKET_FETCH_TOOL + "' " + arguments + " >'" + (dir / "out.txt") +
                                "' 2>'" + (dir / "err.txt") + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(FetchTool, SavesTheWholeFileAndPrintsTheEvents)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.started());
    TempDir dir;
    const std::string content = randomBytes(700000);
    const std::string url = nginx.serve("tool.m4a", content);
    const ToolRun run = runFetch(dir, "-n 4 --events " + url + " " + (dir / "tool.m4a"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "tool.m4a"), content);
    const auto lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "event 5 1 0 0");
    EXPECT_EQ(lines.back().rfind("event 4 ", 0), 0u);
    EXPECT_EQ(lines.back().substr(lines.back().size() - 9), " 700000 0");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(lines.size()));
    EXPECT_EQ(run.err, "");
}

TEST(FetchTool, FailsWithOneLineSayingWhy)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.started());
    TempDir dir;
    const ToolRun missing = runFetch(dir, nginx.baseUrl() + "/missing.m4a " + (dir / "m.m4a"));
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(linesOf(missing.err).size(), 1u);
    EXPECT_NE(missing.err.find("error"), std::string::npos) << missing.err;
    EXPECT_FALSE(fileExists(dir / "m.m4a"));

    EXPECT_NE(runFetch(dir, "notanaddress " + (dir / "x")).status, 0);
    const ToolRun usage = runFetch(dir, "-n");
    EXPECT_NE(usage.status, 0);
    EXPECT_NE(usage.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace tb::downloads::test
