#pragma once
// Running tunebasket-fetch from a test: to its end, or in the background to be signalled.
// Either way a run that does not end is a failure after a bound, never a hang of the suite.

#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tb::downloads::test {

// How long one run of the tool may take: the longest runs (a few files of a few megabytes at
// a trickle) take seconds; the bound leaves room for a sanitizer on a loaded machine and still
// ends well within the test's own time-out.
inline constexpr std::chrono::seconds kToolRunBound{60};
// The status a run that outlived its bound gets (`timeout`'s own).
inline constexpr int kToolRunTimedOut = 124;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A run past `bound` is stopped (SIGTERM, then SIGKILL) and fails the test.
inline ToolRun runFetch(const TempDir& dir, const std::string& arguments, std::chrono::seconds bound = kToolRunBound)
{
    // In the folder: a list line without a path saves there.
    const std::string command = "cd '" + dir.path() + "' && timeout -k 10 " + std::to_string(bound.count()) + " '"
                                + TUNEBASKET_FETCH_TOOL + "' " + arguments + " >'" + (dir / "out.txt") + "' 2>'"
                                + (dir / "err.txt") + "'";
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
    if (run.status == kToolRunTimedOut)
        ADD_FAILURE() << "tunebasket-fetch " << arguments << " did not end within " << bound.count() << " s";
    return run;
}

// The tool running in the background, its output going to out.txt and err.txt in `dir`.
class ToolProcess {
public:
    ToolProcess(const TempDir& dir, const std::vector<std::string>& arguments) : m_dir(dir)
    {
        std::vector<std::string> all = {TUNEBASKET_FETCH_TOOL};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ToolProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            finish();
        }
    }
    bool started() const { return m_pid > 0; }
    void signal(int number) const { ::kill(m_pid, number); }
    // The raw wait status. A run that outlives `bound` is killed and fails the test; its
    // status then tells a kill.
    int finish(std::chrono::seconds bound = kToolRunBound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        for (;;) {
            const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid || (ended < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "tunebasket-fetch did not end within " << bound.count() << " s";
                ::kill(m_pid, SIGKILL);
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        return status;
    }
    std::string err() const { return readFile(m_dir / "err.txt"); }

private:
    const TempDir& m_dir;
    pid_t m_pid = -1;
};

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace tb::downloads::test
