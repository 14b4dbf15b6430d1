#pragma once
// A thread of its own that runs jobs one after another in the order posted: the queue's
// database and file-system work, so the window thread never waits on the disk.

#include <QThread>
#include <functional>
#include <memory>

namespace tb::downloads::queue {

class DiskWorker {
public:
    DiskWorker();
    // Runs every job posted so far, then ends the thread.
    ~DiskWorker();
    DiskWorker(const DiskWorker&) = delete;
    DiskWorker& operator=(const DiskWorker&) = delete;

    void post(std::function<void()> job);

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;  // lives on m_thread; jobs are delivered to it
};

}  // namespace tb::downloads::queue
