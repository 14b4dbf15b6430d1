#pragma once
// The queue and the download history in an SQLite database (Qt SQL's QSQLITE driver, WAL
// journal, a versioned schema). A store is used on one thread only: the queue's disk thread,
// which also answers the questions that need the file system (free names, files present).
//
// A write the database refuses (another program holds it, the disk is full) is not lost: the
// store keeps the latest state of each task, the removals and the history entries it could
// not write (UnsavedChanges), and writes them all at once when retry() gets through. A database that is busy
// when it is opened is opened again by retry(); only a failed check of the whole file, or a
// schema this build does not know, sets a file aside.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "downloads/queue/follow_records.h"
#include "downloads/queue/name_template.h"
#include "downloads/queue/queue_task.h"
#include "downloads/queue/store_trouble.h"
#include "downloads/queue/unsaved_changes.h"

class QSqlDatabase;
class QSqlError;

namespace tb::downloads::queue {

class QueueStore {
public:
    // The schema this build reads and writes (PRAGMA user_version). 2: the finished file's
    // inode, size and modification time beside each task. 3: the song's uploader, publishing
    // time and page, for the finished file's tags. 4: the follow checks' songs seen, rules and
    // songs found. 5: every task under an ordinary id (a version-4 store kept the songs added
    // while the database was busy under negative ones).
    static constexpr int kSchemaVersion = 5;
    // How long a statement waits for another program to let go of the database.
    static constexpr int kBusyTimeoutMs = 3000;

    explicit QueueStore(QString databasePath);
    ~QueueStore();
    QueueStore(const QueueStore&) = delete;
    QueueStore& operator=(const QueueStore&) = delete;

    // Opens the database, creating it when missing, and brings an older queue (version 1 to
    // 4) to this schema. A file that fails the integrity check, is not a queue, or was written by a newer
    // version is moved aside under a new name (once per store) and a fresh queue is created;
    // the result then explains that to the user (empty when all went well). A database that
    // is busy or cannot be written is left as it is: isOpen() stays false, trouble() says why,
    // and retry() tries again. The result also says when not even a fresh database can be made.
    QString open();
    bool isOpen() const { return m_open; }

    // Why the last attempt to open or write failed; None once everything is stored.
    StoreTrouble trouble() const { return m_trouble; }
    // The database's own words for it.
    QString troubleDetail() const { return m_troubleDetail; }
    // True once after trouble() changed.
    bool takeTroubleChange();
    // Opens a database that was busy, then writes what is kept. True when the database was
    // opened just now: its queue is new to the caller (loadTasks()). Songs added meanwhile
    // that the database holds unfinished (the same address) are not written: the database's
    // task stands for each, and takeQueuedTwice() hands them back once.
    bool retry();
    std::vector<QueueTask> takeQueuedTwice() { return std::exchange(m_queuedTwice, {}); }

    // The stored tasks, finishing those an earlier run finished without storing it
    // (finishedOnDisk()); these come back finished and are stored so. A song added while the
    // database was busy is stored under the database's next id, yet comes back (and is saved
    // or removed) under the id addSongs() gave it, the one the queue knows it by.
    std::vector<QueueTask> loadTasks();
    // The history entries whose file is still present.
    std::vector<HistoryEntry> presentHistory();

    // Names each song (readable, safe, free in the folder and among the queue's unfinished
    // tasks) and stores it as a waiting task at the end of the queue. Songs that get no name
    // (a folder path too long for any) come back with an empty file name and are not stored.
    // nameTemplate (see name_template.h) places each song under folder; the default keeps
    // today's flat names.
    std::vector<QueueTask> addSongs(const std::vector<NewSong>& songs, const QString& folder,
                                    std::string_view nameTemplate = kDefaultNameTemplate);
    // Stores the task's state, reason, sizes and file name (and a finished file's identity).
    void saveTask(const QueueTask& task);
    void removeTasks(const std::vector<qint64>& ids);
    void addHistory(const QueueTask& task);
    // The same two kept for the next write (writeKept(), or any write above), so that a burst
    // of changes takes one transaction; a task's latest state replaces what was kept of it.
    void keepTask(const QueueTask& task);
    void keepHistory(const QueueTask& task);
    // Writes what is kept, unless the database is in trouble (then retry() does).
    void writeKept() { flushUnlessTroubled(); }

    // ---- following uploaders and keywords (queue_store_follow.cpp) ----
    std::vector<StoredRule> followRules();
    // False when the database refused; a rule followed already stays as it is.
    bool addFollowRule(int kind, const QString& value);
    bool removeFollowRule(qint64 id);
    bool setFollowDownloadNew(qint64 id, bool on);
    // The songs found, newest first, at most `limit`.
    std::vector<StoredFound> foundSongs(int limit = 1000);
    // The addresses the user has listed now: those never listed before come back, and all
    // count as seen from now on.
    QStringList noteListed(const QStringList& pageAddresses);
    // Those of the addresses listed or read by a check before.
    std::set<QString> seenAmong(const QStringList& pageAddresses);
    // Writes what a check read and found in one transaction; the found songs that were not
    // found before come back. False in `written` when the database refused it all.
    std::vector<StoredFound> recordCheck(const CheckRecord& record, bool& written);
    // Turns the found songs whose rule said 下载新歌 and that have no task yet into waiting
    // tasks at the end of the queue, named like any added song. Each in one transaction that
    // sets its queued flag from 0 to 1 and inserts its task only when that changed the row: a
    // song is queued once, whoever asks how often. songUrl gives the song file's address for a
    // name. Nothing is queued while changes of the queue wait to be written (they hold ids).
    std::vector<QueueTask> queueFoundSongs(const QString& folder, std::string_view nameTemplate,
                                           const std::function<QString(const QString&)>& songUrl);

private:
    enum class Check { Usable, Damaged, Newer, Unavailable };

    bool openConnection();
    void closeConnection();
    QSqlDatabase database() const;
    bool tryOpen(QString& message);
    Check checkSchema();
    bool createSchema();
    bool migrateFrom(int version);
    QString moveAside(const QString& kind);
    bool exec(const QString& statement);
    void noteTrouble(const QSqlError& error);
    void noteTrouble(StoreTrouble trouble, const QString& detail);
    QueueTask namedTask(const NewSong& song, const QString& folder, std::string_view nameTemplate,
                        std::map<QString, QStringList>& entriesOf);
    bool queueFoundSong(const StoredFound& found, QueueTask& task);
    bool nameTaken(const QString& folder, const QString& fileName, const QStringList& folderEntries);
    // Writes everything kept in one transaction; false (all kept) when the database refuses.
    bool writeUnsaved();
    bool flushUnlessTroubled();
    std::set<QString> unfinishedAddresses();

    QString m_path;
    QString m_connection;
    bool m_open = false;
    bool m_setAside = false;  // one file set aside per start at most
    StoreTrouble m_trouble = StoreTrouble::None;
    QString m_troubleDetail;
    bool m_troubleChanged = false;
    UnsavedChanges m_unsaved;  // what the database has not taken yet
    std::vector<QueueTask> m_queuedTwice;
};

}  // namespace tb::downloads::queue
