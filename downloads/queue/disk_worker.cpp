/*
 * Runs posted jobs on one thread of their own by queueing each as a call on a context object
 * living there, so they run one at a time in posting order.
 */
#include "downloads/queue/disk_worker.h"

namespace tb::downloads::queue {

DiskWorker::DiskWorker() : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("queue disk"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

DiskWorker::~DiskWorker()
{
    // Behind every job posted so far.
    post([] { QThread::currentThread()->quit(); });
    m_thread.wait();
}

void DiskWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::QueuedConnection);
}

}  // namespace tb::downloads::queue
