/*
 * Starts the real program in a forked child with its own home, extra environment and optionally
 * another Unix user, with its standard error captured in a file for each start. running,
 * exitStatus and the destructor all go through reap, which waits for the child once and keeps its
 * status. Helpers look up or create test users and hand folders to them. ProgramWindowsTest shares
 * one X connection and polls for the windows a program's pid shows.
 */
#include "program_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/private_home.h"
#include "support/process_counts.h"

namespace tb::shell {

using test_support::becomesTrue;

namespace {

// Looks the name up in the user database; no entry gives nullopt.
std::optional<UnixUser> knownUser(const std::string& name)
{
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    return UnixUser{name, entry->pw_uid, entry->pw_gid};
}

}  // namespace

std::optional<UnixUser> testUser(const std::string& name)
{
    if (auto user = knownUser(name))
        return user;
    // Only root can add users, so others get nothing.
    if (::geteuid() != 0)
        return std::nullopt;
    // Another test process may be adding the same user: useradd then refuses, and the user is there.
    for (int attempt = 0; attempt < 5 && !knownUser(name); ++attempt) {
        // Makes a system user with no home and no login shell. useradd's errors are discarded
        // because a refusal from a concurrent add is expected.
        const std::string command =
            "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin " + name + " 2>/dev/null";
        // On failure it waits 200 ms before looking again, for at most five attempts.
        if (std::system(command.c_str()) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The answer comes from the lookup, not from useradd's status.
    return knownUser(name);
}

bool becomeUser(const UnixUser& user)
{
    // Supplementary groups and the gid are changed before the uid because, once root is given up,
    // those calls would fail. The && chain stops at the first failure.
    return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

void giveTo(const std::filesystem::path& path, const UnixUser& user)
{
    (void)!::lchown(path.c_str(), user.uid, user.gid);
    // Errors are ignored: a missing path yields no entries. lchown changes the links themselves,
    // not their targets.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored))
        (void)!::lchown(entry.path().c_str(), user.uid, user.gid);
}

// The counter numbers each start, so the third start in a run writes home/stderr-3.
Program::Program(const std::string& home, const ProgramStart& start)
    : m_errorsPath(home + "/stderr-" + std::to_string(++s_started))
{
    // The parent's pid is taken before fork so that the child can later tell whether the parent
    // has already gone.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    // The parent returns here, and so does a failed fork, which leaves m_pid at -1.
    if (m_pid != 0)
        return;
    // O_CLOEXEC closes the spare descriptor at exec, while the dup2 copy on standard error stays
    // open into the program.
    const int errors = ::open(m_errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A child that cannot set itself up leaves with _exit (127, or 126 for a failed user change),
    // so the parent's atexit handlers and copied buffers are not run.
    if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0)
        ::_exit(127);
    test_support::setPrivateHomeEnvironment(home);
    // These run after the private home's variables so they can override them. An entry with no
    // value unsets the variable.
    for (const auto& [name, value] : start.environment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (start.user && !becomeUser(*start.user))
        ::_exit(126);
    // Set after the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid catches that case.
    if (::getppid() != parent || ::chdir(home.c_str()) != 0)
        ::_exit(127);
    ::execl(TUNEBASKET_PROGRAM, TUNEBASKET_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
}

// Kills a child that is still running, then waits for it with blocking, so no zombie is left
// behind.
Program::~Program()
{
    if (running())
        signal(SIGKILL);
    reap(true);
}

void Program::signal(int number) { ::kill(m_pid, number); }

// Polls running, which reaps without blocking, for up to patience. It gives nothing if the child
// is still running or was ended by a signal.
std::optional<int> Program::exitStatus(std::chrono::milliseconds patience)
{
    if (!becomesTrue([&] { return !running(); }, patience) || !WIFEXITED(m_status))
        return std::nullopt;
    return WEXITSTATUS(m_status);
}

std::string Program::errors() const
{
    // A missing file reads as an empty string.
    std::ifstream file(m_errorsPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Program::reap(bool block)
{
    // After the first successful wait, the status is kept and waitpid is not called again.
    if (m_ended || m_pid <= 0)
        return true;
    // With WNOHANG, waitpid returns 0 while the child still runs, so m_ended stays false.
    m_ended = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG) == m_pid;
    return m_ended;
}

std::filesystem::path dataFolder(const std::string& home) { return std::filesystem::path(home) / ".local/share/tunebasket"; }

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // A missing folder gives an empty list. The names are not sorted.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

xcb_window_t ProgramWindowsTest::mainWindowOf(Program& program)
{
    std::vector<xcb_window_t> windows;
    // Stops polling as soon as a window shows or the program ends.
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

void ProgramWindowsTest::expectNoAnswerBoxAndEnd(Program& start)
{
    std::vector<xcb_window_t> boxes;
    // Any window of the start's pid counts as the box.
    ASSERT_TRUE(becomesTrue([&] { return !(boxes = m_display.shownWindowsOf(start.pid())).empty() || !start.running(); },
                            kHandOverPatience))
        << start.errors();
    ASSERT_FALSE(boxes.empty()) << "ended without a box: " << start.errors();
    EXPECT_EQ(m_display.title(boxes.front()), "Tunebasket");
    EXPECT_NE(start.errors().find("Tunebasket 已经在运行，但没有响应"), std::string::npos) << start.errors();
    // The box is closed as a user would close it; the start must then exit with status 1.
    m_display.close(boxes.front());
    EXPECT_EQ(start.exitStatus(kHandOverPatience), 1) << start.errors();
}

test_support::XDisplay& ProgramWindowsTest::display()
{
    // A function-local static: made on first use and kept for the whole run.
    static test_support::XDisplay connection;
    return connection;
}

}  // namespace tb::shell
