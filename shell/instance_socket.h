#pragma once
// Where the running program listens for later starts of its user, and both ends of that
// conversation at the level of the socket. A socket is only ever placed in a folder that is the
// user's own and that nobody else may write: the runtime folder (XDG_RUNTIME_DIR) when it is
// such a folder, otherwise a folder of the data folder that only the user may enter. Never a
// shared temporary folder. Both ends check who is at the other end (the kernel's record of
// the peer's user), so a socket or a connection of another user gets nothing.

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tb::shell {

class SocketPlace {
public:
    // The places for a data folder, best first: the server listens at the first, a later
    // start tries each (two starts may disagree on the runtime folder: one from a desktop
    // session, one over su or from cron). Empty when no folder of the user's own can be had.
    static std::vector<SocketPlace> forDataFolder(const std::string& dataFolder);

    // The address to bind or connect to. A path too long for a socket address goes through
    // the folder held open here (/proc/self/fd/N/…), valid only in this process.
    const std::string& address() const { return m_address; }
    // The path as the user would see it, for messages.
    const std::string& path() const { return m_path; }

private:
    SocketPlace(platform::UniqueFd folder, const std::string& folderPath, const std::string& name);

    platform::UniqueFd m_folder;
    std::string m_path;
    std::string m_address;
};

// A listening socket at place; a socket a crashed copy left there is replaced (only the lock
// holder listens). Invalid on failure, with errno saying why.
platform::UniqueFd listenAt(const SocketPlace& place);

enum class Reached {
    Listener,      // a listener of this user took the connection
    NoListener,    // nothing listens there, or it is too busy to take the connection now
    AnotherUsers,  // the listener is another user's: nothing may be sent to it
};
struct Connection {
    Reached reached = Reached::NoListener;
    platform::UniqueFd socket;  // connected, only when reached is Listener
};
Connection connectTo(const SocketPlace& place);

// Whether the peer of a connected local socket is this user.
bool isThisUsersConnection(int socket);

}  // namespace tb::shell
