#pragma once
// Who is at the other end of a local (Unix domain) socket, as the kernel recorded it when the
// connection was made: nobody can claim another user's id.

#include <sys/types.h>
#include <optional>

namespace tb::platform {

// The user id of the peer of the connected local socket fd; nothing when it cannot be read.
std::optional<uid_t> peerUserId(int fd);

// True when the peer of fd is this process's own (effective) user.
bool peerIsThisUser(int fd);

}  // namespace tb::platform
