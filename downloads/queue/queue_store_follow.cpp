// The queue store's side for following uploaders and keywords: the rules, the songs seen and
// found, and queueing a found song exactly once.

#include <QDateTime>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "downloads/queue/queue_store.h"
#include "downloads/queue/text_bounds.h"

namespace tb::downloads::queue {
namespace {

// Milliseconds since the epoch, the same unit the seen and found times use.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A null QString binds as SQL NULL; the text columns hold '' instead.
QVariant text(const QString& value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); }

// A rule's, a found song's or a check's text from a page, a window or the database, cut to
// kMostFieldBytes on its way in (boundedField) and out (field).
QVariant boundedField(const QString& value) { return text(boundedText(value, kMostFieldBytes)); }
QString field(const QVariant& value) { return boundedText(value.toString(), kMostFieldBytes); }

// The value indexes follow kFoundColumns, so the two change together.
StoredFound foundFrom(const QSqlQuery& query)
{
    StoredFound found;
    found.pageAddress = query.value(0).toString();
    found.ruleId = query.value(1).toLongLong();
    found.foundBy = field(query.value(2));
    found.name = field(query.value(3));
    found.uploader = field(query.value(4));
    found.published = field(query.value(5));
    found.foundAtMs = query.value(6).toLongLong();
    found.download = query.value(7).toBool();
    found.queued = query.value(8).toBool();
    return found;
}

// recordCheck inserts with this same column list; it binds the first eight values and writes the
// literal 0 for queued.
const QString kFoundColumns =
    QStringLiteral("page_address, rule_id, found_by, name, uploader, published, found_at, download, queued");

// Runs the body inside one transaction: committed when it returns true, rolled back otherwise.
template <typename Body>
bool inTransaction(QSqlDatabase db, QSqlError& error, Body body)
{
    if (!db.transaction()) {
        error = db.lastError();
        return false;
    }
    // When the body fails, the body itself has set error through run. A commit failure leaves
    // error invalid, so the connection's error is used instead.
    if (!body() || !db.commit()) {
        if (!error.isValid())
            error = db.lastError();
        db.rollback();
        return false;
    }
    return true;
}

// Executes an already prepared and bound query, copying the error for inTransaction's caller.
bool run(QSqlQuery& query, QSqlError& error)
{
    if (query.exec())
        return true;
    error = query.lastError();
    return false;
}

}  // namespace

std::vector<StoredRule> QueueStore::followRules()
{
    std::vector<StoredRule> rules;
    if (!m_open)
        return rules;
    QSqlQuery query(database());
    // A rule that has never been checked has last_check 0 thanks to coalesce.
    if (!query.exec(QStringLiteral(
            "SELECT id, kind, value, download_new, coalesce(last_check, 0), last_problem FROM follow_rules ORDER BY id"))) {
        noteTrouble(query.lastError());
        return rules;
    }
    while (query.next())
        rules.push_back({query.value(0).toLongLong(), query.value(1).toInt(), field(query.value(2)), query.value(3).toBool(),
                         query.value(4).toLongLong(), field(query.value(5))});
    return rules;
}

bool QueueStore::addFollowRule(int kind, const QString& value)
{
    if (!m_open)
        return false;
    QSqlQuery query(database());
    // With OR IGNORE, a rule the table refuses as a duplicate leaves the row as it is, and the
    // call still returns true.
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO follow_rules (kind, value) VALUES (?, ?)"));
    query.addBindValue(kind);
    query.addBindValue(boundedField(value));
    QSqlError error;
    if (!run(query, error)) {
        noteTrouble(error);
        return false;
    }
    return true;
}

bool QueueStore::removeFollowRule(qint64 id)
{
    if (!m_open)
        return false;
    QSqlQuery query(database());
    // An id that matches no row still succeeds with nothing deleted; setFollowDownloadNew behaves
    // the same.
    query.prepare(QStringLiteral("DELETE FROM follow_rules WHERE id = ?"));
    query.addBindValue(id);
    QSqlError error;
    if (!run(query, error)) {
        noteTrouble(error);
        return false;
    }
    return true;
}

bool QueueStore::setFollowDownloadNew(qint64 id, bool on)
{
    if (!m_open)
        return false;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE follow_rules SET download_new = ? WHERE id = ?"));
    query.addBindValue(on ? 1 : 0);
    query.addBindValue(id);
    QSqlError error;
    if (!run(query, error)) {
        noteTrouble(error);
        return false;
    }
    return true;
}

std::vector<StoredFound> QueueStore::foundSongs(int limit)
{
    std::vector<StoredFound> songs;
    if (!m_open)
        return songs;
    QSqlQuery query(database());
    // rowid DESC breaks ties between songs found in the same millisecond, so the order stays
    // stable across calls.
    query.prepare(QStringLiteral("SELECT %1 FROM found_songs ORDER BY found_at DESC, rowid DESC LIMIT ?").arg(kFoundColumns));
    query.addBindValue(limit);
    if (!query.exec())
        noteTrouble(query.lastError());
    while (query.next())
        songs.push_back(foundFrom(query));
    return songs;
}

QStringList QueueStore::noteListed(const QStringList& pageAddresses)
{
    QStringList firstTime;
    if (!m_open)
        return firstTime;
    const qint64 now = nowMs();
    QSqlError error;
    QStringList found;
    const bool written = inTransaction(database(), error, [&] {
        QSqlQuery insert(database());
        insert.prepare(QStringLiteral("INSERT OR IGNORE INTO seen_songs (page_address, first_listed) VALUES (?, ?)"));
        QSqlQuery update(database());
        // Both queries are prepared once and rebound for each address inside the one transaction.
        update.prepare(QStringLiteral("UPDATE seen_songs SET first_listed = ? WHERE page_address = ? AND first_listed IS NULL"));
        for (const QString& address : pageAddresses) {
            insert.addBindValue(address);
            insert.addBindValue(now);
            if (!run(insert, error))
                return false;
            // A new row means the address was never seen. When the insert is ignored, the update
            // decides: it changes a row only if a check read the address but it was never listed.
            // Example: A is read by a check, then listed, so it is returned; A listed again
            // changes nothing and is left out.
            if (insert.numRowsAffected() == 1) {
                found << address;
                continue;
            }
            // Read by a check before, listed now for the first time.
            update.addBindValue(now);
            update.addBindValue(address);
            if (!run(update, error))
                return false;
            if (update.numRowsAffected() == 1)
                found << address;
        }
        return true;
    });
    // A failure rolls everything back, so no address is returned, and none was recorded as seen.
    if (!written) {
        noteTrouble(error);
        return {};
    }
    // Keeps one entry per address even when the list named it more than once.
    found.removeDuplicates();
    return found;
}

std::set<QString> QueueStore::seenAmong(const QStringList& pageAddresses)
{
    std::set<QString> seen;
    if (!m_open)
        return seen;
    QSqlQuery query(database());
    // Any row counts, whether it was made by a listing or a check.
    query.prepare(QStringLiteral("SELECT 1 FROM seen_songs WHERE page_address = ?"));
    for (const QString& address : pageAddresses) {
        query.addBindValue(address);
        if (!query.exec()) {
            noteTrouble(query.lastError());
            // Stops at the first failure and returns the addresses found so far.
            break;
        }
        if (query.next())
            seen.insert(address);
        // Releases the result so the query can run again for the next address.
        query.finish();
    }
    return seen;
}

std::vector<StoredFound> QueueStore::recordCheck(const CheckRecord& record, bool& written)
{
    std::vector<StoredFound> fresh;
    written = false;
    if (!m_open)
        return fresh;
    QSqlError error;
    written = inTransaction(database(), error, [&] {
        QSqlQuery seen(database());
        // OR IGNORE keeps first_checked on rows that already exist; only new addresses get this
        // check's time.
        seen.prepare(QStringLiteral("INSERT OR IGNORE INTO seen_songs (page_address, first_checked) VALUES (?, ?)"));
        for (const QString& address : record.readAddresses) {
            seen.addBindValue(address);
            seen.addBindValue(record.checkedAtMs);
            if (!run(seen, error))
                return false;
        }
        QSqlQuery found(database());
        found.prepare(
            QStringLiteral("INSERT OR IGNORE INTO found_songs (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)").arg(kFoundColumns));
        for (const StoredFound& song : record.found) {
            for (const QVariant& value : {QVariant(song.pageAddress), QVariant(song.ruleId), boundedField(song.foundBy),
                                          boundedField(song.name), boundedField(song.uploader), boundedField(song.published),
                                          QVariant(song.foundAtMs), QVariant(song.download ? 1 : 0)})
                found.addBindValue(value);
            if (!run(found, error))
                return false;
            // Only a row this check inserted counts as fresh; a song found earlier is ignored by
            // the insert and left out.
            if (found.numRowsAffected() == 1)
                fresh.push_back(song);
        }
        QSqlQuery rule(database());
        rule.prepare(QStringLiteral("UPDATE follow_rules SET last_check = ?, last_problem = ? WHERE id = ?"));
        for (const qint64 id : record.checkedRules) {
            rule.addBindValue(record.checkedAtMs);
            // Every rule in the check gets the same time and problem text.
            rule.addBindValue(boundedField(record.problem));
            rule.addBindValue(id);
            if (!run(rule, error))
                return false;
        }
        return true;
    });
    if (!written) {
        noteTrouble(error);
        // The rollback undid the inserts, so nothing is reported as fresh.
        fresh.clear();
    }
    return fresh;
}

std::vector<QueueTask> QueueStore::queueFoundSongs(const QString& folder, std::string_view nameTemplate,
                                                   const std::function<QString(const QString&)>& songUrl)
{
    std::vector<QueueTask> added;
    // Changes kept unwritten hold ids and names of their own: they go first.
    if (!flushUnlessTroubled())
        return added;
    std::vector<StoredFound> pending;
    {
        QSqlQuery query(database());
        // Oldest first, so the queue keeps the order in which songs were found.
        if (!query.exec(QStringLiteral("SELECT %1 FROM found_songs WHERE download = 1 AND queued = 0 ORDER BY found_at, rowid")
                            .arg(kFoundColumns))) {
            noteTrouble(query.lastError());
            return added;
        }
        while (query.next())
            pending.push_back(foundFrom(query));
    }
    if (pending.empty())
        return added;
    QDir().mkpath(folder);
    std::map<QString, QStringList> entriesOf;
    for (const StoredFound& found : pending) {
        // songUrl turns the found name into the song file's address, which is used both for the
        // file name and as the task's url.
        const NewSong song{found.name, songUrl(found.name), SongFacts{found.uploader, found.published, found.pageAddress}};
        QueueTask task = namedTask(song, folder, nameTemplate, entriesOf);
        if (task.fileName.isEmpty())
            continue;  // no name fits the folder: it waits for another folder
        // A database failure stops the loop; the remaining songs keep queued = 0 and are tried on
        // the next call.
        if (!queueFoundSong(found, task))
            break;
        // An id of 0 means no task was inserted: the song was already queued, or an unfinished
        // task has the same url. In the latter case its flag is now 1, so it is not tried again.
        if (task.id != 0)
            added.push_back(std::move(task));
    }
    return added;
}

// One transaction: the flag goes from 0 to 1 and the task goes in, or neither. task.id stays 0
// when the song was queued already (or the queue holds its file unfinished anyway).
bool QueueStore::queueFoundSong(const StoredFound& found, QueueTask& task)
{
    QSqlError error;
    const bool written = inTransaction(database(), error, [&] {
        QSqlQuery mark(database());
        mark.prepare(QStringLiteral("UPDATE found_songs SET queued = 1 WHERE page_address = ? AND queued = 0"));
        mark.addBindValue(found.pageAddress);
        if (!run(mark, error))
            return false;
        // When no row changed, another call has already queued this song, so the transaction
        // commits nothing new and the id stays 0.
        if (mark.numRowsAffected() != 1)
            return true;
        QSqlQuery same(database());
        same.prepare(QStringLiteral("SELECT 1 FROM tasks WHERE url = ? AND state <> ?"));
        same.addBindValue(task.url);
        same.addBindValue(static_cast<int>(TaskState::Done));
        if (!run(same, error))
            return false;
        // Returning true commits queued = 1 without a task, because the existing unfinished task
        // stands for this song.
        if (same.next())
            return true;  // the user queued it already
        // Releases the result set before the next queries on the same connection.
        same.finish();
        QSqlQuery last(database());
        // The new task goes after the current last position, or at 1 in an empty table.
        if (!last.exec(QStringLiteral("SELECT coalesce(max(position), 0) FROM tasks")) || !last.next()) {
            error = last.lastError();
            return false;
        }
        task.position = last.value(0).toLongLong() + 1;
        QSqlQuery insert(database());
        insert.prepare(QStringLiteral(
            "INSERT INTO tasks (position, song_name, url, folder, file_name, added_at, uploader, published, page_address,"
            " state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QVariant& value :
             {QVariant(task.position), text(task.songName), text(task.url), text(task.folder), text(task.fileName),
              QVariant(QDateTime::currentSecsSinceEpoch()), text(task.facts.uploader), text(task.facts.published),
              text(task.facts.pageAddress), QVariant(static_cast<int>(TaskState::Waiting))})
            insert.addBindValue(value);
        if (!run(insert, error))
            return false;
        // The new row's id becomes the task's id, which is how the caller knows a task was
        // inserted.
        task.id = insert.lastInsertId().toLongLong();
        return true;
    });
    if (!written) {
        // The rollback removed the row, so its id is reset to 0.
        task.id = 0;
        noteTrouble(error);
    }
    return written;
}

}  // namespace tb::downloads::queue
