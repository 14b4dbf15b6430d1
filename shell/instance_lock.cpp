#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace tb::shell {
namespace {

using platform::UniqueFd;

// A lock of ours is a few dozen bytes; a longer file under its name is something else.
constexpr std::size_t kLongestLock = 1024;
// The kernel's pid_max cannot go past 2^22.
constexpr long kHighestPid = 1L << 22;
// The one-start-at-a-time turn on the folder is held for a few system calls; a turn held longer
// is some other process's doing, and the lock goes on without it.
constexpr std::chrono::milliseconds kTurnPatience{2000};

struct Holder {
    long pid = 0;
    std::string host;
};

std::string thisHost()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

std::string_view nextLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// "pid\nprogram\nhost\n", the layout QLockFile also writes, so a copy of an older build is
// recognised as running.
std::optional<Holder> parseLock(std::string_view text)
{
    const std::string_view pidText = nextLine(text);
    nextLine(text);
    const std::string_view host = nextLine(text);
    Holder holder;
    if (pidText.empty() || pidText.size() > 7 || host.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), holder.pid);
    if (error != std::errc() || end != pidText.data() + pidText.size() || holder.pid <= 0 || holder.pid > kHighestPid)
        return std::nullopt;
    holder.host = host;
    return holder;
}

std::string readAll(int fd, std::size_t limit)
{
    std::string text;
    char buffer[512];
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The file name of the program a process runs (/proc/PID/exe), also after the file was
// replaced by an update; nothing when it cannot be seen, with errno saying why.
std::optional<std::string> programFileOf(const std::string& processFolder)
{
    char target[4096];
    const ssize_t size = ::readlink((processFolder + "/exe").c_str(), target, sizeof target - 1);
    if (size <= 0)
        return std::nullopt;
    std::string path(target, static_cast<std::size_t>(size));
    constexpr std::string_view kReplaced = " (deleted)";
    if (path.ends_with(kReplaced))
        path.resize(path.size() - kReplaced.size());
    return path.substr(path.rfind('/') + 1);
}

std::string processNameOf(const std::string& processFolder)
{
    const UniqueFd file(::open((processFolder + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    std::string name = file.valid() ? readAll(file.get(), 64) : std::string();
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Whether pid is a running copy of this program, of this user, on this machine.
bool isRunningCopy(long pid)
{
    if (pid == ::getpid())
        return false;  // this process holds no lock yet: the pid is an old one's
    struct stat self {};
    if (::stat("/proc/self", &self) != 0)
        return ::kill(static_cast<pid_t>(pid), 0) == 0;  // no /proc to tell more by
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat process {};
    if (::stat(folder.c_str(), &process) != 0 || process.st_uid != ::geteuid())
        return false;
    errno = 0;
    const std::optional<std::string> theirs = programFileOf(folder);
    const int unseen = errno;
    const std::optional<std::string> ours = programFileOf("/proc/self");
    if (theirs && ours)
        return *theirs == *ours;
    // A process that has ended but is not yet waited for has no program file any more; one
    // whose file is hidden from us is told by the name it goes by.
    if (!theirs && unseen != EACCES && unseen != EPERM)
        return false;
    const std::string name = processNameOf(folder);
    return !name.empty() && name == processNameOf("/proc/self");
}

// One start at a time looks at the lock and replaces a stale one: otherwise two starts could
// both find the same stale lock, and the later would remove the lock the earlier had just made.
class FolderTurn {
public:
    explicit FolderTurn(int folder) : m_folder(folder)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kTurnPatience;
        while (::flock(m_folder, LOCK_EX | LOCK_NB) != 0) {
            // A file system without such locks, or a turn held too long: go on without.
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= giveUp)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_held = true;
    }
    ~FolderTurn()
    {
        if (m_held)
            ::flock(m_folder, LOCK_UN);
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

private:
    int m_folder;
    bool m_held = false;
};

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string lockText()
{
    const std::string program = programFileOf("/proc/self").value_or("tunebasket");
    return std::to_string(::getpid()) + '\n' + program + '\n' + thisHost() + '\n';
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

InstanceLock::InstanceLock(std::string folder) : m_folderPath(std::move(folder)) {}

InstanceLock::~InstanceLock()
{
    if (!m_file.valid())
        return;
    // Only the lock this process made is removed, never what has since taken its name.
    struct stat mine {};
    struct stat named {};
    if (::fstat(m_file.get(), &mine) == 0 && ::fstatat(m_folder.get(), kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(mine, named))
        ::unlinkat(m_folder.get(), kFileName, 0);
}

InstanceLock::Claim InstanceLock::claim()
{
    if (m_file.valid())
        return Claim::Held;
    // Everything below goes through the folder opened once.
    if (!m_folder.valid())
        m_folder.reset(::open(m_folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder.valid())
        return Claim::Impossible;
    const FolderTurn turn(m_folder.get());
    // A few rounds: a stale lock removed, then the new one made.
    for (int round = 0; round < 4; ++round) {
        // O_EXCL fails on any name that exists, a link to nothing included, and follows no link.
        UniqueFd file(::openat(m_folder.get(), kFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.valid()) {
            if (!writeAll(file.get(), lockText())) {
                ::unlinkat(m_folder.get(), kFileName, 0);
                return Claim::Impossible;
            }
            m_file = std::move(file);
            return Claim::Held;
        }
        if (errno != EEXIST)
            return Claim::Impossible;
        switch (inspect()) {
        case Found::RunningCopy: return Claim::HeldByCopy;
        case Found::NotALock: return Claim::Impossible;
        case Found::Nothing: break;
        case Found::Stale:
            // unlinkat removes a link itself, never what it points to.
            if (::unlinkat(m_folder.get(), kFileName, 0) != 0 && errno != ENOENT)
                return Claim::Impossible;
            break;
        }
    }
    // Made and removed again each round by something that does not take turns: try later.
    return Claim::HeldByCopy;
}

InstanceLock::Found InstanceLock::inspect() const
{
    struct stat named {};
    if (::fstatat(m_folder.get(), kFileName, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Found::Nothing : Found::NotALock;
    // A folder under the name cannot be replaced by a file; anything else that is not a plain
    // file (a link, a pipe, a socket) was not left by a copy of the program and goes.
    if (S_ISDIR(named.st_mode))
        return Found::NotALock;
    if (!S_ISREG(named.st_mode))
        return Found::Stale;
    const UniqueFd file(::openat(m_folder.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        return errno == ENOENT ? Found::Nothing : Found::Stale;
    const std::string text = readAll(file.get(), kLongestLock);
    if (text.size() > kLongestLock)
        return Found::Stale;
    const std::optional<Holder> holder = parseLock(text);
    if (!holder || holder->host != thisHost() || !isRunningCopy(holder->pid))
        return Found::Stale;
    return Found::RunningCopy;
}

}  // namespace tb::shell
