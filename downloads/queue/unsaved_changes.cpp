/*
 * Holds the queue's changes while the database refuses them, and writes them all in one
 * transaction or none. New tasks carry negative ids of their own until a write gives them rows.
 * The three id maps translate between own ids and rows for tasks the queue keeps using. Updates
 * and removals are keyed by row, so a change always lands on the stored row.
 */
#include "downloads/queue/unsaved_changes.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tb::downloads::queue {
namespace {

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// A null QString binds as SQL NULL; the text columns hold '' instead.
QVariant text(const QString& value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); }

// An unknown file binds NULL to final_inode, final_size and final_mtime_ns, rather than whatever
// numbers its fields hold.
QVariant identityValue(const FileIdentity& file, qint64 value) { return file.known() ? QVariant(value) : QVariant(); }

}  // namespace

// The id maps are not counted, because they are lookups and not pending work.
bool UnsavedChanges::empty() const { return m_new.empty() && m_tasks.empty() && m_removals.empty() && m_history.empty(); }

qint64 UnsavedChanges::addNew(QueueTask task)
{
    // Own ids run -1, -2, -3 and so on. Because m_new sorts with std::greater, -1 comes first, so
    // iteration follows the order tasks were added.
    task.id = -++m_ownIds;
    // storedIdOf answers only for the last write until the next task is added. After that it gives
    // none for every own id.
    m_storedIds.clear();
    const qint64 id = task.id;
    m_new[id] = std::move(task);
    return id;
}

void UnsavedChanges::keepOwnIds(const std::vector<qint64>& ownIds)
{
    // Ids no longer in m_new are skipped, because they were already written or dropped.
    for (const qint64 id : ownIds)
        if (m_new.contains(id))
            m_ownIdsKept.insert(id);
}

std::optional<qint64> UnsavedChanges::storedIdOf(qint64 ownId) const
{
    const auto stored = m_storedIds.find(ownId);
    return stored == m_storedIds.end() ? std::nullopt : std::optional(stored->second);
}

qint64 UnsavedChanges::queueIdOf(qint64 storedId) const
{
    const auto own = m_ownIdOfRow.find(storedId);
    // A row with no kept own id is known by its row id itself.
    return own == m_ownIdOfRow.end() ? storedId : own->second;
}

qint64 UnsavedChanges::storedIdFor(qint64 queueId) const
{
    const auto row = m_rowOfOwnId.find(queueId);
    return row == m_rowOfOwnId.end() ? queueId : row->second;
}

bool UnsavedChanges::holdsUnfinished(const QString& folder, const QString& fileName) const
{
    for (const auto& [id, task] : m_new)
        if (task.unfinished() && task.folder == folder && task.fileName == fileName)
            return true;
    return false;
}

void UnsavedChanges::update(const QueueTask& latest)
{
    // A new task takes the latest fields but keeps its stored position.
    if (const auto found = m_new.find(latest.id); found != m_new.end()) {
        const qint64 position = found->second.position;
        found->second = latest;
        found->second.position = position;
        return;
    }
    // A kept own id maps to its row. For example, -3 written as row 42 makes m_tasks[42], with id
    // 42, so the UPDATE's WHERE id hits that row.
    const qint64 row = storedIdFor(latest.id);
    // A row already marked for removal is not updated again.
    if (m_removals.contains(row))
        return;
    QueueTask& kept = m_tasks[row] = latest;
    kept.id = row;
}

void UnsavedChanges::remove(const std::vector<qint64>& ids)
{
    for (const qint64 id : ids) {
        // A new task that was never written only needs forgetting, since there is no row to
        // delete.
        if (m_new.erase(id) > 0) {
            m_ownIdsKept.erase(id);
            continue;
        }
        // A stored task drops its pending update and is deleted by row.
        const qint64 row = storedIdFor(id);
        m_tasks.erase(row);
        m_removals.insert(row);
    }
}

void UnsavedChanges::addHistory(const QueueTask& finished) { m_history.push_back(finished); }

std::vector<QueueTask> UnsavedChanges::dropNewAlreadyQueued(const std::set<QString>& unfinishedAddresses)
{
    std::vector<QueueTask> dropped;
    std::erase_if(m_new, [&](const auto& entry) {
        const QueueTask& task = entry.second;
        if (!task.unfinished() || !unfinishedAddresses.contains(task.url))
            return false;
        dropped.push_back(task);
        m_ownIdsKept.erase(task.id);
        return true;
    });
    return dropped;
}

bool UnsavedChanges::writeTask(QSqlDatabase& db, const QueueTask& task, bool insert, qint64 position, qint64& inserted,
                               QSqlError& error)
{
    QSqlQuery query(db);
    if (insert) {
        query.prepare(
            QStringLiteral("INSERT INTO tasks (position, song_name, url, folder, file_name, added_at, uploader, published,"
                           " page_address, state, reason, total_bytes, done_bytes, finished_at, final_inode, final_size,"
                           " final_mtime_ns)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The insert binds nine leading values and then the eight shared ones, 17 in all. The
        // update binds the eight shared ones, then file_name and id, 10 in all.
        for (const QVariant& value :
             {QVariant(position), text(task.songName), text(task.url), text(task.folder), text(task.fileName), QVariant(now()),
              text(task.facts.uploader), text(task.facts.published), text(task.facts.pageAddress)})
            query.addBindValue(value);
    } else {
        query.prepare(
            QStringLiteral("UPDATE tasks SET state = ?, reason = ?, total_bytes = ?, done_bytes = ?,"
                           " finished_at = ?, final_inode = ?, final_size = ?, final_mtime_ns = ?, file_name = ?"
                           " WHERE id = ?"));
    }
    const FileIdentity& file = task.finishedFile;
    for (const QVariant& value :
         {QVariant(static_cast<int>(task.state)), text(task.reason), QVariant(task.totalBytes), QVariant(task.doneBytes),
          task.finished() ? QVariant(now()) : QVariant(), identityValue(file, file.inode), identityValue(file, file.size),
          identityValue(file, file.modifiedNs)})
        query.addBindValue(value);
    if (!insert) {
        query.addBindValue(text(task.fileName));
        query.addBindValue(task.id);
    }
    if (!query.exec()) {
        error = query.lastError();
        return false;
    }
    if (insert)
        inserted = query.lastInsertId().toLongLong();
    return true;
}

bool UnsavedChanges::writeTo(QSqlDatabase& db, QSqlError& error)
{
    if (!db.transaction()) {
        error = db.lastError();
        return false;
    }
    bool written = true;
    qint64 position = 0;
    {
        QSqlQuery last(db);
        // New positions continue after the largest stored one. With a max of 7 and three new
        // tasks, they get 8, 9 and 10 in the order added, and an empty table starts at 1.
        written = last.exec(QStringLiteral("SELECT coalesce(max(position), 0) FROM tasks")) && last.next();
        if (written)
            position = last.value(0).toLongLong();
        else
            error = last.lastError();
    }
    // The database numbers the new tasks; which own id became which row counts only once
    // the transaction is committed.
    std::map<qint64, qint64> rows;
    for (const auto& [id, task] : m_new) {
        qint64 row = 0;
        // After a failure, && skips every later statement. The zero rows recorded meanwhile are
        // discarded by the rollback path.
        written = written && writeTask(db, task, true, ++position, row, error);
        rows[id] = row;
    }
    qint64 unused = 0;
    for (const auto& [id, task] : m_tasks)
        written = written && writeTask(db, task, false, 0, unused, error);
    for (const qint64 id : m_removals) {
        if (!written)
            break;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM tasks WHERE id = ?"));
        query.addBindValue(id);
        written = query.exec();
        if (!written)
            error = query.lastError();
    }
    for (const QueueTask& task : m_history) {
        if (!written)
            break;
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO history (url, path, song_name, finished_at) VALUES (?, ?, ?, ?)"));
        query.addBindValue(text(task.url));
        query.addBindValue(task.filePath());
        query.addBindValue(text(task.songName));
        query.addBindValue(now());
        written = query.exec();
        if (!written)
            error = query.lastError();
    }
    if (written && !db.commit()) {
        error = db.lastError();
        written = false;
    }
    // Nothing is cleared after a rollback, so the next call rewrites everything. It recomputes
    // positions from the table as it then stands.
    if (!written) {
        db.rollback();
        return false;
    }
    // Only kept own ids get lasting mappings in both directions. The other new tasks are known by
    // their rows from now on.
    for (const qint64 own : m_ownIdsKept) {
        m_rowOfOwnId[own] = rows[own];
        m_ownIdOfRow[rows[own]] = own;
    }
    // Every new task's row from this write, for storedIdOf.
    m_storedIds = std::move(rows);
    m_new.clear();
    m_ownIdsKept.clear();
    m_tasks.clear();
    m_removals.clear();
    m_history.clear();
    return true;
}

}  // namespace tb::downloads::queue
