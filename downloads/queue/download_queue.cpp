/*
 * Keeps the queue model, the running engine objects and the stored queue in step, all from the
 * window thread. Additions are named and stored on the disk thread and come back through
 * takeAdded. schedule() then starts waiting tasks until m_maxRunning engine objects run, and the
 * engine callbacks update and save each task. release() hands an engine object to m_stopPool to
 * stop, and m_stopping holds back any task at the same file until it has. Work posted to m_disk
 * reports back by queued calls on this object, and schedule() does nothing until m_loaded is set.
 */
#include "downloads/queue/download_queue.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "catalogue/site_addresses.h"
#include "downloads/engine/bandwidth_limit.h"
#include "downloads/engine/outcome_reason.h"
#include "downloads/queue/desktop_notification.h"
#include "downloads/queue/name_template.h"
#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_settings.h"
#include "downloads/queue/queue_store.h"
#include "downloads/queue/queue_window.h"
#include "downloads/queue/text_bounds.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

using platform::qt::fromLocal;

// Period of refreshSpeeds, which turns the bytes done since the previous sample into bytes per
// second.
constexpr int kSpeedPeriodMs = 1000;
// Engine objects stop in parallel, each within its task's stopWait.
constexpr int kStoppingThreads = 4;
// Songs added at once are named and stored in two steps: these first (or as many as may run
// at once, when more), so that they download while the disk thread names the rest.
constexpr std::size_t kFirstAdded = 6;

QString failureReason(int outcome)
{
    const std::string_view reason = outcomeReason(outcome);
    // A number the engine never ends with leaves the download window's bare failure message.
    return reason.empty() ? QStringLiteral("下载失败") : QString::fromUtf8(reason.data(), qsizetype(reason.size()));
}

}  // namespace

DownloadQueue::DownloadQueue(QObject* parent, const QString& databasePath)
    : QObject(parent),
      m_store(std::make_shared<QueueStore>(databasePath.isEmpty() ? queueDatabasePath() : databasePath)),
      m_folder(downloadFolder()),
      m_maxRunning(queue::maxRunning()),
      m_downloadLimit(queue::downloadLimit()),
      m_writesTags(tagsOnCompletion())
{
    useNameTemplate(queue::nameTemplate());
    // The stored limit reaches the engine before any task starts.
    setBandwidthLimit(m_downloadLimit);
    m_stopPool.setMaxThreadCount(kStoppingThreads);
    m_speedTimer.setInterval(kSpeedPeriodMs);
    connect(&m_speedTimer, &QTimer::timeout, this, &DownloadQueue::refreshSpeeds);
    m_speedTimer.start();
    m_retryTimer.setInterval(kSaveRetryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &DownloadQueue::retrySaving);
    // Opening and reading the store happen on the disk thread. The job holds its own copy of the
    // store pointer, and its results reach takeLoaded on the window thread through a queued call.
    m_disk.post([this, store = m_store] {
        const QString problem = store->open();
        std::vector<QueueTask> tasks = store->loadTasks();
        std::vector<HistoryEntry> history = store->presentHistory();
        QMetaObject::invokeMethod(
            this,
            [this, tasks = std::move(tasks), history = std::move(history), problem]() mutable {
                takeLoaded(std::move(tasks), std::move(history), problem);
            },
            Qt::QueuedConnection);
        reportTrouble(*store);
    });
}

DownloadQueue::~DownloadQueue()
{
    // Running tasks stop where they are and stay "running" in the database, so the next
    // start continues them.
    std::vector<qint64> running;
    // The ids are copied first because release() erases entries from m_running, which would break
    // a loop over it.
    for (const auto& [id, entry] : m_running)
        running.push_back(id);
    for (const qint64 id : running)
        release(id);
    // Blocks until every engine object handed to the pool has stopped.
    m_stopPool.waitForDone();
    // The store moves into a last disk job, so it is destroyed on the disk thread where it is
    // used. m_disk, as the last member, is destroyed first and runs this job before its thread
    // ends.
    m_disk.post([store = std::move(m_store)]() mutable { store.reset(); });
}

QWidget* DownloadQueue::boxParent() const
{
    // The open queue window comes first; otherwise the parent, or null when the parent is not a
    // widget.
    if (m_window && m_window->isVisible())
        return m_window;
    return qobject_cast<QWidget*>(parent());
}

void DownloadQueue::showProblem(const QString& text)
{
    // Not modal: the program goes on while the box is open.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("下载队列"), text, QMessageBox::Ok, boxParent());
    // The box is created with new and frees itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

bool DownloadQueue::stoppingAt(const QString& path) const
{
    // Searches the values of m_stopping, the file paths of engine objects still stopping, not its
    // task ids.
    return std::find(m_stopping.cbegin(), m_stopping.cend(), path) != m_stopping.cend();
}

void DownloadQueue::addSongs(const std::vector<std::string>& localSongNames)
{
    std::vector<ListedSong> songs;
    // Only the name is known; uploader, publishing date and page address stay empty.
    for (const std::string& name : localSongNames)
        songs.push_back({name, {}, {}, {}});
    addSongs(songs);
}

void DownloadQueue::addSongs(const std::vector<ListedSong>& listedSongs)
{
    // Building the addresses lets window events through; a second add meanwhile is ignored.
    if (m_adding)
        return;
    m_adding = true;
    // Only unfinished tasks count, so a song whose task finished can be queued again. Adding each
    // new address below also drops duplicates within the same add.
    QSet<QString> queued;
    for (const QueueTask& task : m_model.tasks())
        if (task.unfinished())
            queued.insert(task.url);
    std::vector<NewSong> songs;
    QStringList downloadedAgain;
    const auto field = [](const std::string& local) { return boundedText(fromLocal(local), kMostFieldBytes); };
    for (const ListedSong& listed : listedSongs) {
        // The name as the queue keeps it also gives the address: a title past the bound is
        // no title a server keeps, and the address stays within what the engine records.
        const QString whole = fromLocal(listed.name);
        const QString name = boundedText(whole, kMostFieldBytes);
        // When bounding cut nothing, the list's own local bytes make the address; otherwise the
        // shortened name is converted back to local text first.
        const std::string addressName = name.size() == whole.size() ? listed.name : platform::qt::toLocal(name);
        NewSong song{name, fromLocal(catalogue::songFileAddress(addressName)),
                     SongFacts{field(listed.uploader), field(listed.published),
                               boundedText(fromLocal(listed.pageAddress), kMostAddressBytes)}};
        if (queued.contains(song.url))
            continue;  // already waiting, running, paused or failed in the queue
        queued.insert(song.url);
        if (downloadedBefore(song.url))
            downloadedAgain << song.songName;
        songs.push_back(std::move(song));
    }
    if (!downloadedAgain.isEmpty()) {
        const QString question =
            QStringLiteral("以下歌曲已经下载过：\n%1\n\n要再下载一次吗？").arg(downloadedAgain.join(QLatin1Char('\n')));
        if (QMessageBox::question(boxParent(), QStringLiteral("加入下载队列"), question) != QMessageBox::Yes)
            std::erase_if(songs, [this](const NewSong& song) { return downloadedBefore(song.url); });
    }
    // Cleared before the window opens, even when nothing is left to add.
    m_adding = false;
    showWindow();
    if (songs.empty())
        return;
    // Example: 20 songs with m_maxRunning 3 give a first part of max(6, 3) = 6 songs (last false)
    // and a second of 14 (last true). With 4 songs only one part is made, and it is the last.
    const std::size_t first = std::max(kFirstAdded, static_cast<std::size_t>(m_maxRunning));
    const auto firstEnd = songs.begin() + static_cast<std::ptrdiff_t>(std::min(songs.size(), first));
    addNamed(std::vector<NewSong>(songs.begin(), firstEnd), firstEnd == songs.end());
    if (firstEnd != songs.end())
        addNamed(std::vector<NewSong>(firstEnd, songs.end()), true);
}

void DownloadQueue::addNamed(std::vector<NewSong> songs, bool last)
{
    // Folder and template are copied now, so a later change of either does not affect this add.
    write([this, songs = std::move(songs), folder = m_folder, nameTemplate = m_nameTemplate.toStdString(),
           last](QueueStore& store) {
        std::vector<QueueTask> added = store.addSongs(songs, folder, nameTemplate);
        QMetaObject::invokeMethod(
            this, [this, added = std::move(added), last] { takeAdded(added, last); }, Qt::QueuedConnection);
    });
}

void DownloadQueue::queueFoundSongs()
{
    write([this, folder = m_folder, nameTemplate = m_nameTemplate.toStdString()](QueueStore& store) {
        std::vector<QueueTask> added = store.queueFoundSongs(folder, nameTemplate, [](const QString& name) {
            return fromLocal(catalogue::songFileAddress(platform::qt::toLocal(name)));
        });
        // Nothing comes back when nothing was found, so no schedule() runs for it.
        if (!added.empty())
            QMetaObject::invokeMethod(
                this, [this, added = std::move(added)] { takeAdded(added); }, Qt::QueuedConnection);
    });
}

void DownloadQueue::takeAdded(const std::vector<QueueTask>& tasks, bool last)
{
    std::vector<QueueTask> named;
    for (const QueueTask& task : tasks) {
        // The store leaves the file name empty for a song it could not name; such songs are not
        // listed.
        if (task.fileName.isEmpty())
            m_unnamed << task.songName;
        else
            named.push_back(task);
    }
    m_model.appendTasks(named);
    // One box for all the songs of an add.
    if (const QStringList unnamed = last ? std::exchange(m_unnamed, {}) : QStringList(); !unnamed.isEmpty())
        showProblem(QStringLiteral("保存文件夹的路径太长，以下歌曲无法取得文件名，没有加入队列：\n%1")
                        .arg(unnamed.join(QLatin1Char('\n'))));
    schedule();
}

bool DownloadQueue::hasWork() const
{
    // Paused, done and failed tasks do not keep the queue busy.
    for (const QueueTask& task : m_model.tasks())
        if (task.state == TaskState::Waiting || task.state == TaskState::Running)
            return true;
    return false;
}

void DownloadQueue::schedule()
{
    if (!m_loaded)
        return;
    // Tasks start in model order. Example: limit 3 with 2 already running lets only the first
    // eligible waiting task start.
    int running = static_cast<int>(m_running.size());
    for (const QueueTask& listed : m_model.tasks()) {
        if (running >= m_maxRunning)
            break;
        // A task waits while an engine still stopping holds its file (a task that gave way).
        if (listed.state != TaskState::Waiting || m_stopping.contains(listed.id) || stoppingAt(listed.filePath()))
            continue;
        // Looked up again for a task that start() can change, since the listed one is const.
        start(*m_model.task(listed.id));
        ++running;
    }
}

void DownloadQueue::start(QueueTask& task)
{
    // Inside the class, this converts to the privately inherited listener.
    EngineListener* listener = this;
    auto events = std::make_shared<EngineEvents>(this, listener, task.id);
    TaskParam settings;
    fillTaskParam(settings, task, events, m_writesTags);
    auto download = std::make_unique<Download>();
    // When the engine refuses the task it fails at once and gets no m_running entry.
    if (!download->addTask(settings)) {
        task.state = TaskState::Failed;
        task.reason = failureReason(kOutcomeUnsupported);
    } else {
        task.state = TaskState::Running;
        task.reason.clear();
        // The speed sample starts now, from 0 bytes.
        m_running[task.id] = Running{std::move(download), std::move(events), std::chrono::steady_clock::now(), 0};
    }
    m_model.taskChanged(task.id);
    save(task);
}

void DownloadQueue::release(qint64 taskId)
{
    // A task that is not running has nothing to release.
    const auto found = m_running.find(taskId);
    if (found == m_running.end())
        return;
    found->second.events->detach();
    // Turned into a shared_ptr so the pool job can be copied into a std::function, which needs a
    // copyable callable.
    std::shared_ptr<Download> download = std::move(found->second.download);
    m_running.erase(found);
    const QueueTask* task = m_model.task(taskId);
    // The path, empty when the task is gone, lets schedule() hold back any waiting task using the
    // same file.
    m_stopping.insert(taskId, task ? task->filePath() : QString());
    m_stopPool.start([this, download, taskId]() mutable {
        download.reset();  // asks a running task to stop and waits up to its stopWait
        QMetaObject::invokeMethod(
            this,
            [this, taskId] {
                // Back on the window thread once stopped: the entry goes, a partial file that
                // removeChecked left waiting is deleted on the disk thread, and held-back tasks
                // may start.
                m_stopping.remove(taskId);
                if (m_removePartials.contains(taskId))
                    m_disk.post([path = m_removePartials.take(taskId)] { removePartialDownloadOf(path); });
                schedule();
            },
            Qt::QueuedConnection);
    });
}

void DownloadQueue::save(const QueueTask& task)
{
    // Through keep(), so a burst of state changes is written together.
    keep([task](QueueStore& store) { store.keepTask(task); });
}

void DownloadQueue::sizeKnown(qint64 taskId, qint64 totalBytes)
{
    if (QueueTask* task = m_model.task(taskId)) {
        task->totalBytes = totalBytes;
        m_model.taskChanged(taskId);
        save(*task);
    }
}

// Progress changes only the model; the stored byte count follows at the task's next save.
void DownloadQueue::progressed(qint64 taskId, qint64 doneBytes)
{
    if (QueueTask* task = m_model.task(taskId)) {
        task->doneBytes = doneBytes;
        m_model.taskChanged(taskId);
    }
}

void DownloadQueue::partialChecked(qint64 taskId, qint64 keptBytes, bool startedOver)
{
    if (QueueTask* task = m_model.task(taskId)) {
        // The bytes kept from an earlier partial file become the starting count, 0 when it started
        // over.
        task->doneBytes = keptBytes;
        if (startedOver)
            qInfo("download queue: %s starts over from byte 0", qPrintable(task->fileName));
        m_model.taskChanged(taskId);
    }
}

void DownloadQueue::ended(qint64 taskId, int outcome, const QString& finalPath, qint64 doneBytes, bool tagsLeftOut)
{
    // Released first, so the ended task no longer counts in m_running when schedule() runs below;
    // a task removed meanwhile ends here.
    release(taskId);
    QueueTask* task = m_model.task(taskId);
    if (!task)
        return;
    task->doneBytes = doneBytes;
    if (outcome == kOutcomeComplete) {
        task->state = TaskState::Done;
        task->reason = tagsLeftOut ? QStringLiteral("未写入歌曲信息") : QString();
        // The engine numbers the name when it was taken after the task was queued.
        if (!finalPath.isEmpty())
            task->fileName = QFileInfo(finalPath).fileName();
        // A negative total leaves doneBytes as the engine reported it.
        if (task->totalBytes >= 0)
            task->doneBytes = task->totalBytes;
        // History maps the address to the final file, which downloadedBefore() then finds.
        m_history.insert(task->url, task->filePath());
        keep([done = *task](QueueStore& store) { store.keepHistory(done); });
        ++m_finishedSinceIdle;
        emit historyChanged();
    } else {
        task->state = TaskState::Failed;
        task->reason = failureReason(outcome);
        ++m_failedSinceIdle;
    }
    m_model.taskChanged(taskId);
    save(*task);
    schedule();
    // Once nothing waits or runs, the counts since the last idle go out and restart at 0; e.g. 3
    // finished and 1 failed notify (3, 1). The notification goes through the disk thread because
    // connecting to the bus may wait.
    if (!hasWork()) {
        const int finished = std::exchange(m_finishedSinceIdle, 0);
        const int failed = std::exchange(m_failedSinceIdle, 0);
        m_disk.post([finished, failed] { notifyQueueFinished(finished, failed); });
        emit queueEmptied(finished, failed);
    }
}

void DownloadQueue::pause(const QList<qint64>& ids)
{
    moveTasks(ids, {TaskState::Waiting, TaskState::Running}, TaskState::Paused);
}

void DownloadQueue::resume(const QList<qint64>& ids) { moveTasks(ids, {TaskState::Paused}, TaskState::Waiting); }

void DownloadQueue::retry(const QList<qint64>& ids) { moveTasks(ids, {TaskState::Failed}, TaskState::Waiting); }

void DownloadQueue::moveTasks(const QList<qint64>& ids, std::initializer_list<TaskState> from, TaskState to)
{
    // Unknown ids and tasks in other states are skipped; release() does nothing for tasks not
    // running.
    for (const qint64 id : ids) {
        QueueTask* task = m_model.task(id);
        if (!task || std::find(from.begin(), from.end(), task->state) == from.end())
            continue;
        release(id);  // a running task stops where it is; its partial file stays for later
        task->state = to;
        task->reason.clear();
        m_model.taskChanged(id);
        save(*task);
    }
    schedule();
}

void DownloadQueue::remove(const QList<qint64>& ids)
{
    // Which of them left files behind is a question for the disk thread; running tasks
    // always have theirs.
    std::vector<qint64> removed;
    std::vector<std::pair<QString, QString>> toLookAt;  // address, final path
    // Running tasks are counted as having files without asking the disk; finished ones are not
    // counted at all.
    int running = 0;
    for (const qint64 id : ids) {
        const QueueTask* task = m_model.task(id);
        if (!task)
            continue;
        removed.push_back(id);
        if (m_running.count(id) > 0)
            ++running;
        else if (task->unfinished())
            toLookAt.emplace_back(task->url, task->filePath());
    }
    if (removed.empty())
        return;
    // The disk thread checks the other unfinished tasks for partial files, then removeChecked runs
    // back on the window thread.
    m_disk.post([this, removed, toLookAt, running] {
        int withFiles = running;
        for (const auto& [url, path] : toLookAt)
            withFiles += hasPartialDownload(url, path) ? 1 : 0;
        QMetaObject::invokeMethod(
            this, [this, removed, withFiles] { removeChecked(removed, withFiles); }, Qt::QueuedConnection);
    });
}

void DownloadQueue::removeChecked(const std::vector<qint64>& ids, int withFiles)
{
    // The user is asked only when some unfinished file would be deleted; a No keeps every task.
    if (withFiles > 0) {
        const QString question = QStringLiteral("要删除选中的 %1 个任务吗？其中 %2 个没有下载完，已下载的部分文件也会被删除。")
                                     .arg(ids.size())
                                     .arg(withFiles);
        if (QMessageBox::question(boxParent(), QStringLiteral("删除"), question) != QMessageBox::Yes)
            return;
    }
    std::vector<qint64> removed;
    for (const qint64 id : ids) {
        const QueueTask* task = m_model.task(id);
        if (!task)
            continue;  // removed meanwhile
        removed.push_back(id);
        if (task->finished())
            continue;  // a finished song's file stays
        // A stopped engine may still hold the file, so its deletion waits in m_removePartials for
        // release's callback; otherwise the disk thread deletes it now.
        release(id);
        if (m_stopping.contains(id))
            m_removePartials.insert(id, task->filePath());  // once the engine has let go of it
        else
            m_disk.post([path = task->filePath()] { removePartialDownloadOf(path); });
    }
    // Finished tasks leave the model and the store too, but their files stay.
    m_model.removeTasks(removed);
    write([removed](QueueStore& store) { store.removeTasks(removed); });
    schedule();
}

void DownloadQueue::setMaxRunning(int count)
{
    // Example: 0 becomes 1, and anything above kMostRunning becomes kMostRunning; the clamped
    // value is what gets stored.
    m_maxRunning = std::clamp(count, 1, kMostRunning);
    m_disk.post([count = m_maxRunning] { queue::setMaxRunning(count); });
    // More may start now; running tasks beyond a lower limit finish as they are.
    schedule();
}

void DownloadQueue::setDownloadLimit(qint64 bytesPerSecond)
{
    // A negative limit becomes 0, no limit.
    m_downloadLimit = std::max<qint64>(0, bytesPerSecond);
    setBandwidthLimit(m_downloadLimit);
    m_disk.post([limit = m_downloadLimit] { queue::setDownloadLimit(limit); });
}

void DownloadQueue::setFolder(const QString& folder)
{
    // Affects songs added from now on, since addNamed copies the folder when it is called.
    m_folder = folder;
    m_disk.post([folder] { setDownloadFolder(folder); });
}

void DownloadQueue::setWritesTags(bool on)
{
    m_writesTags = on;
    m_disk.post([on] { setTagsOnCompletion(on); });
}

void DownloadQueue::useNameTemplate(const QString& nameTemplate)
{
    // A template that boundedText shortens is too long; the default is used in its place.
    m_nameTemplateTooLong = boundedText(nameTemplate, kMostTemplateBytes).size() != nameTemplate.size();
    m_nameTemplate = m_nameTemplateTooLong ? QString::fromUtf8(kDefaultNameTemplate) : nameTemplate;
}

void DownloadQueue::setNameTemplate(const QString& nameTemplate)
{
    useNameTemplate(nameTemplate);
    // Stores the template in use, the default when the given one was too long.
    m_disk.post([kept = m_nameTemplate] { queue::setNameTemplate(kept); });
}

QString DownloadQueue::nameTemplateProblem() const
{
    if (!m_nameTemplateTooLong)
        return {};
    return QStringLiteral("文件名格式太长（超过 %1 字节，任何路径都容纳不下），已改用默认格式 %2")
        .arg(kMostTemplateBytes)
        .arg(QString::fromUtf8(kDefaultNameTemplate));
}

void DownloadQueue::refreshSpeeds()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, entry] : m_running) {
        const QueueTask* task = m_model.task(id);
        if (!task)
            continue;
        const double seconds = std::chrono::duration<double>(now - entry.sampleTime).count();
        // A zero interval is skipped so there is no division by zero.
        if (seconds <= 0)
            continue;
        // Example: 300000 bytes more over 1.5 s give 200000 bytes per second.
        m_model.setSpeed(id, static_cast<double>(task->doneBytes - entry.sampleBytes) / seconds);
        entry.sampleTime = now;
        entry.sampleBytes = task->doneBytes;
    }
}

QueueWindow* DownloadQueue::window() const { return m_window.data(); }

void DownloadQueue::showWindow()
{
    // Made once and kept through QPointer; if the window is destroyed, it is made again here.
    if (!m_window)
        m_window = new QueueWindow(*this, qobject_cast<QWidget*>(parent()));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace tb::downloads::queue
