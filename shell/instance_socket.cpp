#include "shell/instance_socket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/peer_credentials.h"

namespace tb::shell {
namespace {

using platform::UniqueFd;

// The private folder inside the data folder, and the socket's name there.
constexpr const char* kPrivateFolder = "run";
constexpr const char* kSocketName = "tunebasket.socket";
// Room for a path in a socket address (sun_path), less its closing zero.
constexpr std::size_t kLongestAddress = sizeof(sockaddr_un::sun_path) - 1;

// A folder this user owns and nobody else may write (nor replace an entry of).
bool isOwnFolder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The runtime folder, when the variable names one that is this user's own.
UniqueFd ownRuntimeFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return {};
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || !isOwnFolder(status))
        return {};
    return folder;
}

// The folder of the data folder that only this user may enter, made when missing. A link by
// its name, or a folder of another user, is not used.
UniqueFd privateFolderIn(const std::string& dataFolder)
{
    const UniqueFd data(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data.valid())
        return {};
    if (::mkdirat(data.get(), kPrivateFolder, 0700) != 0 && errno != EEXIST)
        return {};
    UniqueFd folder(::openat(data.get(), kPrivateFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid())
        return {};
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return {};
    return folder;
}

// The socket's name in the runtime folder, which many programs share: one per data folder,
// the same folder reached through a link being still the same.
std::string runtimeSocketName(const std::string& dataFolder)
{
    const QFileInfo info(QString::fromLocal8Bit(dataFolder));
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return "tunebasket-" + hash.toStdString() + ".socket";
}

std::optional<sockaddr_un> addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() > kLongestAddress)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

bool haveProcessFolder()
{
    struct stat status {};
    return ::stat("/proc/self/fd", &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

SocketPlace::SocketPlace(UniqueFd folder, const std::string& folderPath, const std::string& name)
    : m_folder(std::move(folder)), m_path(folderPath + '/' + name), m_address(m_path)
{
    if (m_address.size() > kLongestAddress && haveProcessFolder())
        m_address = "/proc/self/fd/" + std::to_string(m_folder.get()) + '/' + name;
}

std::vector<SocketPlace> SocketPlace::forDataFolder(const std::string& dataFolder)
{
    std::vector<SocketPlace> places;
    const char* runtimeVariable = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = runtimeVariable ? runtimeVariable : "";
    if (UniqueFd folder = ownRuntimeFolder(runtime); folder.valid()) {
        SocketPlace place(std::move(folder), runtime, runtimeSocketName(dataFolder));
        if (place.m_path.size() <= kLongestAddress)  // a runtime path too long is left for the data folder
            places.push_back(std::move(place));
    }
    if (UniqueFd folder = privateFolderIn(dataFolder); folder.valid()) {
        SocketPlace place(std::move(folder), dataFolder + '/' + kPrivateFolder, kSocketName);
        if (place.m_address.size() <= kLongestAddress)
            places.push_back(std::move(place));
    }
    return places;
}

UniqueFd listenAt(const SocketPlace& place)
{
    const std::optional<sockaddr_un> address = addressOf(place.address());
    if (!address) {
        errno = ENAMETOOLONG;
        return {};
    }
    ::unlink(place.address().c_str());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return {};
    ::chmod(place.address().c_str(), 0600);
    if (::listen(listener.get(), SOMAXCONN) != 0)
        return {};
    return listener;
}

Connection connectTo(const SocketPlace& place)
{
    const std::optional<sockaddr_un> address = addressOf(place.address());
    if (!address)
        return {};
    // Not blocking: a listener too busy to take the connection is tried again later.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid() || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return {};
    if (!isThisUsersConnection(socket.get()))
        return {Reached::AnotherUsers, {}};
    return {Reached::Listener, std::move(socket)};
}

bool isThisUsersConnection(int socket) { return platform::peerIsThisUser(socket); }

}  // namespace tb::shell
