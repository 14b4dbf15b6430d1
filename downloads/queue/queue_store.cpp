#include "downloads/queue/queue_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

#include "downloads/engine/local_file.h"
#include "downloads/queue/file_naming.h"
#include "downloads/queue/partial_files.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

// Longest file name the file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Room the engine needs after a final name for the files beside it (kLongestSidecarSuffix).
constexpr std::size_t kPartialSuffixReserve = kLongestSidecarSuffix;

QString newConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("tunebasket-queue-%1").arg(counter.fetch_add(1));
}

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// A null QString binds as SQL NULL; the text columns hold '' instead.
QVariant text(const QString& value) { return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value); }

QueueTask taskFrom(const QSqlQuery& query)
{
    QueueTask task;
    task.id = query.value(0).toLongLong();
    task.position = query.value(1).toLongLong();
    task.songName = query.value(2).toString();
    task.url = query.value(3).toString();
    task.folder = query.value(4).toString();
    task.fileName = query.value(5).toString();
    task.state = static_cast<TaskState>(query.value(6).toInt());
    task.reason = query.value(7).toString();
    task.totalBytes = query.value(8).toLongLong();
    task.doneBytes = query.value(9).toLongLong();
    return task;
}

// The name fits the file system with room for the engine's partial file, and the whole path
// stays within what the engine accepts (local text).
bool nameFits(const QString& folder, const std::string& fileName)
{
    if (fileName.size() + kPartialSuffixReserve > kMaxNameBytes)
        return false;
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(fileName);
    return platform::qt::toLocal(path).size() <= kMaxLocalPath;
}

const char* const kSchema[] = {
    "CREATE TABLE tasks ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " position INTEGER NOT NULL,"
    " song_name TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " state INTEGER NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '',"
    " total_bytes INTEGER NOT NULL DEFAULT -1,"
    " done_bytes INTEGER NOT NULL DEFAULT 0,"
    " added_at INTEGER NOT NULL,"
    " finished_at INTEGER)",
    "CREATE TABLE history ("
    " url TEXT PRIMARY KEY,"
    " path TEXT NOT NULL,"
    " song_name TEXT NOT NULL,"
    " finished_at INTEGER NOT NULL)",
};

}  // namespace

QueueStore::QueueStore(QString databasePath) : m_path(std::move(databasePath)), m_connection(newConnectionName()) {}

QueueStore::~QueueStore() { closeConnection(); }

bool QueueStore::openConnection()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    return db.open();
}

void QueueStore::closeConnection()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    m_open = false;
}

bool QueueStore::exec(const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(statement))
        return true;
    qWarning("download queue: %s", qPrintable(query.lastError().text()));
    return false;
}

// Empty when the file holds a queue this build can use (or nothing yet); otherwise the kind
// of problem, which also names the copy moved aside.
QString QueueStore::schemaProblem()
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()
        || query.value(0).toString() != QLatin1String("ok"))
        return QStringLiteral("corrupt");
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return QStringLiteral("corrupt");
    const int version = query.value(0).toInt();
    if (version > kSchemaVersion)
        return QStringLiteral("newer");
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('tasks', 'history')")))
        return QStringLiteral("corrupt");
    int tables = 0;
    while (query.next())
        ++tables;
    if (version == 0 && tables == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next()
            || query.value(0).toInt() != 0)
            return QStringLiteral("corrupt");  // some other program's database
        return createSchema() ? QString() : QStringLiteral("corrupt");
    }
    return version == kSchemaVersion && tables == 2 ? QString() : QStringLiteral("corrupt");
}

bool QueueStore::createSchema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    for (const char* statement : kSchema) {
        if (!exec(QString::fromUtf8(statement))) {
            db.rollback();
            return false;
        }
    }
    if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion))) {
        db.rollback();
        return false;
    }
    return db.commit();
}

// Moves the database and its journal files aside; returns the new name of the database.
QString QueueStore::moveAside(const QString& kind)
{
    closeConnection();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QLatin1Char('.') + kind + QLatin1Char('-') + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QLatin1Char('.') + kind + QLatin1Char('-') + stamp + QLatin1Char('-') + QString::number(n);
    QFile::rename(m_path, aside);
    // A journal left beside a fresh database would be read into it.
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
        if (QFileInfo::exists(m_path + QLatin1String(journal)))
            QFile::rename(m_path + QLatin1String(journal), aside + QLatin1String(journal));
    }
    return aside;
}

QString QueueStore::open()
{
    QString message;
    if (!openConnection()) {
        closeConnection();
        return QStringLiteral("无法打开下载队列的数据库 %1，下载队列不会被保存。").arg(m_path);
    }
    const QString problem = schemaProblem();
    if (!problem.isEmpty()) {
        const QString aside = moveAside(problem);
        message = problem == QLatin1String("newer")
                      ? QStringLiteral("下载队列的数据库由较新版本的 Tunebasket 写成，这个版本无法读取。"
                                       "原文件已保留为 %1，现在使用一个新的空队列。")
                      : QStringLiteral("下载队列的数据库已损坏，无法读取。原文件已保留为 %1，现在使用一个新的空队列。");
        message = message.arg(aside);
        if (!openConnection() || !schemaProblem().isEmpty()) {
            closeConnection();
            return message + QStringLiteral("新的数据库也无法建立，下载队列不会被保存。");
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // WAL: a reader never waits for the writer, and a commit survives the process being
    // killed; NORMAL syncs at checkpoints, which is enough for that.
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    m_open = true;
    return message;
}

std::vector<QueueTask> QueueStore::loadTasks()
{
    std::vector<QueueTask> tasks;
    if (!m_open)
        return tasks;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.exec(QStringLiteral("SELECT id, position, song_name, url, folder, file_name, state, reason, total_bytes,"
                              " done_bytes FROM tasks ORDER BY position, id"));
    while (query.next())
        tasks.push_back(taskFrom(query));
    return tasks;
}

std::vector<HistoryEntry> QueueStore::presentHistory()
{
    std::vector<HistoryEntry> entries;
    if (!m_open)
        return entries;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.exec(QStringLiteral("SELECT url, path FROM history"));
    while (query.next()) {
        HistoryEntry entry{query.value(0).toString(), query.value(1).toString()};
        if (QFileInfo(entry.path).isFile())
            entries.push_back(std::move(entry));
    }
    return entries;
}

bool QueueStore::nameTaken(const QString& folder, const QString& fileName, const QStringList& folderEntries)
{
    for (const QString& entry : folderEntries)
        if (entry == fileName || isSidecarOf(entry, fileName))
            return true;
    if (!m_open)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT 1 FROM tasks WHERE folder = ? AND file_name = ? AND state <> ?"));
    query.addBindValue(folder);
    query.addBindValue(fileName);
    query.addBindValue(static_cast<int>(TaskState::Done));
    return query.exec() && query.next();
}

std::vector<QueueTask> QueueStore::addSongs(const std::vector<NewSong>& songs, const QString& folder)
{
    std::vector<QueueTask> added;
    QDir().mkpath(folder);
    const QStringList folderEntries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    qint64 position = 0;
    if (m_open) {
        QSqlQuery last(db);
        if (last.exec(QStringLiteral("SELECT coalesce(max(position), 0) FROM tasks")) && last.next())
            position = last.value(0).toLongLong();
        db.transaction();
    }
    static qint64 memoryIds = 0;  // ids of a queue that is not being saved
    for (const NewSong& song : songs) {
        QueueTask task;
        task.songName = song.songName;
        task.url = song.url;
        task.folder = folder;
        task.position = ++position;
        const std::string name = freeReadableFileName(
            song.songName.toStdString(), addressExtension(song.url.toStdString()),
            [&](const std::string& candidate) { return nameFits(folder, candidate); },
            [&](const std::string& candidate) { return nameTaken(folder, QString::fromStdString(candidate), folderEntries); });
        task.fileName = QString::fromStdString(name);
        if (!name.empty() && m_open) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO tasks (position, song_name, url, folder, file_name, state, added_at)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?)"));
            for (const QVariant& value : {QVariant(task.position), text(task.songName), text(task.url),
                                          text(task.folder), text(task.fileName),
                                          QVariant(static_cast<int>(task.state)), QVariant(now())})
                insert.addBindValue(value);
            if (insert.exec())
                task.id = insert.lastInsertId().toLongLong();
            else
                qWarning("download queue: %s", qPrintable(insert.lastError().text()));
        }
        if (!name.empty() && task.id == 0)
            task.id = --memoryIds;
        added.push_back(std::move(task));
    }
    if (m_open)
        db.commit();
    return added;
}

void QueueStore::saveTask(const QueueTask& task)
{
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("UPDATE tasks SET state = ?, reason = ?, total_bytes = ?, done_bytes = ?, file_name = ?,"
                                 " finished_at = ? WHERE id = ?"));
    query.addBindValue(static_cast<int>(task.state));
    query.addBindValue(text(task.reason));
    query.addBindValue(task.totalBytes);
    query.addBindValue(task.doneBytes);
    query.addBindValue(text(task.fileName));
    query.addBindValue(task.finished() ? QVariant(now()) : QVariant());
    query.addBindValue(task.id);
    if (!query.exec())
        qWarning("download queue: %s", qPrintable(query.lastError().text()));
}

void QueueStore::removeTasks(const std::vector<qint64>& ids)
{
    if (!m_open)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.transaction();
    for (const qint64 id : ids) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM tasks WHERE id = ?"));
        query.addBindValue(id);
        query.exec();
    }
    db.commit();
}

void QueueStore::addHistory(const QueueTask& task)
{
    if (!m_open)
        return;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO history (url, path, song_name, finished_at) VALUES (?, ?, ?, ?)"));
    query.addBindValue(text(task.url));
    query.addBindValue(task.filePath());
    query.addBindValue(text(task.songName));
    query.addBindValue(now());
    if (!query.exec())
        qWarning("download queue: %s", qPrintable(query.lastError().text()));
}

}  // namespace tb::downloads::queue
