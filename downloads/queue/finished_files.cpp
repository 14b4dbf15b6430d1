/*
 * Decides from what lies on the disk whether an unfinished task's final file is its complete song:
 * by the file identity stored at finish, or, when none is stored, by the absence of engine
 * leftovers and by size.
 */
#include "downloads/queue/finished_files.h"

#include <sys/stat.h>
#include <QFile>

#include "downloads/engine/download_engine.h"
#include "downloads/queue/partial_files.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {

FileIdentity identityOf(const QString& path)
{
    struct stat info {};
    // stat follows links; directories and other non-regular entries count as no file.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    constexpr qint64 kNanosecondsPerSecond = 1'000'000'000;
    return FileIdentity{static_cast<qint64>(info.st_ino), static_cast<qint64>(info.st_size),
                        static_cast<qint64>(info.st_mtim.tv_sec) * kNanosecondsPerSecond + info.st_mtim.tv_nsec};
}

std::optional<FileIdentity> finishedOnDisk(const QueueTask& task)
{
    if (task.finished() || task.fileName.isEmpty())
        return std::nullopt;
    const QString path = task.filePath();
    const FileIdentity file = identityOf(path);
    if (!file.known())
        return std::nullopt;
    // A stored identity settles it alone: any change in inode, size or time means the file is not
    // the song.
    if (task.finishedFile.known())
        return file == task.finishedFile ? std::optional(file) : std::nullopt;
    if (hasPartFiles(path))
        return std::nullopt;
    const PartialState beside = findPartialDownload(platform::qt::toLocal(task.url), platform::qt::toLocal(path)).state;
    if (beside == PartialState::Continuable || beside == PartialState::OtherAddress)
        return std::nullopt;
    if (task.totalBytes >= 0)
        return file.size == task.totalBytes ? std::optional(file) : std::nullopt;
    // With no stored total, the file counts only when no partial record at all lies beside it.
    return beside == PartialState::None ? std::optional(file) : std::nullopt;
}

}  // namespace tb::downloads::queue
