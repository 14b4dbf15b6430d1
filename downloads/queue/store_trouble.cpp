/*
 * Sorts a failed database call by SQLite's result code into a StoreTrouble, and gives each
 * StoreTrouble the text the user sees: a longer message for the box and a short line for the
 * status. troubleOf decides the kind, and the two text functions only read it.
 */
#include "downloads/queue/store_trouble.h"

#include <QSqlError>

namespace tb::downloads::queue {
namespace {

// SQLite's primary result codes; extended codes carry them in their low byte.
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADb = 26;

}  // namespace

StoreTrouble troubleOf(const QSqlError& error)
{
    if (error.type() == QSqlError::NoError)
        return StoreTrouble::None;
    bool isNumber = false;
    // The low byte leaves the primary code: for example "517" gives 517 & 0xff = 5, which is Busy.
    // When the native code is empty or not a number, isNumber stays false and the masked value
    // goes unused.
    const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
    // A code that cannot be read as a number cannot be sorted, so it counts as Failed rather than
    // as any named kind.
    if (!isNumber)
        return StoreTrouble::Failed;
    switch (code) {
    case kSqliteBusy:
    case kSqliteLocked: return StoreTrouble::Busy;
    case kSqliteFull:
    case kSqliteIoErr: return StoreTrouble::DiskFull;
    case kSqliteCorrupt:
    case kSqliteNotADb: return StoreTrouble::Damaged;
    default: return StoreTrouble::Failed;
    }
}

QString troubleMessage(StoreTrouble trouble, const QString& detail)
{
    switch (trouble) {
    case StoreTrouble::None: return {};
    case StoreTrouble::Busy:
        return QStringLiteral(
                   "下载队列的数据库正被其他程序使用（%1）。\n\n下载队列照常工作，"
                   "所做的更改先留在内存里，数据库空闲后会自动保存。")
            .arg(detail);
    case StoreTrouble::DiskFull:
        return QStringLiteral(
                   "无法保存下载队列：磁盘已满或无法写入（%1）。\n\n下载会继续，队列的变化先留在内存里，"
                   "腾出空间后会自动补存。在此之前关闭程序，这些变化会丢失。")
            .arg(detail);
    case StoreTrouble::Damaged:
    // Damaged and Failed share the general message below, which says saving will be tried again
    // every few seconds.
    case StoreTrouble::Failed: break;
    }
    return QStringLiteral("无法保存下载队列（%1）。\n\n下载会继续，队列的变化先留在内存里，程序会每隔几秒再试着保存。")
        .arg(detail);
}

QString troubleStatus(StoreTrouble trouble)
{
    switch (trouble) {
    case StoreTrouble::None: return {};
    case StoreTrouble::Busy: return QStringLiteral("下载队列尚未保存：数据库正被其他程序使用，空闲后自动保存");
    case StoreTrouble::DiskFull: return QStringLiteral("下载队列尚未保存：磁盘已满，腾出空间后自动补存");
    case StoreTrouble::Damaged:
    // As in troubleMessage, Damaged gets the same status line as Failed.
    case StoreTrouble::Failed: break;
    }
    return QStringLiteral("下载队列尚未保存，稍后自动再试");
}

}  // namespace tb::downloads::queue
