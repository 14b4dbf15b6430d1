// The download queue's side that meets its database: the stored queue read at the start, or
// later when the database was busy, and what the store says when it cannot save.

#include "downloads/queue/download_queue.h"

#include <QWidget>

#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_store.h"
#include "downloads/queue/queue_window.h"

namespace tb::downloads::queue {

std::vector<QueueTask> DownloadQueue::continueInterrupted(std::vector<QueueTask> tasks, std::vector<QueueTask>& interrupted)
{
    for (QueueTask& task : tasks) {
        if (task.state == TaskState::Running) {
            task.state = TaskState::Waiting;  // the program ended while it ran: it goes on
            interrupted.push_back(task);
        }
    }
    return tasks;
}

void DownloadQueue::takeLoaded(std::vector<QueueTask> tasks, std::vector<HistoryEntry> history, const QString& problem)
{
    std::vector<QueueTask> interrupted;
    m_model.setTasks(continueInterrupted(std::move(tasks), interrupted));
    for (const QueueTask& task : interrupted)
        save(task);
    takeHistory(history);
    m_loaded = true;
    if (!problem.isEmpty())
        showProblem(problem);
    schedule();
    emit queueLoaded();
}

void DownloadQueue::mergeLoaded(std::vector<QueueTask> tasks, const std::vector<HistoryEntry>& history,
                                const std::vector<QueueTask>& queuedTwice)
{
    giveWay(queuedTwice, tasks);
    std::erase_if(tasks, [this](const QueueTask& task) { return m_model.task(task.id) != nullptr; });
    std::vector<QueueTask> interrupted;
    std::vector<QueueTask> merged = continueInterrupted(std::move(tasks), interrupted);
    merged.insert(merged.end(), m_model.tasks().begin(), m_model.tasks().end());
    m_model.setTasks(std::move(merged));
    for (const QueueTask& task : interrupted)
        save(task);
    takeHistory(history);
    schedule();
}

// The songs queued meanwhile that the database holds unfinished go: the database's tasks
// download them. Their partial files go too, unless a task of the database has the same name
// (it continues from them once the engine has let go).
void DownloadQueue::giveWay(const std::vector<QueueTask>& queuedTwice, const std::vector<QueueTask>& stored)
{
    std::vector<qint64> removed;
    for (const QueueTask& twice : queuedTwice) {
        const QueueTask* task = m_model.task(twice.id);
        if (!task || task->finished())
            continue;  // finished meanwhile: the song is there, and its task stays
        removed.push_back(task->id);
        const QString path = task->filePath();
        release(task->id);
        if (std::any_of(stored.begin(), stored.end(), [&](const QueueTask& other) { return other.filePath() == path; }))
            continue;
        if (m_stopping.contains(task->id))
            m_removePartials.insert(task->id, path);
        else
            m_disk.post([path] { removePartialDownloadOf(path); });
    }
    m_model.removeTasks(removed);
}

void DownloadQueue::write(std::function<void(QueueStore&)> job)
{
    m_disk.post([this, store = m_store, job = std::move(job)] {
        job(*store);
        reportTrouble(*store);
    });
}

// Many songs ending close together would each cost a transaction: the last change of a burst
// writes them all. The database lags the window by no more than the queued jobs (and at most
// kMostSaveDelay), and a song finished on the disk but not in the database is recognised as
// finished at the next start (QueueStore::loadTasks).
void DownloadQueue::keep(std::function<void(QueueStore&)> job)
{
    m_keepsQueued.fetch_add(1);
    m_disk.post([this, store = m_store, job = std::move(job)] {
        job(*store);
        const auto now = std::chrono::steady_clock::now();
        if (m_keptSince == std::chrono::steady_clock::time_point{})
            m_keptSince = now;
        const bool lastQueued = m_keepsQueued.fetch_sub(1) == 1;
        if (!lastQueued && now - m_keptSince < kMostSaveDelay)
            return;
        m_keptSince = {};
        store->writeKept();
        reportTrouble(*store);
    });
}

// Disk thread.
void DownloadQueue::reportTrouble(QueueStore& store)
{
    if (!store.takeTroubleChange())
        return;
    QMetaObject::invokeMethod(
        this, [this, trouble = store.trouble(), detail = store.troubleDetail()] { takeTrouble(trouble, detail); },
        Qt::QueuedConnection);
}

void DownloadQueue::takeTrouble(StoreTrouble trouble, const QString& detail)
{
    if (trouble == m_storeTrouble)
        return;
    m_storeTrouble = trouble;
    if (trouble == StoreTrouble::None) {
        m_retryTimer.stop();
    } else {
        m_retryTimer.start();
        if (!std::exchange(m_troubleShown, true))
            showProblem(troubleMessage(trouble, detail));
    }
    emit saveStateChanged();
}

void DownloadQueue::retrySaving()
{
    if (m_retrying)
        return;  // the last try is still waiting for the database
    m_retrying = true;
    m_disk.post([this, store = m_store] {
        const bool opened = store->retry();
        std::vector<QueueTask> tasks;
        std::vector<HistoryEntry> history;
        std::vector<QueueTask> queuedTwice;
        if (opened) {
            tasks = store->loadTasks();
            history = store->presentHistory();
            queuedTwice = store->takeQueuedTwice();
        }
        QMetaObject::invokeMethod(
            this,
            [this, opened, tasks = std::move(tasks), history = std::move(history),
             queuedTwice = std::move(queuedTwice)]() mutable {
                m_retrying = false;
                if (opened)
                    mergeLoaded(std::move(tasks), history, queuedTwice);
            },
            Qt::QueuedConnection);
        reportTrouble(*store);
    });
}

void DownloadQueue::takeHistory(const std::vector<HistoryEntry>& history)
{
    m_history.clear();
    for (const HistoryEntry& entry : history)
        m_history.insert(entry.url, entry.path);
    emit historyChanged();
}

void DownloadQueue::refreshHistory()
{
    m_disk.post([this, store = m_store] {
        std::vector<HistoryEntry> history = store->presentHistory();
        QMetaObject::invokeMethod(
            this, [this, history = std::move(history)] { takeHistory(history); }, Qt::QueuedConnection);
    });
}

}  // namespace tb::downloads::queue
