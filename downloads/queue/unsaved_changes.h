#pragma once
// What the queue's database has not taken yet: the songs added (under ids of their own until
// written), the latest state of each stored task, the removals and the history entries. The
// store keeps them here while the database refuses (another program holds it, the disk is
// full) and hands them over whole: writeTo() writes everything in one transaction, or nothing
// and keeps it all for the next try. Disk thread only, like the store.

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "downloads/queue/queue_task.h"

class QSqlDatabase;
class QSqlError;

namespace tb::downloads::queue {

class UnsavedChanges {
public:
    bool empty() const;

    // Keeps a new task under an id of its own (below zero, never the same in two runs), which
    // it carries from now on; the database gives it the next free id when written, unless the
    // queue was told the own id (keepOwnIds()).
    qint64 addNew(QueueTask task);
    // The queue knows these new tasks by their own ids: they are written under them.
    void keepOwnIds(const std::vector<qint64>& ownIds);
    // The id the last writeTo() stored a new task under; none for one written under its own
    // id or not written.
    std::optional<qint64> storedIdOf(qint64 ownId) const;

    // Whether a new, unfinished task holds that name in the folder.
    bool holdsUnfinished(const QString& folder, const QString& fileName) const;

    // The task's latest state replaces what was kept of it (a new task keeps its place).
    void update(const QueueTask& latest);
    void remove(const std::vector<qint64>& ids);
    void addHistory(const QueueTask& finished);
    const std::vector<QueueTask>& history() const { return m_history; }

    // Forgets the new tasks that are unfinished while an unfinished task of the database has
    // the same address, and returns them: the database's task stands for the song.
    std::vector<QueueTask> dropNewAlreadyQueued(const std::set<QString>& unfinishedAddresses);

    // Writes everything in one transaction and forgets it; on refusal writes nothing, keeps
    // everything, and error says why.
    bool writeTo(QSqlDatabase& db, QSqlError& error);

private:
    bool writeTask(QSqlDatabase& db, const QueueTask& task, bool insert, qint64 position, QSqlError& error);

    qint64 m_ownIds = 0;
    std::map<qint64, QueueTask, std::greater<>> m_new;  // by their own ids, in the order added
    std::set<qint64> m_ownIdsKept;                      // those of them the queue knows by these ids
    std::map<qint64, qint64> m_storedIds;               // the others: own id -> the database's
    std::map<qint64, QueueTask> m_tasks;                // the latest state of stored tasks
    std::set<qint64> m_removals;
    std::vector<QueueTask> m_history;
};

}  // namespace tb::downloads::queue
