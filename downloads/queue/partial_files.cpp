#include "downloads/queue/partial_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "downloads/engine/control_record.h"
#include "downloads/engine/download_engine.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

constexpr int kRandomTail = 7;  // "." and six letters

bool hasRandomTail(const QString& entry, qsizetype from) { return entry.size() == from + kRandomTail && entry.at(from) == QLatin1Char('.'); }

bool isOrphanPartOf(const QString& entry, const QString& finalName)
{
    static const QString kPart = QStringLiteral(".part");
    return entry.startsWith(finalName) && entry.endsWith(kPart)
           && hasRandomTail(entry.left(entry.size() - kPart.size()), finalName.size());
}

QStringList orphanPartsOf(const QString& finalPath)
{
    const QFileInfo final(finalPath);
    QStringList paths;
    for (const QString& entry : final.dir().entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (isOrphanPartOf(entry, final.fileName()))
            paths << final.dir().filePath(entry);
    return paths;
}

}  // namespace

bool isSidecarOf(const QString& entry, const QString& finalName)
{
    if (!entry.startsWith(finalName) || entry.size() == finalName.size())
        return false;
    const QString record = finalName + QLatin1String(kRecordSuffix);
    return entry == record || (entry.startsWith(record) && hasRandomTail(entry, record.size()))
           || isOrphanPartOf(entry, finalName);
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
    for (const QString& orphan : orphanPartsOf(finalPath))
        QFile::remove(orphan);
}

}  // namespace tb::downloads::queue
