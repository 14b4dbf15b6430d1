#pragma once
// The real program as a child process of a test, for the tests of one program per user: started
// in a home folder of its own (HOME and the XDG folders inside it, also its working folder, where
// it writes its skin files), with some of those variables changed or taken away, and as the
// test's own user or as another Unix user; standard error goes to a file beside it. Its windows
// are watched on the private X server of tests/support/with-xvfb.sh.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "x_windows.h"

namespace tb::shell {

// A Unix user of the tests' own.
struct UnixUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user name, made with useradd when it does not exist yet (a system user without a home
// or a login); nothing when it cannot be had (not root).
std::optional<UnixUser> testUser(const std::string& name);
// Hands path and everything below it to user.
void giveTo(const std::filesystem::path& path, const UnixUser& user);
// In a child process of root: becomes user for good.
bool becomeUser(const UnixUser& user);

struct ProgramStart {
    // Variables set, or with no value taken away, after the home's own.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Runs as this user instead of the test's (whose home should then be that user's).
    std::optional<UnixUser> user;
};

class Program {
public:
    explicit Program(const std::string& home, const ProgramStart& start = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() { return m_pid > 0 && !reap(false); }
    void signal(int number);
    // The exit status once it has ended by itself within patience; nothing otherwise.
    std::optional<int> exitStatus(std::chrono::milliseconds patience);
    std::string errors() const;

private:
    // True once the process has ended (and been waited for).
    bool reap(bool block);

    static inline int s_started = 0;
    std::string m_errorsPath;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

std::filesystem::path dataFolder(const std::string& home);
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

// What a second start may take at most: it waits for the running program's answer, which
// comes once that one's message loop runs; a start facing a copy that does not answer gives up
// after its own patience and shows a box.
constexpr std::chrono::seconds kHandOverPatience{30};
constexpr std::chrono::seconds kWindowPatience{30};

// Tests that start the program and watch its windows.
class ProgramWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.connected()) << "needs the X server of with-xvfb.sh"; }

    // The one main window program shows once it has started.
    xcb_window_t mainWindowOf(Program& program);
    // The box a start shows when the running copy does not answer; it is closed as a user
    // closes it, and the start ends with status 1.
    void expectNoAnswerBoxAndEnd(Program& start);

    // One connection for the whole run: the X server starts over whenever its last client
    // leaves, and refuses connections while it does.
    static test_support::XDisplay& display();
    test_support::XDisplay& m_display = display();
};

}  // namespace tb::shell
