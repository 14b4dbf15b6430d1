/*
 * Answers the queue's questions about an unfinished download beside a song's final path. It asks
 * the engine's record functions, then scans the final path's folder for partial files left without
 * a record. Names are compared in the file system's encoding, from QFile::encodeName, as the
 * engine writes them.
 */
#include "downloads/queue/partial_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "downloads/engine/control_record.h"
#include "downloads/engine/download_engine.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

// The engine names its files in the file system's form.
std::string fileSystemName(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Collects every entry of the final path's folder that isPartialNameFor matches to the final name,
// hidden and system entries included.
QStringList orphanPartsOf(const QString& finalPath)
{
    const QFileInfo final(finalPath);
    const std::string finalName = fileSystemName(final.fileName());
    QStringList paths;
    for (const QString& entry : final.dir().entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (isPartialNameFor(fileSystemName(entry), finalName))
            paths << final.dir().filePath(entry);
    return paths;
}

}  // namespace

bool isSidecarOf(const QString& entry, const QString& finalName)
{
    return isSideFileOf(fileSystemName(entry), fileSystemName(finalName));
}

bool hasPartialDownload(const QString& url, const QString& finalPath)
{
    const PartialDownload found = findPartialDownload(platform::qt::toLocal(url), platform::qt::toLocal(finalPath));
    return found.state != PartialState::None || !orphanPartsOf(finalPath).isEmpty();
}

bool hasPartFiles(const QString& finalPath) { return !orphanPartsOf(finalPath).isEmpty(); }

void removePartialDownloadOf(const QString& finalPath)
{
    removePartialDownload(platform::qt::toLocal(finalPath));
    // The record is removed through the engine first; a failed removal of a leftover partial file
    // is not reported.
    for (const QString& orphan : orphanPartsOf(finalPath))
        QFile::remove(orphan);
}

}  // namespace tb::downloads::queue
