#pragma once
// The queue and the download history in an SQLite database (Qt SQL's QSQLITE driver, WAL
// journal, a versioned schema). A store is used on one thread only: the queue's disk thread,
// which also answers the questions that need the file system (free names, files present).

#include <QString>
#include <QStringList>
#include <vector>

#include "downloads/queue/queue_task.h"

namespace tb::downloads::queue {

class QueueStore {
public:
    // The schema this build reads and writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 1;

    explicit QueueStore(QString databasePath);
    ~QueueStore();
    QueueStore(const QueueStore&) = delete;
    QueueStore& operator=(const QueueStore&) = delete;

    // Opens the database, creating it when missing. A file that cannot be read as a queue of
    // this schema (damaged, not a queue, or written by a newer version) is moved aside under a
    // new name and a fresh queue is created; the result then explains that to the user (empty
    // when all went well). When not even a fresh database can be made the store keeps nothing
    // (isOpen() is false) and the result says so.
    QString open();
    bool isOpen() const { return m_open; }

    std::vector<QueueTask> loadTasks();
    // The history entries whose file is still present.
    std::vector<HistoryEntry> presentHistory();

    // Names each song (readable, safe, free in the folder and among the queue's unfinished
    // tasks) and stores it as a waiting task at the end of the queue. Songs that get no name
    // (a folder path too long for any) come back with an empty file name and are not stored.
    std::vector<QueueTask> addSongs(const std::vector<NewSong>& songs, const QString& folder);
    // Stores the task's state, reason, sizes and file name.
    void saveTask(const QueueTask& task);
    void removeTasks(const std::vector<qint64>& ids);
    void addHistory(const QueueTask& task);

private:
    bool openConnection();
    void closeConnection();
    QString schemaProblem();
    bool createSchema();
    QString moveAside(const QString& kind);
    bool exec(const QString& statement);
    bool nameTaken(const QString& folder, const QString& fileName, const QStringList& folderEntries);

    QString m_path;
    QString m_connection;
    bool m_open = false;
};

}  // namespace tb::downloads::queue
