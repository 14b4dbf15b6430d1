#pragma once
// The queue's tasks in their order, as the queue window's table shows them: song name,
// size, progress, speed and state. The queue changes the tasks through this model, which
// tells the views what changed.

#include <QAbstractTableModel>
#include <QHash>
#include <vector>

#include "downloads/queue/queue_task.h"

namespace tb::downloads::queue {

class QueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kNameColumn, kSizeColumn, kProgressColumn, kSpeedColumn, kStateColumn, kColumnCount };
    // The progress column's percentage (0..100) as a number, for the bar.
    static constexpr int kPercentRole = Qt::UserRole + 1;
    static constexpr int kTaskIdRole = Qt::UserRole + 2;

    explicit QueueModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<QueueTask>& tasks() const { return m_tasks; }
    // The task with this id, or null.
    QueueTask* task(qint64 id);
    const QueueTask* task(qint64 id) const;
    int rowOf(qint64 id) const { return m_rows.value(id, -1); }

    void setTasks(std::vector<QueueTask> tasks);
    void appendTasks(const std::vector<QueueTask>& tasks);
    void removeTasks(const std::vector<qint64>& ids);
    // Call after changing a task through task().
    void taskChanged(qint64 id);
    // Bytes a second, shown while the task runs (not stored).
    void setSpeed(qint64 id, double bytesPerSecond);

private:
    void reindex();

    std::vector<QueueTask> m_tasks;
    QHash<qint64, int> m_rows;
    QHash<qint64, double> m_speeds;
};

// "123 B", "1.50 KB", "3.21 MB" (1024-based).
QString byteCountText(double bytes);

}  // namespace tb::downloads::queue
