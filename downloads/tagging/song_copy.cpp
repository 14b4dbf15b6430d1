#include "downloads/tagging/song_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace tb::downloads {
namespace {

// Hidden, and short enough that it fits wherever the song's own side files fit.
constexpr char kCopyPrefix[] = ".tunebasket-tags-";

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Plain reads and writes, from `done` on.
bool copyByReading(int from, int to, std::uint64_t done, std::uint64_t size)
{
    std::vector<char> buffer(256 * 1024);
    while (done < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        const ssize_t n = ::pread(from, buffer.data(), wanted, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !platform::writeAllAt(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), done))
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The kernel's copy first (some file systems then share the blocks); plain reads and writes
// where it cannot copy between these files.
bool copyBytes(int from, int to, std::uint64_t size)
{
    constexpr std::uint64_t kLargestStep = 1ULL << 30;
    loff_t fromOffset = 0;
    loff_t toOffset = 0;
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::copy_file_range(from, &fromOffset, to, &toOffset, std::min(size - done, kLargestStep), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return copyByReading(from, to, done, size);
        if (n <= 0)  // an error, or the file is shorter than it was
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string randomSuffix()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return digits;
}

}  // namespace

SongCopy::SongCopy(platform::UniqueFd fd, std::string original, std::string name)
    : m_fd(std::move(fd)), m_original(std::move(original)), m_name(std::move(name))
{
}

SongCopy::SongCopy(SongCopy&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_original(std::move(other.m_original)), m_name(std::exchange(other.m_name, {}))
{
}

SongCopy::~SongCopy()
{
    if (!m_name.empty())
        ::unlink(m_name.c_str());
}

std::optional<SongCopy> SongCopy::of(const std::string& path, int fd, const struct stat& status)
{
    const std::string folder = folderOf(path);
    platform::UniqueFd copyFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    std::string name;
    // TagLib opens files by their path: an unnamed copy is reached through /proc.
    if (copyFd.valid() && ::access(procPathOf(copyFd.get()).c_str(), R_OK | W_OK) != 0)
        copyFd.reset();
    if (!copyFd.valid()) {
        name = folder + "/" + kCopyPrefix + "XXXXXX";
        copyFd.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (!copyFd.valid())
            return std::nullopt;
    }
    SongCopy copy(std::move(copyFd), path, std::move(name));
    if (::fchmod(copy.fd(), status.st_mode & 0777) != 0 || !copyBytes(fd, copy.fd(), static_cast<std::uint64_t>(status.st_size)))
        return std::nullopt;
    return copy;
}

std::string SongCopy::path() const { return m_name.empty() ? procPathOf(m_fd.get()) : m_name; }

bool SongCopy::replaceOriginal()
{
    // Durable before it is the song: after a crash the song is either as served or tagged.
    if (::fdatasync(m_fd.get()) != 0)
        return false;
    constexpr int kNameTries = 16;
    for (int i = 0; i < kNameTries && m_name.empty(); ++i) {
        const std::string name = folderOf(m_original) + "/" + kCopyPrefix + randomSuffix();
        if (::linkat(AT_FDCWD, procPathOf(m_fd.get()).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            m_name = name;
        else if (errno != EEXIST)
            return false;
    }
    if (m_name.empty() || ::rename(m_name.c_str(), m_original.c_str()) != 0)
        return false;
    m_name.clear();
    return true;
}

}  // namespace tb::downloads
