/*
 * Reads the user id the kernel recorded for a local socket's peer and compares it with this
 * process's effective user.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tb::platform {

std::optional<uid_t> peerUserId(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

// An unreadable peer gives nullopt, which equals no uid, so it reads as false.
bool peerIsThisUser(int fd) { return peerUserId(fd) == ::geteuid(); }

}  // namespace tb::platform
