#pragma once
// The real program as a child process, in a working folder of its own (it writes its skin
// files there), for the queue's tests across starts, kills and hostile disks.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace tb::downloads::queue {

class ProgramRun {
public:
    struct Options {
        std::string workdir;
        // Run on the offscreen platform; otherwise on the X server of $DISPLAY.
        bool offscreen = true;
        // A command the program is started under (its last argument is the program); when the
        // command starts the program as a child of its own, it writes the program's pid into
        // pidFile, and signals go there.
        std::vector<std::string> wrapper;
        std::string pidFile;
    };

    explicit ProgramRun(Options options) : m_options(std::move(options))
    {
        std::vector<std::string> arguments = m_options.wrapper;
        arguments.push_back(TUNEBASKET_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || ::chdir(m_options.workdir.c_str()) != 0)
                ::_exit(127);
            if (m_options.offscreen)
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            else
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ProgramRun() { stop(SIGKILL); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return m_pid > 0; }
    bool running()
    {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == 0)
            return true;
        m_pid = -1;
        return false;
    }
    // The program's own pid (not the wrapper's); 0 while the wrapper has not said it yet.
    pid_t programPid() const
    {
        if (m_options.pidFile.empty())
            return m_pid;
        std::ifstream file(m_options.pidFile);
        pid_t pid = 0;
        file >> pid;
        return pid;
    }
    // Signals the program and waits for the run (wrapper included) to end.
    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        const pid_t program = programPid();
        ::kill(program > 0 ? program : m_pid, signal);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }
    // The exit status of the run once it ended (waitpid's form).
    int status() const { return m_status; }

private:
    Options m_options;
    pid_t m_pid = -1;
    int m_status = 0;
};

}  // namespace tb::downloads::queue
