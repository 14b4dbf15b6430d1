#include "downloads/engine/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace tb::downloads {

struct PooledThread::Job {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread::id worker;
};

namespace {

// An idle thread ends after this long without a job.
constexpr auto kIdleLife = std::chrono::seconds(5);

// The pool lives as long as the longest-lived of its threads: each holds a share of it, so
// a thread still running when the program's statics go away finds it intact.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
public:
    static std::shared_ptr<WorkerPool> instance()
    {
        static const std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
        return pool;
    }

    void submit(std::shared_ptr<PooledThread::Job> job)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle >= m_jobs.size()) {
            m_wake.notify_one();
            return;
        }
        lock.unlock();
        try {
            std::thread(&WorkerPool::serve, shared_from_this()).detach();
        } catch (...) {
            lock.lock();
            m_jobs.pop_back();
            throw;
        }
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            ++m_idle;
            const bool gotJob = m_wake.wait_for(lock, kIdleLife, [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!gotJob)
                return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            run(*job);
            job.reset();  // what the job's work held goes before the thread waits again
            lock.lock();
        }
    }

    static void run(PooledThread::Job& job)
    {
        {
            std::lock_guard lock(job.mutex);
            job.worker = std::this_thread::get_id();
        }
        job.work();
        job.work = nullptr;  // the captures go before a joiner is told
        std::lock_guard lock(job.mutex);
        job.finished = true;
        job.done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<PooledThread::Job>> m_jobs;
    std::size_t m_idle = 0;
};

}  // namespace

PooledThread::PooledThread(std::function<void()> job) : m_job(std::make_shared<Job>())
{
    m_job->work = std::move(job);
    WorkerPool::instance()->submit(m_job);
}

PooledThread::~PooledThread()
{
    if (joinable())
        join();
}

PooledThread& PooledThread::operator=(PooledThread&& other) noexcept
{
    if (this != &other) {
        if (joinable())
            join();
        m_job = std::move(other.m_job);
    }
    return *this;
}

void PooledThread::join()
{
    if (!m_job)
        return;
    {
        std::unique_lock lock(m_job->mutex);
        if (m_job->worker == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        m_job->done.wait(lock, [this] { return m_job->finished; });
    }
    m_job.reset();
}

bool PooledThread::runsOnThisThread() const
{
    if (!m_job)
        return false;
    std::lock_guard lock(m_job->mutex);
    return m_job->worker == std::this_thread::get_id();
}

}  // namespace tb::downloads
