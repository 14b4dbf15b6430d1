#pragma once
// What the queue's database has not taken yet: the songs added (under ids of their own until
// the database numbers them; the queue may go on using those), the latest state of each
// stored task, the removals and the history entries. The store keeps them here while the
// database refuses (another program holds it, the disk is full) and hands them over whole:
// writeTo() writes everything in one transaction, or nothing and keeps it all for the next
// try. Disk thread only, like the store.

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

    // Keeps a new task under an id of its own (below zero, so never one of the database's),
    // which it carries from now on; the database gives it the next free id when written.
    qint64 addNew(QueueTask task);
    // The queue knows these new tasks by their own ids for the rest of the run: once written,
    // a change or removal under such an id reaches the row the database numbered, and
    // queueIdOf() gives the own id back for that row.
    void keepOwnIds(const std::vector<qint64>& ownIds);
    // The id the last writeTo() stored a new task under; none for one not written.
    std::optional<qint64> storedIdOf(qint64 ownId) const;
    // The id the queue knows a stored task by: its own id when it was added under one.
    qint64 queueIdOf(qint64 storedId) const;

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
    // Inserts a new task (the database numbers it) or updates a stored one; `inserted` gets
    // the new row's id.
    bool writeTask(QSqlDatabase& db, const QueueTask& task, bool insert, qint64 position, qint64& inserted, QSqlError& error);
    // The row a task the queue names by `queueId` is stored under.
    qint64 storedIdFor(qint64 queueId) const;

    qint64 m_ownIds = 0;
    std::map<qint64, QueueTask, std::greater<>> m_new;  // by their own ids, in the order added
    std::set<qint64> m_ownIdsKept;                      // those of them the queue knows by these ids
    std::map<qint64, qint64> m_storedIds;               // the last write's: own id -> the database's
    std::map<qint64, qint64> m_rowOfOwnId;              // written, known by own id: own id -> the database's
    std::map<qint64, qint64> m_ownIdOfRow;              // the same the other way
    std::map<qint64, QueueTask> m_tasks;                // the latest state of stored tasks
    std::set<qint64> m_removals;
    std::vector<QueueTask> m_history;
};

}  // namespace tb::downloads::queue
