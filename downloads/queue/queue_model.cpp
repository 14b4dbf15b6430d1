/*
 * Keeps the tasks in a vector in queue order. m_rows maps each id to its row, so a lookup needs no
 * search, and m_speeds holds the latest speed per id apart from the tasks. Each change to the
 * vector is wrapped in Qt's begin/end calls and leaves m_rows matching it. A change made in place
 * through task() reaches the views only after taskChanged. data() turns a task into display texts,
 * its id, a tooltip path and a percentage for the bar.
 */
#include "downloads/queue/queue_model.h"

#include <algorithm>
#include <array>

namespace tb::downloads::queue {

// Done shows its reason in full-width parentheses only when there is one, while Failed always
// appends the reason, even an empty one. The empty string after the switch answers a value outside
// the enum.
QString stateText(TaskState state, const QString& reason)
{
    switch (state) {
    case TaskState::Waiting: return QStringLiteral("等待");
    case TaskState::Running: return QStringLiteral("下载中");
    case TaskState::Paused: return QStringLiteral("已暂停");
    case TaskState::Done: return reason.isEmpty() ? QStringLiteral("已完成") : QStringLiteral("已完成（%1）").arg(reason);
    case TaskState::Failed: return QStringLiteral("失败：") + reason;
    }
    return {};
}

QString byteCountText(double bytes)
{
    static constexpr std::array<const char*, 4> kUnits{"B", "KB", "MB", "GB"};
    std::size_t unit = 0;
    // Divides by 1024 until the value is below 1024 or the last unit, GB, is reached: 1572864
    // bytes gives 1536 KB, then 1.50 MB. Plain bytes show without decimals.
    while (bytes >= 1024 && unit + 1 < kUnits.size()) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(static_cast<qint64>(bytes))
                     : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 2).arg(QLatin1String(kUnits[unit]));
}

namespace {

// A done task shows 100 even when its size was never known. An unknown (-1) or zero total shows 0
// rather than dividing by it. The clamp keeps a count past the total, say 150 of 100 bytes, at
// 100.
int percentOf(const QueueTask& task)
{
    if (task.state == TaskState::Done)
        return 100;
    if (task.totalBytes <= 0)
        return 0;
    return static_cast<int>(std::clamp<qint64>(task.doneBytes * 100 / task.totalBytes, 0, 100));
}

}  // namespace

QueueModel::QueueModel(QObject* parent) : QAbstractTableModel(parent) {}

int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(m_tasks.size()); }

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant QueueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_tasks.size()))
        return {};
    const QueueTask& task = m_tasks[static_cast<std::size_t>(index.row())];
    // The id role answers on any column, while the tooltip and percentage roles answer only on
    // their own column. Any other role but display gives nothing.
    if (role == kTaskIdRole)
        return task.id;
    if (role == Qt::ToolTipRole && index.column() == kNameColumn)
        return task.filePath();
    if (role == kPercentRole && index.column() == kProgressColumn)
        return percentOf(task);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case kNameColumn: return task.songName;
    case kSizeColumn: return task.totalBytes >= 0 ? byteCountText(static_cast<double>(task.totalBytes)) : QString();
    case kProgressColumn: return QStringLiteral("%1%").arg(percentOf(task));
    case kSpeedColumn:
        // A running task with no speed set yet reads as 0 B/秒, the hash's default value.
        return task.state == TaskState::Running ? byteCountText(m_speeds.value(task.id)) + QStringLiteral("/秒") : QString();
    case kStateColumn: return stateText(task.state, task.reason);
    default: return {};
    }
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const std::array<QString, kColumnCount> kTitles{QStringLiteral("歌曲名称"), QStringLiteral("大小"),
                                                           QStringLiteral("进度"), QStringLiteral("速度"),
                                                           QStringLiteral("状态")};
    return section >= 0 && section < kColumnCount ? QVariant(kTitles[static_cast<std::size_t>(section)]) : QVariant();
}

QueueTask* QueueModel::task(qint64 id)
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_tasks[static_cast<std::size_t>(row)];
}

const QueueTask* QueueModel::task(qint64 id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_tasks[static_cast<std::size_t>(row)];
}

void QueueModel::setTasks(std::vector<QueueTask> tasks)
{
    beginResetModel();
    m_tasks = std::move(tasks);
    m_speeds.clear();
    reindex();
    endResetModel();
}

void QueueModel::appendTasks(const std::vector<QueueTask>& tasks)
{
    if (tasks.empty())
        return;
    const int first = static_cast<int>(m_tasks.size());
    // New rows go at the end, so rows already indexed keep their numbers and only the new ids join
    // m_rows.
    beginInsertRows({}, first, first + static_cast<int>(tasks.size()) - 1);
    m_tasks.insert(m_tasks.end(), tasks.begin(), tasks.end());
    for (int row = first; row < static_cast<int>(m_tasks.size()); ++row)
        m_rows.insert(m_tasks[static_cast<std::size_t>(row)].id, row);
    endInsertRows();
}

void QueueModel::removeTasks(const std::vector<qint64>& ids)
{
    // From the bottom up, so the rows above keep their numbers while removing.
    std::vector<int> rows;
    for (const qint64 id : ids)
        if (const int row = rowOf(id); row >= 0)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // An id given twice yields its row twice; the duplicate is dropped here so that no row is
    // removed twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        beginRemoveRows({}, row, row);
        m_speeds.remove(m_tasks[static_cast<std::size_t>(row)].id);
        m_tasks.erase(m_tasks.begin() + row);
        endRemoveRows();
    }
    // Rows below each removed one moved up, so the whole index is rebuilt once after all removals.
    reindex();
}

void QueueModel::taskChanged(qint64 id)
{
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void QueueModel::setSpeed(qint64 id, double bytesPerSecond)
{
    m_speeds.insert(id, bytesPerSecond);
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(index(row, kSpeedColumn), index(row, kSpeedColumn));
}

void QueueModel::reindex()
{
    m_rows.clear();
    for (int row = 0; row < static_cast<int>(m_tasks.size()); ++row)
        m_rows.insert(m_tasks[static_cast<std::size_t>(row)].id, row);
}

}  // namespace tb::downloads::queue
