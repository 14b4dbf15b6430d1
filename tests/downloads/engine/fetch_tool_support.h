#pragma once
// Running tunebasket-fetch from a test: to its end, or in the background to be signalled.

#include "engine_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tb::downloads::test {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline ToolRun runFetch(const TempDir& dir, const std::string& arguments)
{
    // In the folder: a list line without a path saves there.
    const std::string command = "cd '" + dir.path() + "' && '" + TUNEBASKET_FETCH_TOOL + "' " + arguments + " >'"
                                + (dir / "out.txt") + "' 2>'" + (dir / "err.txt") + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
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
    // The raw wait status.
    int finish()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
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
