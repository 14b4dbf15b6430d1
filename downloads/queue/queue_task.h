#pragma once
// One song in the download queue, as the queue keeps it in memory and in its database.

#include <QString>
#include <QtGlobal>

namespace tb::downloads::queue {

// Stored as these numbers; never renumber them.
enum class TaskState : int {
    Waiting = 0,
    Running = 1,
    Paused = 2,
    Done = 3,
    Failed = 4,
};

// The file a finished task left: what tells it from a file put under its name later.
struct FileIdentity {
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modifiedNs = -1;  // modification time, nanoseconds since the epoch

    bool known() const { return inode >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

// What the list showed of a song besides its name; written into the finished file's tags.
struct SongFacts {
    QString uploader;     // 用户名称; empty for a song found by a search
    QString published;    // 发布时间 as the list showed it
    QString pageAddress;  // the song's page on the site

    bool operator==(const SongFacts&) const = default;
};

struct QueueTask {
    qint64 id = 0;
    qint64 position = 0;  // order in the queue: waiting tasks start in this order
    QString songName;     // as the list shows it
    QString url;          // the song file's address
    SongFacts facts;
    QString folder;
    QString fileName;  // readable name chosen when the song was added
    TaskState state = TaskState::Waiting;
    QString reason;          // why it failed; for a finished task, what was left undone
    qint64 totalBytes = -1;  // -1 until the server has said
    qint64 doneBytes = 0;
    FileIdentity finishedFile;  // stored with the finished state

    QString filePath() const { return folder + QLatin1Char('/') + fileName; }
    bool finished() const { return state == TaskState::Done; }
    bool unfinished() const { return state != TaskState::Done; }
};

// A song the user asked for, before the queue has named and stored it.
struct NewSong {
    QString songName;
    QString url;
    SongFacts facts = {};
};

// A song downloaded before: its address and where the file went.
struct HistoryEntry {
    QString url;
    QString path;
};

// "等待", "下载中", "已暂停", "已完成", "已完成（<未做的事>）" or "失败：<原因>".
QString stateText(TaskState state, const QString& reason);

}  // namespace tb::downloads::queue
