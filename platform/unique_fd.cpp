/*
 * Writes a buffer completely at a file offset, and owns a descriptor that is closed when replaced
 * or destroyed. Moving hands the descriptor over and leaves -1 behind.
 */
#include "platform/unique_fd.h"

#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace tb::platform {

bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would repeat forever, so it fails like any error other than EINTR.
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

UniqueFd::~UniqueFd() { reset(); }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_fd, -1));
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool UniqueFd::close()
{
    const int fd = std::exchange(m_fd, -1);
    // The descriptor is dropped before closing, so a failed close leaves nothing to close again;
    // holding none counts as success.
    return fd < 0 || ::close(fd) == 0;
}

int UniqueFd::release() { return std::exchange(m_fd, -1); }

}  // namespace tb::platform
