// The real program started more than once for one user, as child processes on the private X
// server of tests/support/with-xvfb.sh, each home folder a fresh one: one program runs, a
// later start brings its window forward and ends, and a crashed or hung copy never leaves the
// user with nothing.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program_process.h"
#include "support/private_home.h"
#include "support/process_counts.h"

namespace tb::shell {
namespace {

using namespace std::chrono_literals;
using test_support::becomesTrue;
using test_support::PrivateHome;

class OnePerUser : public ProgramWindowsTest {};

TEST_F(OnePerUser, OfTwoStartsAtOnceOneRunsWithOneWindowAndOneQueue)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const PrivateHome home;
        Program first(home.path());
        Program second(home.path());
        // The one that lost the lock hands over and ends; the other keeps running.
        std::optional<int> status;
        ASSERT_TRUE(becomesTrue([&] { return !first.running() || !second.running(); }, kHandOverPatience))
            << first.errors() << second.errors();
        Program& ended = first.running() ? second : first;
        Program& runner = first.running() ? first : second;
        EXPECT_EQ(ended.exitStatus(0ms), 0) << ended.errors();
        const xcb_window_t window = mainWindowOf(runner);
        std::vector<xcb_window_t> windows = m_display.shownWindowsOf(first.pid());
        for (const xcb_window_t other : m_display.shownWindowsOf(second.pid()))
            windows.push_back(other);
        EXPECT_EQ(windows, std::vector<xcb_window_t>{window});

        const std::vector<std::string> entries = entriesOf(dataFolder(home.path()));
        EXPECT_NE(std::find(entries.begin(), entries.end(), "queue.sqlite"), entries.end());
        for (const std::string& entry : entries)
            EXPECT_FALSE(entry.starts_with("queue.sqlite.corrupt-") || entry.starts_with("queue.sqlite.newer-")) << entry;

        // Closed as a user closes it, the program lets go of its lock on the way out.
        m_display.close(window);
        EXPECT_EQ(runner.exitStatus(kHandOverPatience), 0) << runner.errors();
        EXPECT_FALSE(std::filesystem::exists(dataFolder(home.path()) / "tunebasket.lock"));
    }
}

// The running program's window was minimised and another program's window lies above it:
// a second start shows it again on top, with the input focus, and ends.
TEST_F(OnePerUser, ASecondStartBringsTheRunningWindowForwardAndEnds)
{
    const PrivateHome otherHome;
    const PrivateHome home;
    Program running(home.path());
    const xcb_window_t window = mainWindowOf(running);
    Program other(otherHome.path());
    const xcb_window_t otherWindow = mainWindowOf(other);
    m_display.minimise(window);
    ASSERT_TRUE(becomesTrue([&] { return !m_display.shown(window) && m_display.focus() != window; }, 5s));

    Program second(home.path());
    EXPECT_EQ(second.exitStatus(kHandOverPatience), 0) << second.errors();
    EXPECT_TRUE(becomesTrue([&] { return m_display.shown(window) && m_display.focus() == window; }, kWindowPatience))
        << "focus on " << m_display.focus() << ", the window is " << window;
    EXPECT_EQ(m_display.shownWindows(), (std::vector<xcb_window_t>{otherWindow, window})) << "stacked bottom to top";
    EXPECT_TRUE(other.running());

    // At a normal end the lock file and the server's socket go with the program.
    const auto sockets = [&] {
        std::vector<std::string> names = entriesOf(home.path() + "/runtime");
        std::erase_if(names, [](const std::string& name) { return !name.ends_with(".socket"); });
        return names.size();
    };
    EXPECT_EQ(sockets(), 1u);
    m_display.close(window);
    EXPECT_EQ(running.exitStatus(kHandOverPatience), 0) << running.errors();
    EXPECT_FALSE(std::filesystem::exists(dataFolder(home.path()) / "tunebasket.lock"));
    EXPECT_EQ(sockets(), 0u);
}

// A program killed outright leaves its lock and socket behind; the next start runs and
// answers later starts itself.
TEST_F(OnePerUser, AKilledProgramNeverBlocksTheNextStart)
{
    const PrivateHome home;
    {
        Program killed(home.path());
        mainWindowOf(killed);
        killed.signal(SIGKILL);
        ASSERT_TRUE(becomesTrue([&] { return !killed.running(); }, 5s));
    }
    ASSERT_TRUE(std::filesystem::exists(dataFolder(home.path()) / "tunebasket.lock"));

    Program next(home.path());
    const xcb_window_t window = mainWindowOf(next);
    m_display.minimise(window);
    Program later(home.path());
    EXPECT_EQ(later.exitStatus(kHandOverPatience), 0) << later.errors();
    EXPECT_TRUE(becomesTrue([&] { return m_display.shown(window); }, kWindowPatience));
    EXPECT_TRUE(next.running());
}

// A copy that has taken the lock but not yet begun to answer, and ends before it ever does:
// the lock names a running program of another home, which then goes. The start keeps trying,
// and once the holder is gone it runs the program itself.
TEST_F(OnePerUser, AStartWaitsForACopyStillStartingAndRunsWhenItIsGone)
{
    const PrivateHome otherHome;
    const PrivateHome home;
    Program holder(otherHome.path());
    mainWindowOf(holder);
    std::filesystem::create_directories(dataFolder(home.path()));
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::ofstream(dataFolder(home.path()) / "tunebasket.lock") << holder.pid() << "\ntunebasket\n" << host << "\n";

    Program start(home.path());
    // Not a verdict: room for the start to find the lock held before its holder goes.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(start.running()) << start.errors();
    EXPECT_TRUE(m_display.shownWindowsOf(start.pid()).empty()) << "started beside a running copy";
    holder.signal(SIGKILL);
    ASSERT_TRUE(becomesTrue([&] { return !holder.running(); }, 5s));
    mainWindowOf(start);
    EXPECT_TRUE(std::filesystem::exists(dataFolder(home.path()) / "queue.sqlite")) << "started the program";
    EXPECT_TRUE(start.running());
}

TEST_F(OnePerUser, ProgramsOfDifferentHomesNeverMeet)
{
    const PrivateHome firstHome;
    const PrivateHome secondHome;
    Program first(firstHome.path());
    Program second(secondHome.path());
    const xcb_window_t firstWindow = mainWindowOf(first);
    const xcb_window_t secondWindow = mainWindowOf(second);
    EXPECT_NE(firstWindow, secondWindow);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

// A copy that holds the lock but never answers (here: stopped) is not waited for forever:
// the start says so in a box and ends once the box is closed.
TEST_F(OnePerUser, AStartFacingAHungProgramSaysSoAndEnds)
{
    const PrivateHome home;
    Program hung(home.path());
    mainWindowOf(hung);
    hung.signal(SIGSTOP);

    Program start(home.path());
    expectNoAnswerBoxAndEnd(start);
    hung.signal(SIGCONT);
}

}  // namespace
}  // namespace tb::shell
