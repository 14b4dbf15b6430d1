#pragma once
// The download queue: songs waiting, running, paused, done or failed, at most maxRunning()
// of them downloading at once, each running task with an engine object of its own. Every
// state change is stored on the disk thread, a burst of them in one transaction (keep());
// at start the stored queue is read back and unfinished tasks go on by themselves. The window
// thread never waits here on the network or the disk: the engine reports through queued
// calls, the database and the file system are worked on by the disk thread, and stopping
// engine objects by a thread pool.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloads/queue/disk_worker.h"
#include "downloads/queue/engine_events.h"
#include "downloads/queue/queue_model.h"
#include "downloads/queue/store_trouble.h"

class QWidget;

namespace tb::downloads::queue {

class QueueStore;
class QueueWindow;

// A song as the list shows it (local text): its name and what the queue keeps beside it for
// the finished file's tags.
struct ListedSong {
    std::string name;
    std::string uploader;
    std::string published;
    std::string pageAddress;
};

class DownloadQueue : public QObject, private EngineListener {
    Q_OBJECT
public:
    // Opens the stored queue (databasePath empty: the user's, see queueDatabasePath()).
    // Boxes the queue raises are shown over parent when it is a widget.
    explicit DownloadQueue(QObject* parent = nullptr, const QString& databasePath = {});
    ~DownloadQueue() override;

    QueueModel* model() { return &m_model; }
    bool loaded() const { return m_loaded; }

    // Songs selected in the list (in list order): builds each file's address as the download
    // window does, asks before adding songs downloaded before, and queues them.
    void addSongs(const std::vector<ListedSong>& songs);
    // Songs known only by their names (local text).
    void addSongs(const std::vector<std::string>& localSongNames);
    void pause(const QList<qint64>& ids);
    void resume(const QList<qint64>& ids);  // paused tasks wait again
    void retry(const QList<qint64>& ids);   // failed tasks wait again
    // Asks first when unfinished files would go with them.
    void remove(const QList<qint64>& ids);

    int maxRunning() const { return m_maxRunning; }
    void setMaxRunning(int count);
    // The limit of all downloads together, in bytes per second (0: none); a change reaches
    // the running ones at once, and is kept for the next start (see downloadLimit()).
    qint64 downloadLimit() const { return m_downloadLimit; }
    void setDownloadLimit(qint64 bytesPerSecond);
    QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    // Tags written into each song that finishes from now on (see tagsOnCompletion()).
    bool writesTags() const { return m_writesTags; }
    void setWritesTags(bool on);
    // Where songs added from now on go inside the folder (see nameTemplate()). A template
    // longer than kMostTemplateBytes gives way to the default one, and nameTemplateProblem()
    // says so until another is set.
    QString nameTemplate() const { return m_nameTemplate; }
    void setNameTemplate(const QString& nameTemplate);
    QString nameTemplateProblem() const;

    // The song file at this address was downloaded before and is still there.
    bool downloadedBefore(const QString& url) const { return m_history.contains(url); }
    // Looks again which downloaded files are still present.
    void refreshHistory();

    // Why the queue's latest changes are not in its database (the window's status line);
    // empty when everything is saved.
    QString saveProblem() const { return troubleStatus(m_storeTrouble); }
    // How often what could not be saved is tried again.
    static constexpr int kSaveRetryMs = 3000;
    // Longest a kept change waits for the changes queued behind it before it is written.
    static constexpr std::chrono::milliseconds kMostSaveDelay{100};

    // Runs a job with the queue's store on its disk thread, behind every job posted before;
    // the store is only ever used there. The follow checks keep their records this way.
    void runOnStore(std::function<void(QueueStore&)> job) { write(std::move(job)); }
    // Queues the songs the follow checks found for a rule with 下载新歌 that have no task yet
    // (QueueStore::queueFoundSongs): named by the name template, tagged like any queued song,
    // without asking whether they were downloaded before; they came by themselves. The
    // window stays as it is.
    void queueFoundSongs();

    // Opens (or raises) the queue window.
    void showWindow();
    QueueWindow* window() const;

signals:
    void historyChanged();
    // saveProblem() changed.
    void saveStateChanged();
    // The stored queue has been read (and the tasks to continue started).
    void queueLoaded();
    // Nothing waits or runs any more after tasks ended.
    void queueEmptied(int finished, int failed);

private:
    struct Running {
        std::unique_ptr<Download> download;
        std::shared_ptr<EngineEvents> events;
        std::chrono::steady_clock::time_point sampleTime;
        qint64 sampleBytes = 0;
    };

    void sizeKnown(qint64 taskId, qint64 totalBytes) override;
    void progressed(qint64 taskId, qint64 doneBytes) override;
    void partialChecked(qint64 taskId, qint64 keptBytes, bool startedOver) override;
    void ended(qint64 taskId, int outcome, const QString& finalPath, qint64 doneBytes, bool tagsLeftOut) override;

    void takeLoaded(std::vector<QueueTask> tasks, std::vector<HistoryEntry> history, const QString& problem);
    // A database that was busy at the start opened later: its tasks go before the ones added
    // meanwhile, which stay as they are.
    // The songs the user queued meanwhile that the database holds unfinished give way.
    void mergeLoaded(std::vector<QueueTask> tasks, const std::vector<HistoryEntry>& history,
                     const std::vector<QueueTask>& queuedTwice);
    void giveWay(const std::vector<QueueTask>& queuedTwice, const std::vector<QueueTask>& stored);
    bool stoppingAt(const QString& path) const;
    std::vector<QueueTask> continueInterrupted(std::vector<QueueTask> tasks, std::vector<QueueTask>& interrupted);
    // Runs a store job on the disk thread; the store's trouble, when it changed, comes back.
    void write(std::function<void(QueueStore&)> job);
    // A job that only keeps changes in the store (keepTask, keepHistory): they are written
    // once no such job is queued behind it, or once they have waited kMostSaveDelay.
    void keep(std::function<void(QueueStore&)> job);
    void reportTrouble(QueueStore& store);
    void takeTrouble(StoreTrouble trouble, const QString& detail);
    void retrySaving();
    // Names and stores the songs on the disk thread, then lists them; `last`: the add's last part.
    void addNamed(std::vector<NewSong> songs, bool last);
    void takeAdded(const std::vector<QueueTask>& tasks, bool last = true);
    void takeHistory(const std::vector<HistoryEntry>& history);
    void removeChecked(const std::vector<qint64>& ids, int withFiles);
    void moveTasks(const QList<qint64>& ids, std::initializer_list<TaskState> from, TaskState to);
    void schedule();
    void start(QueueTask& task);
    // Lets the engine object go on the pool; the task may start again once it has stopped.
    void release(qint64 taskId);
    void save(const QueueTask& task);
    void refreshSpeeds();
    void showProblem(const QString& text);
    void useNameTemplate(const QString& nameTemplate);
    QWidget* boxParent() const;
    bool hasWork() const;

    QueueModel m_model;
    std::shared_ptr<QueueStore> m_store;
    std::map<qint64, Running> m_running;
    QHash<qint64, QString> m_stopping;        // engine objects still stopping, with their tasks' paths
    QHash<qint64, QString> m_removePartials;  // removed while stopping: their partial files go then
    QHash<QString, QString> m_history;        // address -> file, for files still present
    QString m_folder;
    int m_maxRunning = 0;
    qint64 m_downloadLimit = 0;
    bool m_writesTags = true;
    QString m_nameTemplate;
    bool m_nameTemplateTooLong = false;
    bool m_loaded = false;
    bool m_adding = false;
    QStringList m_unnamed;  // songs of the add under way that got no file name
    int m_finishedSinceIdle = 0;
    int m_failedSinceIdle = 0;
    QTimer m_speedTimer;
    StoreTrouble m_storeTrouble = StoreTrouble::None;
    bool m_troubleShown = false;  // the box once a run
    bool m_retrying = false;
    QTimer m_retryTimer;
    QPointer<QueueWindow> m_window;
    QThreadPool m_stopPool;
    std::atomic<int> m_keepsQueued{0};                  // keep() jobs posted and not run yet
    std::chrono::steady_clock::time_point m_keptSince;  // disk thread: the oldest change kept unwritten
    DiskWorker m_disk;                                  // last: its jobs end before the members above go
};

}  // namespace tb::downloads::queue
