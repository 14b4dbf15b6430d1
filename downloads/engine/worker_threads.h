#pragma once
// Threads for the engine's tasks, connections and record savers, kept a few seconds after
// their job ends and given the next one. A list of small files would otherwise create and end
// three threads per file, which on a virtual machine costs more than fetching the file.

#include <functional>
#include <memory>
#include <thread>

namespace tb::downloads {

// A job on a pooled thread, handled like a std::thread that runs it: join() waits for the
// job to return, detach() lets it finish on its own, and one still joinable when destroyed is
// joined (as std::jthread does; the engine's jobs end on their own).
class PooledThread {
public:
    PooledThread() = default;
    // Throws std::system_error when no thread is idle and none can be created.
    explicit PooledThread(std::function<void()> job);
    ~PooledThread();
    PooledThread(PooledThread&& other) noexcept = default;
    PooledThread& operator=(PooledThread&& other) noexcept;
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;

    bool joinable() const { return m_job != nullptr; }
    void join();
    void detach() { m_job.reset(); }
    // Whether the calling thread is the one running this job.
    bool runsOnThisThread() const;

    struct Job;

private:
    std::shared_ptr<Job> m_job;
};

}  // namespace tb::downloads
