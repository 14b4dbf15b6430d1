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

QVariant identityValue(const FileIdentity& file, qint64 value) { return file.known() ? QVariant(value) : QVariant(); }

}  // namespace

bool UnsavedChanges::empty() const { return m_new.empty() && m_tasks.empty() && m_removals.empty() && m_history.empty(); }

qint64 UnsavedChanges::addNew(QueueTask task)
{
    // Different from run to run, so that a task stored under one later never meets another
    // of the same id.
    static const qint64 runStamp = QDateTime::currentSecsSinceEpoch();
    constexpr qint64 kIdsPerRun = 1'000'000;
    task.id = -(runStamp * kIdsPerRun + ++m_ownIds);
    m_storedIds.clear();
    const qint64 id = task.id;
    m_new[id] = std::move(task);
    return id;
}

void UnsavedChanges::keepOwnIds(const std::vector<qint64>& ownIds)
{
    for (const qint64 id : ownIds)
        if (m_new.contains(id))
            m_ownIdsKept.insert(id);
}

std::optional<qint64> UnsavedChanges::storedIdOf(qint64 ownId) const
{
    const auto stored = m_storedIds.find(ownId);
    return stored == m_storedIds.end() ? std::nullopt : std::optional(stored->second);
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
    if (const auto found = m_new.find(latest.id); found != m_new.end()) {
        const qint64 position = found->second.position;
        found->second = latest;
        found->second.position = position;
    } else if (!m_removals.contains(latest.id)) {
        m_tasks[latest.id] = latest;
    }
}

void UnsavedChanges::remove(const std::vector<qint64>& ids)
{
    for (const qint64 id : ids) {
        if (m_new.erase(id) > 0) {
            m_ownIdsKept.erase(id);
            continue;
        }
        m_tasks.erase(id);
        m_removals.insert(id);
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

bool UnsavedChanges::writeTask(QSqlDatabase& db, const QueueTask& task, bool insert, qint64 position, QSqlError& error)
{
    QSqlQuery query(db);
    bool ownId = false;
    if (insert) {
        query.prepare(
            QStringLiteral("INSERT INTO tasks (position, song_name, url, folder, file_name, added_at, uploader, published,"
                           " page_address, state, reason, total_bytes, done_bytes, finished_at, final_inode, final_size,"
                           " final_mtime_ns, id)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant& value :
             {QVariant(position), text(task.songName), text(task.url), text(task.folder), text(task.fileName), QVariant(now()),
              text(task.facts.uploader), text(task.facts.published), text(task.facts.pageAddress)})
            query.addBindValue(value);
        ownId = m_ownIdsKept.contains(task.id);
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
    if (!insert)
        query.addBindValue(text(task.fileName));
    // A new task the queue knows by its own id keeps it; one it has not seen gets the next.
    query.addBindValue(insert && !ownId ? QVariant() : QVariant(task.id));
    if (!query.exec()) {
        error = query.lastError();
        return false;
    }
    if (insert && !ownId)
        m_storedIds[task.id] = query.lastInsertId().toLongLong();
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
        written = last.exec(QStringLiteral("SELECT coalesce(max(position), 0) FROM tasks")) && last.next();
        if (written)
            position = last.value(0).toLongLong();
        else
            error = last.lastError();
    }
    for (const auto& [id, task] : m_new)
        written = written && writeTask(db, task, true, ++position, error);
    for (const auto& [id, task] : m_tasks)
        written = written && writeTask(db, task, false, 0, error);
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
    if (!written) {
        db.rollback();
        return false;
    }
    m_new.clear();
    m_ownIdsKept.clear();
    m_tasks.clear();
    m_removals.clear();
    m_history.clear();
    return true;
}

}  // namespace tb::downloads::queue
