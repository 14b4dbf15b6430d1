// The real program started more than once for one user, as child processes on the private X
// server of tests/support/with-xvfb.sh, each home folder a fresh one: one program runs, a
// later start brings its window forward and ends, and a crashed or hung copy never leaves the
// user with nothing.

#include <gtest/gtest.h>

#include <QLockFile>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/private_home.h"
#include "support/process_counts.h"
#include "x_windows.h"

namespace tb::shell {
namespace {

using namespace std::chrono_literals;
using test_support::becomesTrue;
using test_support::PrivateHome;
using test_support::XDisplay;

// What a second start may take at most: it waits for the running program's answer, which
// comes once that one's message loop runs.
constexpr auto kHandOverPatience = 30s;
constexpr auto kWindowPatience = 30s;

// The program started in home (also its working folder, where it writes its skin files),
// with that home's HOME and XDG folders; standard error goes to a file beside it.
class Program {
public:
    explicit Program(const std::string& home) : m_errorsPath(home + "/stderr-" + std::to_string(++s_started))
    {
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int errors = ::open(m_errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::getppid() != parent || errors < 0 || ::dup2(errors, STDERR_FILENO) < 0 || ::chdir(home.c_str()) != 0)
            ::_exit(127);
        test_support::setPrivateHomeEnvironment(home);
        ::execl(TUNEBASKET_PROGRAM, TUNEBASKET_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ~Program()
    {
        if (running())
            signal(SIGKILL);
        reap(true);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() { return m_pid > 0 && !reap(false); }
    void signal(int number) { ::kill(m_pid, number); }
    // The exit status once it has ended by itself within patience; nothing otherwise.
    std::optional<int> exitStatus(std::chrono::milliseconds patience)
    {
        if (!becomesTrue([&] { return !running(); }, patience) || !WIFEXITED(m_status))
            return std::nullopt;
        return WEXITSTATUS(m_status);
    }
    std::string errors() const
    {
        std::ifstream file(m_errorsPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    // True once the process has ended (and been waited for).
    bool reap(bool block)
    {
        if (m_ended || m_pid <= 0)
            return true;
        m_ended = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG) == m_pid;
        return m_ended;
    }

    static inline int s_started = 0;
    std::string m_errorsPath;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

std::filesystem::path dataFolder(const std::string& home) { return std::filesystem::path(home) / ".local/share/tunebasket"; }

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

class OnePerUser : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.connected()) << "needs the X server of with-xvfb.sh"; }

    // The one main window program shows once it has started.
    xcb_window_t mainWindowOf(Program& program)
    {
        std::vector<xcb_window_t> windows;
        const bool shown = becomesTrue(
            [&] {
                windows = m_display.shownWindowsOf(program.pid());
                return !windows.empty() || !program.running();
            },
            kWindowPatience);
        EXPECT_TRUE(shown && program.running()) << program.errors();
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? xcb_window_t{XCB_WINDOW_NONE} : windows.front();
    }

    // One connection for the whole run: the X server starts over whenever its last client
    // leaves, and refuses connections while it does.
    static XDisplay& display()
    {
        static XDisplay connection;
        return connection;
    }
    XDisplay& m_display = display();
};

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

// A copy of the program that has taken the lock but not yet begun to answer, and ends before
// it ever does: a child process of this test holding the lock file for a while.
class SilentLockHolder {
public:
    SilentLockHolder(const std::filesystem::path& folder, std::chrono::milliseconds hold)
    {
        std::filesystem::create_directories(folder);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            QLockFile lock(QString::fromStdString((folder / "tunebasket.lock").string()));
            const char taken = lock.tryLock(0) ? 'y' : 'n';
            (void)!::write(ready[1], &taken, 1);
            ::usleep(static_cast<useconds_t>(std::chrono::microseconds(hold).count()));
            ::_exit(0);
        }
        ::close(ready[1]);
        char taken = 'n';
        m_holding = m_pid > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
    }
    ~SilentLockHolder()
    {
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

// The lock is held but nobody answers yet: the start keeps trying, and once the holder is
// gone it runs the program itself.
TEST_F(OnePerUser, AStartWaitsForACopyStillStartingAndRunsWhenItIsGone)
{
    const PrivateHome home;
    const SilentLockHolder holder(dataFolder(home.path()), 3s);
    ASSERT_TRUE(holder.holding());
    Program start(home.path());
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
    std::vector<xcb_window_t> boxes;
    ASSERT_TRUE(becomesTrue([&] { return !(boxes = m_display.shownWindowsOf(start.pid())).empty(); }, kHandOverPatience))
        << start.errors();
    EXPECT_EQ(m_display.title(boxes.front()), "Tunebasket");
    EXPECT_NE(start.errors().find("Tunebasket 已经在运行，但没有响应"), std::string::npos) << start.errors();
    m_display.close(boxes.front());
    EXPECT_EQ(start.exitStatus(kHandOverPatience), 1) << start.errors();
    hung.signal(SIGCONT);
}

}  // namespace
}  // namespace tb::shell
