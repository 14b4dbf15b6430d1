#include "downloads/queue/queue_settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "downloads/queue/name_template.h"
#include "platform/qt/user_settings.h"

namespace tb::downloads::queue {
namespace {

const QString kFolderKey = QStringLiteral("queue/folder");
const QString kMaxRunningKey = QStringLiteral("queue/maxRunning");
const QString kTagsKey = QStringLiteral("queue/writeTags");
const QString kNameTemplateKey = QStringLiteral("queue/nameTemplate");

QSettings settings() { return platform::qt::userSettings(); }

}  // namespace

QString downloadFolder()
{
    const QString chosen = settings().value(kFolderKey).toString();
    if (!chosen.isEmpty())
        return chosen;
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty())
        music = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/Music");
    return music + QStringLiteral("/Tunebasket");
}

void setDownloadFolder(const QString& folder) { settings().setValue(kFolderKey, folder); }

int maxRunning()
{
    bool ok = false;
    const int count = settings().value(kMaxRunningKey).toInt(&ok);
    return ok ? std::clamp(count, 1, kMostRunning) : kDefaultMaxRunning;
}

void setMaxRunning(int count) { settings().setValue(kMaxRunningKey, std::clamp(count, 1, kMostRunning)); }

bool tagsOnCompletion() { return settings().value(kTagsKey, true).toBool(); }

void setTagsOnCompletion(bool on) { settings().setValue(kTagsKey, on); }

QString nameTemplate() { return settings().value(kNameTemplateKey, QString::fromUtf8(kDefaultNameTemplate)).toString(); }

void setNameTemplate(const QString& nameTemplate) { settings().setValue(kNameTemplateKey, nameTemplate); }

QString queueDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/queue.sqlite");
}

}  // namespace tb::downloads::queue
