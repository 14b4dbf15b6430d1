#include "downloads/engine/download_engine.h"

#include "downloads/engine/address.h"
#include "downloads/engine/http_transfer.h"
#include "downloads/engine/server_connections.h"
#include "downloads/engine/task.h"
#include "downloads/engine/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace tb::downloads {
namespace {

constexpr auto kStopStep = std::chrono::milliseconds(20);
constexpr int kDownloadKind = 4096;

}  // namespace

void applyDownloadStartValues(TaskParam& settings)
{
    settings.mode = kDownloadKind;
    settings.connections = 5;
    settings.stopWait = 1000;
    settings.connectTimeout = 5000;
    settings.sendTimeout = 5001;
    settings.receiveTimeout = 10000;
    settings.receiveBlock = 10240;
}

void applyBriskValues(TaskParam& settings)
{
    settings.retryWait = 200;
    settings.retryWaitMax = 5000;
    settings.maxRetries = 5;
    settings.failFast = true;
    settings.boundedRanges = true;
    settings.minPartSize = 1 << 20;
    settings.keepConnections = true;
    settings.quickFirstRetry = true;
}

void setHostConnectionLimit(int connections) { ServerConnections::instance().setLimit(connections); }

int hostConnectionLimit() { return ServerConnections::instance().limit(); }

// What the object shares with its task's thread. The thread keeps it alive, so a task that
// outlives its object still finds it when it clears the link.
struct Download::Shared {
    std::mutex mutex;
    std::shared_ptr<Task> task;        // the link: set while the object is busy
    PooledThread thread;               // the thread of the latest task
    std::condition_variable unlinked;  // the task has cleared its link
    EngineSettings engine;
};

Download::Download() : m_shared(std::make_shared<Shared>()) { initialiseHttpClient(); }

Download::~Download()
{
    std::shared_ptr<Task> task;
    PooledThread thread;
    {
        std::lock_guard lock(m_shared->mutex);
        task = m_shared->task;
        thread = std::move(m_shared->thread);
    }
    bool endedOnItsOwn = true;
    if (task) {
        task->requestStop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(task->stopWait());
        const bool onTaskThread = thread.runsOnThisThread();
        std::unique_lock lock(m_shared->mutex);
        // A task that has ended on its own wakes this at once; a stopping one is looked at in steps.
        while (!onTaskThread && (!task->connectionsEnded() || m_shared->task == task)
               && std::chrono::steady_clock::now() < deadline)
            m_shared->unlinked.wait_for(lock, kStopStep, [&] { return m_shared->task != task; });
        endedOnItsOwn = m_shared->task != task;
        m_shared->task.reset();
    }
    if (!thread.joinable())
        return;
    // A task that has not ended by now finishes on its own thread, which owns all it uses.
    if (endedOnItsOwn && !thread.runsOnThisThread())
        thread.join();
    else
        thread.detach();
}

void Download::setRetryWait(int milliseconds)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->engine.retryWaitMs = milliseconds;
}

void Download::setCaBundle(const std::string& path)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->engine.caBundle = path;
}

bool Download::addTask(const TaskParam& settings)
{
    auto address = parseAddress(settings.url);
    if (!address)
        return false;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->task)
        return false;
    if (m_shared->thread.joinable())
        m_shared->thread.join();  // the previous task has cleared its link and is returning
    TaskParam copy = settings;
    copy.mode |= kDownloadKind;
    auto task = std::make_shared<Task>(copy, std::move(*address), m_shared->engine);
    try {
        m_shared->thread = PooledThread([task, shared = m_shared] {
            task->run();
            std::lock_guard lock(shared->mutex);
            if (shared->task == task)
                shared->task.reset();
            shared->unlinked.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_shared->task = std::move(task);
    return true;
}

std::int64_t Download::takeSpeed()
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->task ? m_shared->task->takeSpeed() : 0;
}

std::int64_t Download::doneLength()
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->task ? m_shared->task->doneLength() : 0;
}

bool Download::busy()
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->task != nullptr;
}

}  // namespace tb::downloads
