/*
 * Reads and writes the queue's settings under fixed keys through the QSettings that userSettings()
 * returns. Each getter checks what it reads and falls back to a default rather than take the file
 * as it is: out-of-range numbers, relative or overlong folders, and values of the wrong type are
 * all replaced. Column widths and order go out as lists of numbers and come back through a parser
 * that accepts the INI text form.
 */
#include "downloads/queue/queue_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "downloads/queue/name_template.h"
#include "downloads/queue/text_bounds.h"
#include "platform/qt/user_settings.h"

namespace tb::downloads::queue {
namespace {

const QString kFolderKey = QStringLiteral("queue/folder");
const QString kMaxRunningKey = QStringLiteral("queue/maxRunning");
const QString kDownloadLimitKey = QStringLiteral("queue/downloadLimit");
const QString kTagsKey = QStringLiteral("queue/writeTags");
const QString kNameTemplateKey = QStringLiteral("queue/nameTemplate");
const QString kPositionKey = QStringLiteral("queueWindow/position");
const QString kSizeKey = QStringLiteral("queueWindow/size");
const QString kMaximizedKey = QStringLiteral("queueWindow/maximized");
const QString kColumnWidthsKey = QStringLiteral("queueWindow/columnWidths");
const QString kColumnOrderKey = QStringLiteral("queueWindow/columnOrder");

QSettings settings() { return platform::qt::userSettings(); }

template <typename T>
std::optional<T> valueOfType(const QVariant& value)
{
    // Takes only a value whose stored type is exactly T, with no conversion; anything else gives
    // nothing.
    if (value.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return value.value<T>();
}

// A list of whole numbers as the INI file keeps it ("300, 80, 120"); empty when anything
// in it is not a number.
QList<int> numbers(const QVariant& value)
{
    // A list of one is kept as a plain value.
    const QVariantList items = value.metaType() == QMetaType::fromType<QString>() ? QVariantList{value} : value.toList();
    QList<int> result;
    for (const QVariant& item : items) {
        bool ok = false;
        // Each item is read as text and trimmed, so " 80" parses. One item that is not a number
        // empties the whole list.
        result << item.toString().trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    return result;
}

QVariantList variants(const QList<int>& numbers)
{
    QVariantList result;
    for (const int number : numbers)
        result << number;
    return result;
}

}  // namespace

QString downloadFolder()
{
    const QString chosen = settings().value(kFolderKey).toString();
    // Comparing sizes tells whether boundedText had to cut, and a cut means the folder is longer
    // than kMostPathBytes.
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen) && boundedText(chosen, kMostPathBytes).size() == chosen.size())
        return chosen;
    QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // Without a music location the home folder's Music is used. Either way the result ends in
    // /Tunebasket.
    if (music.isEmpty())
        music = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/Music");
    return music + QStringLiteral("/Tunebasket");
}

void setDownloadFolder(const QString& folder) { settings().setValue(kFolderKey, folder); }

int maxRunning()
{
    bool ok = false;
    const int count = settings().value(kMaxRunningKey).toInt(&ok);
    // toInt fails on a missing or non-numeric value. With ok false, or with a count outside
    // 1..kMostRunning, the default comes back, so a stored 0 or 11 reads as 3.
    return ok && count >= 1 && count <= kMostRunning ? count : kDefaultMaxRunning;
}

// The count is stored clamped: 0 is kept as 1, and 25 as kMostRunning.
void setMaxRunning(int count) { settings().setValue(kMaxRunningKey, std::clamp(count, 1, kMostRunning)); }

qint64 downloadLimit()
{
    bool ok = false;
    const qint64 limit = settings().value(kDownloadLimitKey).toLongLong(&ok);
    return ok && limit >= 0 && limit <= kMostDownloadLimit ? limit : 0;
}

void setDownloadLimit(qint64 bytesPerSecond)
{
    settings().setValue(kDownloadLimitKey, std::clamp<qint64>(bytesPerSecond, 0, kMostDownloadLimit));
}

bool tagsOnCompletion() { return platform::qt::settingsFlag(settings(), kTagsKey, true); }

void setTagsOnCompletion(bool on) { settings().setValue(kTagsKey, on); }

QString nameTemplate()
{
    const QString stored = settings().value(kNameTemplateKey, QString::fromUtf8(kDefaultNameTemplate)).toString();
    // Four bytes more than a template may take: a cut there never brings a longer one within.
    return boundedText(stored, kMostTemplateBytes + 4);
}

void setNameTemplate(const QString& nameTemplate) { settings().setValue(kNameTemplateKey, nameTemplate); }

WindowLayout queueWindowLayout()
{
    QSettings stored = settings();
    WindowLayout layout;
    layout.position = valueOfType<QPoint>(stored.value(kPositionKey));
    layout.size = valueOfType<QSize>(stored.value(kSizeKey));
    // Compared as text, so only a stored "true" counts; a missing key or any other value means not
    // maximised.
    layout.maximized = stored.value(kMaximizedKey).toString() == QLatin1String("true");
    layout.columnWidths = numbers(stored.value(kColumnWidthsKey));
    layout.columnOrder = numbers(stored.value(kColumnOrderKey));
    return layout;
}

void setQueueWindowLayout(const WindowLayout& layout)
{
    QSettings stored = settings();
    if (layout.position)
        stored.setValue(kPositionKey, *layout.position);
    if (layout.size)
        stored.setValue(kSizeKey, *layout.size);
    // maximized is always written, unlike the optional parts around it.
    stored.setValue(kMaximizedKey, layout.maximized);
    if (!layout.columnWidths.isEmpty())
        stored.setValue(kColumnWidthsKey, variants(layout.columnWidths));
    if (!layout.columnOrder.isEmpty())
        stored.setValue(kColumnOrderKey, variants(layout.columnOrder));
}

QString queueDatabasePath()
{
    // AppDataLocation depends on the application and organisation names set in QCoreApplication,
    // so this path is right only after those are set.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/queue.sqlite");
}

}  // namespace tb::downloads::queue
