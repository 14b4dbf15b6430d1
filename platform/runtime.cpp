/*
 * Holds process-wide hooks for fatal errors, message boxes, event pumping and event waiting. Each
 * hook is copied out under a mutex before it is called, so a late installation cannot race a call.
 * Without a hook, fatal text goes to standard error and message boxes answer 0. The wait then
 * pumps events and sleeps on a condition variable that wakePumpingWait bumps. runDispatchingEvents
 * ties these together: its worker wakes the waiter when the work ends.
 */
#include "platform/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tb::platform {
namespace {

// The hooks are installed once at start-up, before any other thread exists; the mutex
// only keeps a late re-installation (tests) from racing a reader.
std::mutex hookMutex;
FatalErrorPresenter fatalPresenter;
MessageBoxHandler messageBoxHandler;
EventPump eventPump;
EventWaiter eventWaiter;

// The default waiter's sleep: woken by wakeEventWaiter, or after the pump interval.
constexpr std::chrono::milliseconds kPumpInterval{10};
std::mutex wakeMutex;
std::condition_variable wakeCondition;
unsigned long wakeCount = 0;

// finished is checked before the pump, so the last pump still handles what the worker posted. Each
// sleep lasts at most 10 ms or until the deadline. It ends early when wakeCount moves or finished
// turns true.
void waitPumpingEvents(const std::function<bool()>& finished, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const bool done = finished() || std::chrono::steady_clock::now() >= deadline;
        pumpEvents();
        if (done)
            return;
        std::unique_lock lock(wakeMutex);
        // The count is read under the lock, so a wake that lands before the sleep still changes it
        // and the predicate sees it.
        const unsigned long seen = wakeCount;
        wakeCondition.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kPumpInterval),
                                 [&] { return wakeCount != seen || finished(); });
    }
}

void wakePumpingWait()
{
    {
        std::lock_guard lock(wakeMutex);
        ++wakeCount;
    }
    wakeCondition.notify_all();
}

// The copy lets the hook run outside hookMutex, so a hook may itself call a setter.
template <typename Hook>
Hook copyOf(const Hook& hook)
{
    std::lock_guard lock(hookMutex);
    return hook;
}

}  // namespace

std::string fatalErrorText(std::optional<int> number, const std::string& message)
{
    // "运行时出错!" / "错误代码：" / "错误信息：" in GBK.
    std::string text = "\xD4\xCB\xD0\xD0\xCA\xB1\xB3\xF6\xB4\xED!\r\n\r\n";
    if (number)
        text += "\xB4\xED\xCE\xF3\xB4\xFA\xC2\xEB\xA3\xBA" + std::to_string(*number) + "\r\n\r\n";
    if (!message.empty())
        text += "\xB4\xED\xCE\xF3\xD0\xC5\xCF\xA2\xA3\xBA" + message + "\r\n";
    return text;
}

void fatalRuntimeError(std::optional<int> number, const std::string& message)
{
    const std::string text = fatalErrorText(number, message);
    if (auto presenter = copyOf(fatalPresenter))
        presenter(text);
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
    // The exit callback must not run after a fatal error: leave without atexit handlers.
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, hence the explicit flush of every C
    // stream just before it.
    std::_Exit(-1);
}

void setFatalErrorPresenter(FatalErrorPresenter presenter)
{
    std::lock_guard lock(hookMutex);
    fatalPresenter = std::move(presenter);
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(hookMutex);
    messageBoxHandler = std::move(handler);
}

void setEventPump(EventPump pump)
{
    std::lock_guard lock(hookMutex);
    eventPump = std::move(pump);
}

void setEventWaiter(EventWaiter waiter)
{
    std::lock_guard lock(hookMutex);
    eventWaiter = std::move(waiter);
}

void waitDispatchingEvents(const std::function<bool()>& finished, std::chrono::steady_clock::time_point deadline)
{
    const EventWaiter waiter = copyOf(eventWaiter);
    if (waiter.wait)
        waiter.wait(finished, deadline);
    else
        waitPumpingEvents(finished, deadline);
}

void wakeEventWaiter()
{
    const EventWaiter waiter = copyOf(eventWaiter);
    if (waiter.wake)
        waiter.wake();
    else
        wakePumpingWait();
}

void runDispatchingEvents(const std::function<void()>& work)
{
    std::atomic<bool> ended{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            ended = true;
            wakeEventWaiter();
        });
    } catch (const std::system_error&) {
        // With no thread to be had, the work runs here without dispatching events.
        work();
        return;
    }
    // The worker sets ended before waking, so the waiter's next check sees it. The deadline is
    // unbounded because the work must end by itself.
    waitDispatchingEvents([&ended] { return ended.load(); }, std::chrono::steady_clock::time_point::max());
    worker.join();
}

int showMessageBox(const std::string& content, int style, const std::string& caption)
{
    if (auto handler = copyOf(messageBoxHandler))
        return handler(content, style, caption);
    return 0;  // No window system: as if OK was pressed.
}

void pumpEvents()
{
    if (auto pump = copyOf(eventPump))
        pump();
}

}  // namespace tb::platform
