// The one-program-per-user guard belongs to the user: another Unix user who takes the name of
// its socket, or connects to it, gets nothing and stops nothing, and a lock file left in any
// shape but one naming a running copy never keeps the program from starting. The real program
// runs as child processes on the private X server of tests/support/with-xvfb.sh; the tests
// that need two Unix users make them (CI runs as root).

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "program_process.h"
#include "support/private_home.h"
#include "support/process_counts.h"

namespace tb::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::becomesTrue;
using test_support::PrivateHome;

std::string thisHost()
{
    char host[256] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

bool isSocket(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The name a start gave its socket before the guard kept it in the user's own folders: the
// data folder's path, hashed; in the temporary folder when there is no runtime folder.
std::string hashedSocketName(const fs::path& dataFolder)
{
    const QByteArray path = QString::fromStdString(dataFolder.string()).toUtf8();
    return "tunebasket-" + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

// A listener on a socket name, run as another user: it takes every connection, keeps what it
// is sent and answers as the running program answers a start that hands over.
class Squatter {
public:
    Squatter(const fs::path& path, const UnixUser& user) : m_path(path)
    {
        int ready[2];
        int report[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(report[0]);
            serve(ready[1], report[1], user);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char listening = 'n';
        m_listening = m_pid > 0 && ::read(ready[0], &listening, 1) == 1 && listening == 'y';
        ::close(ready[0]);
        m_report = report[0];
        ::fcntl(m_report, F_SETFL, O_NONBLOCK);
    }
    ~Squatter()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_report >= 0)
            ::close(m_report);
        ::unlink(m_path.c_str());
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    bool listening() const { return m_listening; }
    // Everything sent to it so far.
    const std::string& received()
    {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_report, buffer, sizeof buffer)) > 0)
            m_received.append(buffer, static_cast<std::size_t>(got));
        return m_received;
    }

private:
    // The child: the name is taken as root (so it can be any folder's), the socket handed to
    // user, who listens: a client sees user as its peer. Anybody may connect to it.
    void serve(int ready, int report, const UnixUser& user)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::lchown(m_path.c_str(), user.uid, user.gid) != 0 || ::chmod(m_path.c_str(), 0777) != 0 || !becomeUser(user)
            || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::listen(listener, 64) != 0)
            ::_exit(1);
        (void)!::write(ready, "y", 1);
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            // What the start sends comes at once; a pause ends it.
            char buffer[4096];
            pollfd waiting{connection, POLLIN, 0};
            while (::poll(&waiting, 1, 500) > 0) {
                const ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                (void)!::write(report, buffer, static_cast<std::size_t>(got));
            }
            (void)!::write(connection, "ok", 2);
            ::close(connection);
        }
    }

    fs::path m_path;
    pid_t m_pid = -1;
    int m_report = -1;
    bool m_listening = false;
    std::string m_received;
};

// The two Unix users of these tests: the one who runs the program, and another one.
class UserGuard : public ProgramWindowsTest {
protected:
    void SetUp() override
    {
        ProgramWindowsTest::SetUp();
        if (::geteuid() != 0) {
            // CI runs as root, where nothing may be skipped.
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "the tests with two Unix users need root";
            GTEST_SKIP() << "the tests with two Unix users need root";
        }
        m_owner = testUser("tbtest-owner");
        m_other = testUser("tbtest-other");
        ASSERT_TRUE(m_owner && m_other) << "useradd failed";
        giveTo(m_home.path(), *m_owner);
    }

    ProgramStart asOwner(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) const
    {
        return ProgramStart{std::move(environment), *m_owner};
    }
    // The socket of the running program when the runtime folder is the owner's own.
    fs::path runtimeSocket() const
    {
        return fs::path(m_home.path()) / "runtime" / (hashedSocketName(dataFolder(m_home.path())) + ".socket");
    }

    PrivateHome m_home;
    std::optional<UnixUser> m_owner;
    std::optional<UnixUser> m_other;
};

// A folder the other user owns and everybody may read, as a runtime folder left from the user
// someone came from with su.
class OthersFolder {
public:
    explicit OthersFolder(const UnixUser& other)
    {
        std::string pattern = "/tmp/tunebasket-others-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            m_path = pattern;
            ::chmod(m_path.c_str(), 0755);
            giveTo(m_path, other);
        }
    }
    ~OthersFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Another user listens where a start would have looked for the running program: in the shared
// temporary folder (no runtime folder, the data folder's path short or too long for a socket
// address), in a runtime folder everybody may write, or in one that is the other user's. The
// program runs all the same, a second start reaches it, and the other user gets nothing.
TEST_F(UserGuard, AnotherUserSquattingTheSocketNameGetsNothingAndStopsNothing)
{
    const OthersFolder othersFolder(*m_other);
    ASSERT_FALSE(othersFolder.path().empty());
    struct Case {
        std::string name;
        std::optional<std::string> runtimeFolder;
        bool longDataFolder = false;
    };
    const Case cases[] = {
        {"no runtime folder", std::nullopt},
        {"no runtime folder, a long data folder path", std::nullopt, true},
        {"a runtime folder everybody may write", "/tmp"},
        {"the other user's runtime folder", othersFolder.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateHome caseHome;
        giveTo(caseHome.path(), *m_owner);
        const fs::path home = caseHome.path();
        // A data folder whose socket path would not fit in a socket address.
        const std::string dataHome = (home / std::string(70, 'd')).string();
        const fs::path data = c.longDataFolder ? fs::path(dataHome) / "tunebasket" : dataFolder(home);
        const fs::path squatted =
            fs::path(c.runtimeFolder.value_or("/tmp")) / (hashedSocketName(data) + (c.runtimeFolder ? ".socket" : ""));
        Squatter squatter(squatted, *m_other);
        ASSERT_TRUE(squatter.listening());
        std::vector<std::pair<std::string, std::optional<std::string>>> environment{{"XDG_RUNTIME_DIR", c.runtimeFolder},
                                                                                    {"TMPDIR", "/tmp"}};
        if (c.longDataFolder)
            environment.emplace_back("XDG_DATA_HOME", dataHome);

        Program first(home.string(), asOwner(environment));
        const xcb_window_t window = mainWindowOf(first);
        m_display.minimise(window);
        ASSERT_TRUE(becomesTrue([&] { return !m_display.shown(window); }, 5s));
        Program second(home.string(), asOwner(environment));
        EXPECT_EQ(second.exitStatus(kHandOverPatience), 0) << second.errors();
        EXPECT_TRUE(becomesTrue([&] { return m_display.shown(window); }, kWindowPatience)) << first.errors();
        EXPECT_EQ(squatter.received(), "");

        // The socket lives in a folder of the data folder that only the owner may enter.
        struct stat folder {};
        EXPECT_EQ(::lstat((data / "run").c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, m_owner->uid);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_TRUE(isSocket(data / "run/tunebasket.socket"));
        m_display.close(window);
        EXPECT_EQ(first.exitStatus(kHandOverPatience), 0) << first.errors();
        EXPECT_TRUE(isSocket(squatted)) << "the other user's socket is not ours to remove";
    }
}

// Another user connects to the running program's socket and sends a start's arguments: the
// program neither takes them nor answers, and answers its own user's next start as before.
TEST_F(UserGuard, TheRunningProgramIgnoresAnotherUsersConnection)
{
    Program running(m_home.path(), asOwner());
    const xcb_window_t window = mainWindowOf(running);
    ASSERT_TRUE(isSocket(runtimeSocket()));

    // This test's process is root: another user than the program's.
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, runtimeSocket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << QStringList{QStringLiteral("tunebasket")};
    QByteArray message(4, '\0');
    qToBigEndian(static_cast<quint32>(payload.size()), message.data());
    message += payload;
    ASSERT_EQ(::write(connection, message.constData(), static_cast<std::size_t>(message.size())), message.size());
    // The answer, if any, until the program closes the connection (within a bound).
    std::string answer;
    pollfd waiting{connection, POLLIN, 0};
    while (::poll(&waiting, 1, 10000) > 0) {
        char buffer[64];
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(connection);
    EXPECT_EQ(answer, "") << "answered another user";

    m_display.minimise(window);
    ASSERT_TRUE(becomesTrue([&] { return !m_display.shown(window); }, 5s));
    Program second(m_home.path(), asOwner());
    EXPECT_EQ(second.exitStatus(kHandOverPatience), 0) << second.errors();
    EXPECT_TRUE(becomesTrue([&] { return m_display.shown(window); }, kWindowPatience));
    EXPECT_TRUE(running.running());
}

// The running program's socket replaced by another user's listener: a later start never
// hands its arguments over to it; it finds the running copy not answering and says so.
TEST_F(UserGuard, AStartNeverHandsItsArgumentsToAnotherUsersSocket)
{
    Program running(m_home.path(), asOwner());
    mainWindowOf(running);
    ASSERT_TRUE(isSocket(runtimeSocket()));
    ASSERT_EQ(::unlink(runtimeSocket().c_str()), 0);
    Squatter squatter(runtimeSocket(), *m_other);
    ASSERT_TRUE(squatter.listening());

    Program start(m_home.path(), asOwner());
    expectNoAnswerBoxAndEnd(start);
    EXPECT_EQ(squatter.received(), "");
    EXPECT_TRUE(running.running());
}

class StaleLock : public ProgramWindowsTest {};

// A lock file left in a shape that names no running copy of the program on this machine: the
// start replaces it with its own and runs, and never writes through a link.
TEST_F(StaleLock, ALockNamingNoRunningCopyIsReplacedWithoutFollowingALink)
{
    const std::string precious = "别的程序的文件，不能改\n";
    struct Shape {
        std::string name;
        std::function<void(const fs::path& lock, const fs::path& home)> plant;
    };
    const Shape shapes[] = {
        {"empty", [](const fs::path& lock, const fs::path&) { writeFile(lock, ""); }},
        {"a link to a file", [](const fs::path& lock, const fs::path& home) { fs::create_symlink(home / "notes.txt", lock); }},
        {"a link to nothing", [](const fs::path& lock, const fs::path& home) { fs::create_symlink(home / "nothing", lock); }},
        {"another machine's",
         [](const fs::path& lock, const fs::path&) {
             writeFile(lock, std::to_string(::getpid()) + "\ntunebasket\nanother-machine.example\n");
         }},
        {"a running program that is not Tunebasket",
         [](const fs::path& lock, const fs::path&) {
             writeFile(lock, std::to_string(::getpid()) + "\ntunebasket\n" + thisHost() + "\n");
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const PrivateHome home;
        const fs::path lock = dataFolder(home.path()) / "tunebasket.lock";
        fs::create_directories(lock.parent_path());
        writeFile(home.path() + "/notes.txt", precious);
        shape.plant(lock, home.path());

        Program start(home.path());
        mainWindowOf(start);
        EXPECT_TRUE(fs::exists(dataFolder(home.path()) / "queue.sqlite")) << "started the program";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        const std::string held = contentsOf(lock);
        EXPECT_EQ(held.substr(0, held.find('\n')), std::to_string(start.pid())) << held;
        EXPECT_EQ(contentsOf(home.path() + "/notes.txt"), precious);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() + "/nothing")));
    }
}

// The lock names a running copy of the program (of another home, so that it cannot answer
// here): the start does not run beside it, and says that the running copy does not answer.
TEST_F(StaleLock, ALockNamingARunningCopyBlocksTheStart)
{
    const PrivateHome otherHome;
    const PrivateHome home;
    Program holder(otherHome.path());
    mainWindowOf(holder);
    fs::create_directories(dataFolder(home.path()));
    writeFile(dataFolder(home.path()) / "tunebasket.lock", std::to_string(holder.pid()) + "\ntunebasket\n" + thisHost() + "\n");

    Program start(home.path());
    expectNoAnswerBoxAndEnd(start);
    EXPECT_FALSE(fs::exists(dataFolder(home.path()) / "queue.sqlite")) << "ran beside the running copy";
    EXPECT_TRUE(holder.running());
}

}  // namespace
}  // namespace tb::shell
