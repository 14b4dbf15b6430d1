#include "downloads/queue/song_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <cerrno>

#include "platform/unique_fd.h"

namespace tb::downloads::queue {
namespace {

constexpr mode_t kFolderMode = 0755;

// The folder called name inside the folder at, made when missing; invalid when what is
// there is a link or anything but a folder.
platform::UniqueFd folderWithin(int at, const std::string& name)
{
    // mkdirat never follows a link in the last step: a link of that name, dangling or not,
    // gives EEXIST and nothing is made.
    if (::mkdirat(at, name.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return platform::UniqueFd();
    return platform::UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

QString makeSongFolder(const QString& chosen, const std::vector<std::string>& folders)
{
    if (folders.empty())
        return chosen;
    platform::UniqueFd current(::open(QFile::encodeName(chosen).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return chosen;
    QString path = chosen;
    for (const std::string& folder : folders) {
        // A template's folder is one cleaned name: never empty, ".", ".." or with a "/".
        if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos)
            return chosen;
        platform::UniqueFd next = folderWithin(current.get(), folder);
        if (!next.valid())
            return chosen;
        current = std::move(next);
        path += QLatin1Char('/') + QString::fromStdString(folder);
    }
    return path;
}

}  // namespace tb::downloads::queue
