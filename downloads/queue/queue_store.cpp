/*
 * Keeps the download queue, its history and the follow data in an SQLite file through Qt SQL, on a
 * connection name owned by each store. open() runs tryOpen: openConnection, then checkSchema.
 * checkSchema checks the file's integrity, creates the schema in an empty file and upgrades an
 * older one. A damaged or newer file is moved aside once, and a fresh file is made in its place.
 * Task changes, removals, history entries and added songs go into m_unsaved first, and
 * writeUnsaved writes them in one go only while the store is open and no trouble is noted;
 * otherwise they wait for retry(). noteTrouble records the last failure, and a full write clears
 * it.
 */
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
#include <map>
#include <vector>

#include "downloads/engine/control_record.h"
#include "downloads/engine/local_file.h"
#include "downloads/queue/file_naming.h"
#include "downloads/queue/finished_files.h"
#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_schema.h"
#include "downloads/queue/song_folder.h"
#include "downloads/queue/text_bounds.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

// Longest file name the file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// Room the engine needs after a final name for the files beside it.
constexpr std::size_t kPartialSuffixReserve = kLongestSideFileSuffix;

QString newConnectionName()
{
    // Each store registers its own named connection, so one store's closeConnection never removes
    // another's. The counter is atomic, so stores built on different threads still get distinct
    // numbers.
    static std::atomic<int> counter{0};
    return QStringLiteral("tunebasket-queue-%1").arg(counter.fetch_add(1));
}

// The value indexes follow the column order of kTaskColumns, so a change to that list must change
// these indexes too.
QueueTask taskFrom(const QSqlQuery& query)
{
    QueueTask task;
    task.id = query.value(0).toLongLong();
    task.position = query.value(1).toLongLong();
    task.songName = boundedText(query.value(2).toString(), kMostFieldBytes);
    task.url = query.value(3).toString();
    task.folder = query.value(4).toString();
    task.fileName = query.value(5).toString();
    // The state column holds the TaskState enumerator as a plain integer.
    task.state = static_cast<TaskState>(query.value(6).toInt());
    task.reason = query.value(7).toString();
    task.totalBytes = query.value(8).toLongLong();
    task.doneBytes = query.value(9).toLongLong();
    // A NULL final_inode means no identity was stored. finishedFile then keeps its default, and
    // the size and mtime columns are not read.
    if (!query.value(10).isNull())
        task.finishedFile =
            FileIdentity{query.value(10).toLongLong(), query.value(11).toLongLong(), query.value(12).toLongLong()};
    task.facts = SongFacts{boundedText(query.value(13).toString(), kMostFieldBytes),
                           boundedText(query.value(14).toString(), kMostFieldBytes),
                           boundedText(query.value(15).toString(), kMostAddressBytes)};
    return task;
}

// The folder a template puts a song in under the chosen folder (makeSongFolder); the chosen
// folder itself when the path would leave no room for a name, before anything is made.
QString songFolder(const QString& chosen, const std::vector<std::string>& folders)
{
    // Appending each template folder in order gives the path makeSongFolder would create, so its
    // length can be checked before any directory exists.
    QString path = chosen;
    for (const std::string& folder : folders)
        path += QLatin1Char('/') + QString::fromStdString(folder);
    if (platform::qt::toLocal(path).size() + 2 > kMaxLocalPath)  // "/" and one byte of name
        return chosen;
    return makeSongFolder(chosen, folders);
}

// The name fits the file system with room for the engine's partial file, and the whole path
// stays within what the engine accepts (local text).
bool nameFits(const QString& folder, const std::string& fileName)
{
    // fileName holds UTF-8, so its size counts bytes. Example: an 80-character CJK name is 240
    // bytes and must leave kPartialSuffixReserve bytes below 255, or it is refused.
    if (fileName.size() + kPartialSuffixReserve > kMaxNameBytes)
        return false;
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(fileName);
    // The whole path is measured after conversion to local text, the form the engine accepts.
    return platform::qt::toLocal(path).size() <= kMaxLocalPath;
}

// migrateFrom reads kUpgrades[step - 1] for every step below this version, so kUpgrades needs one
// entry per step from 1 up to kSchemaVersion - 1.
static_assert(QueueStore::kSchemaVersion == 5, "a new schema version needs its step in kUpgrades");

// taskFrom reads these columns by position, so this order and taskFrom's indexes change together.
const QString kTaskColumns = QStringLiteral(
    "id, position, song_name, url, folder, file_name, state, reason, total_bytes, done_bytes,"
    " final_inode, final_size, final_mtime_ns, uploader, published, page_address");

}  // namespace

// Only the path and the connection name are set here. Nothing touches the database until open().
QueueStore::QueueStore(QString databasePath) : m_path(std::move(databasePath)), m_connection(newConnectionName()) {}

QueueStore::~QueueStore() { closeConnection(); }

// Passing false returns the registered connection without opening it, so callers see whatever
// state openConnection left.
QSqlDatabase QueueStore::database() const { return QSqlDatabase::database(m_connection, false); }

bool QueueStore::openConnection()
{
    // Creates the parent directory first, because SQLite can create the file but not a missing
    // directory.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Registers the connection under m_connection. A second openConnection, as in tryOpen after
    // moveAside, follows a closeConnection, which removed the first registration.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // The busy time-out makes each statement wait up to kBusyTimeoutMs for another program's lock
    // before failing with a busy error.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (db.open())
        return true;
    noteTrouble(db.lastError());
    return false;
}

// The contains check lets this run more than once, for example after a failed open and again in
// the destructor.
void QueueStore::closeConnection()
{
    m_open = false;
    if (!QSqlDatabase::contains(m_connection))
        return;
    // The handle returned by database() is a temporary that dies at the end of this statement, so
    // no copy of the connection is left when removeDatabase runs.
    database().close();
    QSqlDatabase::removeDatabase(m_connection);
}

void QueueStore::noteTrouble(StoreTrouble trouble, const QString& detail)
{
    // Only a change of kind raises the flag. Example: two Busy failures in a row set it once, and
    // the detail text is replaced each time.
    if (trouble != m_trouble)
        m_troubleChanged = true;
    m_trouble = trouble;
    m_troubleDetail = detail;
}

void QueueStore::noteTrouble(const QSqlError& error)
{
    qWarning("download queue: %s", qPrintable(error.text()));
    StoreTrouble trouble = troubleOf(error);
    // An error that troubleOf maps to None is still recorded as Failed, so a failed statement
    // never clears the trouble.
    noteTrouble(trouble == StoreTrouble::None ? StoreTrouble::Failed : trouble, error.text());
}

bool QueueStore::takeTroubleChange() { return std::exchange(m_troubleChanged, false); }

bool QueueStore::exec(const QString& statement)
{
    QSqlQuery query(database());
    if (query.exec(statement))
        return true;
    noteTrouble(query.lastError());
    return false;
}

// Whether the file holds a queue this build can use (made or brought up to this schema when
// needed). A query that fails for any other reason than damage says nothing about the file:
// it is Unavailable for now, with the trouble noted.
QueueStore::Check QueueStore::checkSchema()
{
    // On a failed query the lambda reports Damaged without noting trouble, because the file will
    // be set aside. Any other error is noted, and the file is left alone as Unavailable.
    QSqlQuery query(database());
    const auto failed = [&] {
        if (troubleOf(query.lastError()) == StoreTrouble::Damaged)
            return Check::Damaged;
        noteTrouble(query.lastError());
        return Check::Unavailable;
    };
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return failed();
    // integrity_check returns the single row "ok" for a sound file and rows describing problems
    // otherwise. Anything but "ok" counts as damage.
    if (!query.next() || query.value(0).toString() != QLatin1String("ok"))
        return Check::Damaged;
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failed();
    const int version = query.value(0).toInt();
    if (version > kSchemaVersion)
        return Check::Newer;
    // Counts how many of the two queue tables exist: 0, 1 or 2.
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('tasks', 'history')")))
        return failed();
    int tables = 0;
    while (query.next())
        ++tables;
    // Version 0 with neither table is a new or empty file. It counts as empty only when
    // sqlite_master lists nothing at all.
    if (version == 0 && tables == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
            return failed();
        if (query.value(0).toInt() != 0)
            return Check::Damaged;  // some other program's database
        return createSchema() ? Check::Usable : Check::Unavailable;
    }
    // Example: version 3 with only tasks is Damaged, and version 0 with both tables is Damaged
    // because a queue file is always stamped.
    if (tables != 2 || version == 0)
        return Check::Damaged;
    if (version < kSchemaVersion)
        return migrateFrom(version) ? Check::Usable : Check::Unavailable;
    return Check::Usable;
}

// All schema statements and the version stamp share one transaction, so a file never carries
// tables without a version, and the next open sees it as empty again.
bool QueueStore::createSchema()
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        noteTrouble(db.lastError());
        return false;
    }
    for (const char* statement : schema::kSchema) {
        if (!exec(QString::fromUtf8(statement))) {
            db.rollback();
            return false;
        }
    }
    if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)) || !db.commit()) {
        // A failed exec has already noted its own error. Only a commit failure leaves a valid
        // error on the connection that still needs noting.
        if (db.lastError().isValid())
            noteTrouble(db.lastError());
        db.rollback();
        return false;
    }
    return true;
}

// One transaction: a version-1 file is either brought up whole or left as it was.
// All steps in one transaction: a migration cut short leaves the file at its old version.
bool QueueStore::migrateFrom(int version)
{
    QSqlDatabase db = database();
    if (!db.transaction()) {
        noteTrouble(db.lastError());
        return false;
    }
    // Step n runs kUpgrades[n - 1]. Example: a version-3 file runs kUpgrades[2] and kUpgrades[3],
    // then is stamped 5.
    for (int step = version; step < kSchemaVersion; ++step) {
        for (const char* statement : schema::kUpgrades[static_cast<std::size_t>(step - 1)]) {
            if (!exec(QString::fromUtf8(statement))) {
                db.rollback();
                return false;
            }
        }
    }
    if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)) || !db.commit()) {
        if (db.lastError().isValid())
            noteTrouble(db.lastError());
        db.rollback();
        return false;
    }
    return true;
}

// Moves the database and its journal files aside; returns the new name of the database.
QString QueueStore::moveAside(const QString& kind)
{
    // m_setAside is set together with the close, so tryOpen never moves a second file aside for
    // this store.
    closeConnection();
    m_setAside = true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QLatin1Char('.') + kind + QLatin1Char('-') + stamp;
    // Two moves in the same second get the suffixes -2, -3 and so on after the stamp instead of
    // overwriting each other.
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
    // The boolean result is dropped; callers learn of failure from isOpen() and trouble().
    tryOpen(message);
    return message;
}

bool QueueStore::tryOpen(QString& message)
{
    if (!openConnection()) {
        closeConnection();
        return false;
    }
    Check check = checkSchema();
    // The first Damaged or Newer result moves the file aside and retries. A second bad result, or
    // one after an earlier set-aside, falls through to failure below.
    if ((check == Check::Damaged || check == Check::Newer) && !m_setAside) {
        const QString aside = moveAside(check == Check::Newer ? QStringLiteral("newer") : QStringLiteral("corrupt"));
        message = check == Check::Newer
                      ? QStringLiteral(
                          "下载队列的数据库由较新版本的 Tunebasket 写成，这个版本无法读取。"
                          "原文件已保留为 %1，现在使用一个新的空队列。")
                      : QStringLiteral("下载队列的数据库已损坏，无法读取。原文件已保留为 %1，现在使用一个新的空队列。");
        message = message.arg(aside);
        // The path is now free, so the new connection finds an empty file and checkSchema creates
        // the schema in it.
        check = openConnection() ? checkSchema() : Check::Unavailable;
    }
    if (check != Check::Usable) {
        closeConnection();
        // Unavailable has already noted its own trouble. Damaged or Newer after a set-aside have
        // not, so they are recorded as Failed here.
        if (check != Check::Unavailable)
            noteTrouble(StoreTrouble::Failed, QStringLiteral("database set aside once already"));
        if (m_setAside)
            message += QStringLiteral("新的数据库也无法建立，下载队列暂时不会被保存。");
        return false;
    }
    QSqlQuery query(database());
    // WAL: a reader never waits for the writer, and a commit survives the process being
    // killed; NORMAL syncs at checkpoints, which is enough for that.
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    m_open = true;
    // While changes still wait in m_unsaved, the trouble stays as it is; writeUnsaved clears it
    // once they are written.
    if (m_unsaved.empty())
        noteTrouble(StoreTrouble::None, {});
    return true;
}

bool QueueStore::retry()
{
    bool openedNow = false;
    if (!m_open) {
        QString message;
        if (!tryOpen(message))
            return false;
        openedNow = true;
        // The database's unfinished addresses are only known once it is open. Matching songs are
        // dropped from m_unsaved before writeUnsaved, so they are never written twice.
        std::vector<QueueTask> twice = m_unsaved.dropNewAlreadyQueued(unfinishedAddresses());
        m_queuedTwice.insert(m_queuedTwice.end(), twice.begin(), twice.end());
    }
    writeUnsaved();
    return openedNow;
}

std::set<QString> QueueStore::unfinishedAddresses()
{
    std::set<QString> addresses;
    QSqlQuery query(database());
    // Done tasks are left out, so an address whose task has finished can be queued again.
    query.prepare(QStringLiteral("SELECT url FROM tasks WHERE state <> ?"));
    query.addBindValue(static_cast<int>(TaskState::Done));
    if (!query.exec())
        noteTrouble(query.lastError());
    while (query.next())
        addresses.insert(query.value(0).toString());
    return addresses;
}

std::vector<QueueTask> QueueStore::loadTasks()
{
    std::vector<QueueTask> tasks;
    if (!m_open)
        return tasks;
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT %1 FROM tasks ORDER BY position, id").arg(kTaskColumns)))
        noteTrouble(query.lastError());
    while (query.next()) {
        tasks.push_back(taskFrom(query));
        // queueIdOf gives a task the id the queue already knows it by when it was added while the
        // database was busy.
        tasks.back().id = m_unsaved.queueIdOf(tasks.back().id);
    }
    // Releases the result set before saveTask below writes on the same connection.
    query.finish();
    for (QueueTask& task : tasks) {
        const std::optional<FileIdentity> file = finishedOnDisk(task);
        if (!file)
            continue;
        // The partial file is removed before the task is marked Done, and each task is saved and
        // added to history. If the database refuses, both stay in m_unsaved.
        removePartialDownloadOf(task.filePath());  // a record whose partial file became the song
        task.state = TaskState::Done;
        task.reason.clear();
        task.totalBytes = task.doneBytes = file->size;
        task.finishedFile = *file;
        saveTask(task);
        addHistory(task);
    }
    return tasks;
}

std::vector<HistoryEntry> QueueStore::presentHistory()
{
    std::vector<HistoryEntry> entries;
    const auto addIfPresent = [&](HistoryEntry entry) {
        if (QFileInfo(entry.path).isFile())
            entries.push_back(std::move(entry));
    };
    // Unwritten history comes first, so entries show even when the database is closed.
    for (const QueueTask& task : m_unsaved.history())
        addIfPresent({task.url, task.filePath()});
    if (!m_open)
        return entries;
    QSqlQuery query(database());
    query.exec(QStringLiteral("SELECT url, path FROM history"));
    while (query.next())
        addIfPresent({query.value(0).toString(), query.value(1).toString()});
    return entries;
}

// A name is taken by any entry on disk or a side file of it (isSidecarOf), by an unwritten
// unfinished task, or by an unfinished stored task. A Done task's file is already covered by the
// disk listing.
bool QueueStore::nameTaken(const QString& folder, const QString& fileName, const QStringList& folderEntries)
{
    for (const QString& entry : folderEntries)
        if (entry == fileName || isSidecarOf(entry, fileName))
            return true;
    if (m_unsaved.holdsUnfinished(folder, fileName))
        return true;
    if (!m_open)
        return false;
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT 1 FROM tasks WHERE folder = ? AND file_name = ? AND state <> ?"));
    query.addBindValue(folder);
    query.addBindValue(fileName);
    query.addBindValue(static_cast<int>(TaskState::Done));
    return query.exec() && query.next();
}

QueueTask QueueStore::namedTask(const NewSong& song, const QString& folder, std::string_view nameTemplate,
                                std::map<QString, QStringList>& entriesOf)
{
    QueueTask task;
    task.songName = song.songName;
    task.url = song.url;
    task.facts = song.facts;
    const TemplatedName placed = applyNameTemplate(
        nameTemplate, {song.songName.toStdString(), song.facts.uploader.toStdString(), song.facts.published.toStdString()});
    // A folder whose path leaves no room for a name gives way to the chosen folder.
    for (const QString& candidateFolder : {songFolder(folder, placed.folders), folder}) {
        // Each folder is listed once per addSongs call. Names given to earlier songs in the same
        // call are not in that listing; m_unsaved.holdsUnfinished covers them.
        if (!entriesOf.contains(candidateFolder))
            entriesOf[candidateFolder] =
                QDir(candidateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QStringList& folderEntries = entriesOf[candidateFolder];
        const std::string name = freeReadableFileName(
            placed.stem, addressExtension(song.url.toStdString()),
            [&](const std::string& candidate) { return nameFits(candidateFolder, candidate); },
            [&](const std::string& candidate) {
                return nameTaken(candidateFolder, QString::fromStdString(candidate), folderEntries);
            });
        // The folder is set even when no name fits. When the template folder is too long,
        // songFolder returns the chosen folder, so the same folder is tried twice and the task may
        // end with an empty name.
        task.folder = candidateFolder;
        task.fileName = QString::fromStdString(name);
        if (!name.empty())
            break;
    }
    return task;
}

std::vector<QueueTask> QueueStore::addSongs(const std::vector<NewSong>& songs, const QString& folder,
                                            std::string_view nameTemplate)
{
    std::vector<QueueTask> added;
    // Creates the chosen folder so it can be listed and downloaded into.
    QDir().mkpath(folder);
    std::map<QString, QStringList> entriesOf;  // each folder read once per add
    for (const NewSong& song : songs) {
        QueueTask task = namedTask(song, folder, nameTemplate, entriesOf);
        // Kept with an id of its own until written, which also keeps its name taken for the
        // songs after it.
        if (!task.fileName.isEmpty())
            task.id = m_unsaved.addNew(task);
        added.push_back(std::move(task));
    }
    if (!flushUnlessTroubled()) {
        // Only named songs got an id from addNew, so only those ids are passed to keepOwnIds while
        // the write waits.
        std::vector<qint64> ownIds;
        for (const QueueTask& task : added)
            if (!task.fileName.isEmpty())
                ownIds.push_back(task.id);
        m_unsaved.keepOwnIds(ownIds);
        return added;
    }
    // Written: the database's ids replace the ones the queue has not seen yet.
    for (QueueTask& task : added)
        if (const std::optional<qint64> stored = m_unsaved.storedIdOf(task.id))
            task.id = *stored;
    return added;
}

bool QueueStore::flushUnlessTroubled()
{
    // While the database refuses, writes wait for retry(): each attempt could wait the busy
    // time-out, and the queue saves often.
    return m_trouble == StoreTrouble::None && m_open && writeUnsaved();
}

void QueueStore::saveTask(const QueueTask& task)
{
    keepTask(task);
    flushUnlessTroubled();
}

void QueueStore::keepTask(const QueueTask& task)
{
    QueueTask latest = task;
    // A finished task without a known identity takes it from the file on disk now, so the identity
    // is stored with the task.
    if (latest.finished() && !latest.finishedFile.known())
        latest.finishedFile = identityOf(latest.filePath());
    m_unsaved.update(latest);
}

void QueueStore::removeTasks(const std::vector<qint64>& ids)
{
    m_unsaved.remove(ids);
    flushUnlessTroubled();
}

void QueueStore::addHistory(const QueueTask& task)
{
    keepHistory(task);
    flushUnlessTroubled();
}

void QueueStore::keepHistory(const QueueTask& task) { m_unsaved.addHistory(task); }

bool QueueStore::writeUnsaved()
{
    // With nothing kept, this succeeds and clears the trouble even while the database is closed.
    if (m_unsaved.empty()) {
        noteTrouble(StoreTrouble::None, {});
        return true;
    }
    if (!m_open)
        return false;
    QSqlDatabase db = database();
    QSqlError error;
    // writeTo fills error when the database refuses, and everything stays kept for a later write.
    if (!m_unsaved.writeTo(db, error)) {
        noteTrouble(error);
        return false;
    }
    noteTrouble(StoreTrouble::None, {});
    return true;
}

}  // namespace tb::downloads::queue
