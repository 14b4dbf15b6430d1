#include "platform/qt/event_wait.h"

#include "platform/runtime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace tb::platform::qt {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

void waitInEventLoop(const std::function<bool()>& finished, Clock::time_point deadline)
{
    QEventLoop loop;
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    for (;;) {
        const bool done = finished() || Clock::now() >= deadline;
        if (done) {
            loop.processEvents(QEventLoop::AllEvents);  // what is pending, once more
            return;
        }
        // Restarted on every pass: a timer that fired a little early, or during a nested
        // wait, must not leave this wait without a wake-up at the deadline.
        deadlineTimer.start(millisecondsUntil(deadline));
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void wakeEventLoop()
{
    // Called on the worker thread: posting an empty call is enough to end the wait's sleep.
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] {}, Qt::QueuedConnection);
}

}  // namespace

void installEventWaiter() { setEventWaiter({waitInEventLoop, wakeEventLoop}); }

}  // namespace tb::platform::qt
