#pragma once
// The link between one running engine task and the queue: the engine calls back on its own
// threads, and what the queue needs of that reaches it on the window thread as queued calls,
// data progress at most ten times a second. The queue fills every task's TaskParam here.

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>

#include "downloads/engine/download_engine.h"
#include "downloads/queue/queue_task.h"

namespace tb::downloads::queue {

// What the queue hears about its running tasks, always on the window thread.
class EngineListener {
public:
    virtual ~EngineListener() = default;
    virtual void sizeKnown(qint64 taskId, qint64 totalBytes) = 0;
    virtual void progressed(qint64 taskId, qint64 doneBytes) = 0;
    // The task found an earlier run's partial file: keptBytes of it are used, or the task
    // started over (the server's file changed, or the record was unusable).
    virtual void partialChecked(qint64 taskId, qint64 keptBytes, bool startedOver) = 0;
    // outcome: the engine's TaskOutcome; finalPath: where a complete file went; tagsLeftOut:
    // the song's tags were asked for but not written, and the file is as served (a format
    // without tags we write, a file that could not be read as its format or whose layout
    // claims more or less than it holds, or one whose audio tagging would have changed).
    virtual void ended(qint64 taskId, int outcome, const QString& finalPath, qint64 doneBytes, bool tagsLeftOut) = 0;
};

class EngineEvents : public EngineEventListener {
public:
    // Least time between two progress calls of one task.
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    // listener must be a QObject living on the window thread; calls reach it while the link
    // is attached.
    EngineEvents(QObject* listenerObject, EngineListener* listener, qint64 taskId);

    // The engine's events (engine threads). A file already under the name is never replaced:
    // the queue chose a free name, and one taken since gets the engine's numbered name.
    void sizeKnown(std::int64_t totalBytes, const std::string& localPath) override;
    void received(std::int64_t bytes) override;
    void partialChecked(std::int64_t keptBytes, std::int64_t totalBytes, ContinueVerdict verdict,
                        const std::string& why) override;
    void ended(int outcome, std::int64_t doneBytes, const std::string& finalPath) override;
    // The finished file did not get its tags (on the task's thread, before ended()).
    void noteTagsLeftOut();
    // After this no call reaches the listener, also for events already raised.
    void detach();

private:
    void post(std::function<void(EngineListener&)> call);

    std::mutex m_mutex;
    QObject* m_listenerObject;
    EngineListener* m_listener;
    const qint64 m_taskId;
    qint64 m_doneBytes = 0;
    bool m_tagsLeftOut = false;
    std::chrono::steady_clock::time_point m_lastProgress{};
    std::shared_ptr<bool> m_attached = std::make_shared<bool>(true);  // read on the window thread
};

// The queue's numbered form of a taken path (local text): "name.m4a" becomes "name (2).m4a"
// and "name (2).m4a" becomes "name (3).m4a", as the queue names songs when it adds them;
// empty past "(99)".
std::string queueNumberedPath(const std::string& localPath);

// The one place the queue fills the engine's record for a task: the download window's start
// values, the address, the local path, the callback, continuing from what an earlier run (or
// a pause) left beside the local path, and with writeTags the song's tags written into the
// complete file before it takes its name.
void fillTaskParam(TaskParam& settings, const QueueTask& task, const std::shared_ptr<EngineEvents>& events,
                   bool writeTags);

}  // namespace tb::downloads::queue
