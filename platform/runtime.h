#pragma once
// Run-time services every layer may call without depending on the window toolkit:
// the fatal run-time error, the message box and the event yield. The window layer
// installs the real implementations at start-up; plain unit tests keep the defaults.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tb::platform {

// Shows the box "错误" with the run-time error text (local text, GBK) and ends the
// process with exit code -1 without running the exit callback.
[[noreturn]] void fatalRuntimeError(std::optional<int> number, const std::string& message);

// The text of the fatal box, "运行时出错!\r\n\r\n" with the number and message lines, in GBK.
std::string fatalErrorText(std::optional<int> number, const std::string& message);

// Presents the fatal error text to the user and returns when the box is closed.
using FatalErrorPresenter = std::function<void(const std::string& text)>;
// Asks the user; content and caption are local text; returns the button number (0 OK .. 6 No).
using MessageBoxHandler = std::function<int(const std::string& content, int style, const std::string& caption)>;
// Handles pending window events once, without waiting.
using EventPump = std::function<void()>;

// Waits on the window thread, dispatching window events, until `finished` returns true or
// the deadline passes, and returns within a few milliseconds of either; it dispatches
// pending events at least once, even when it returns at once. wake may be called from any
// thread: it makes a running wait look at `finished` again.
struct EventWaiter {
    std::function<void(const std::function<bool()>& finished, std::chrono::steady_clock::time_point deadline)> wait;
    std::function<void()> wake;
};

void setFatalErrorPresenter(FatalErrorPresenter presenter);
void setMessageBoxHandler(MessageBoxHandler handler);
void setEventPump(EventPump pump);
// Without a waiter installed the wait calls pumpEvents about every 10 ms and sleeps on a
// condition variable in between.
void setEventWaiter(EventWaiter waiter);

int showMessageBox(const std::string& content, int style, const std::string& caption);
void pumpEvents();
void waitDispatchingEvents(const std::function<bool()>& finished, std::chrono::steady_clock::time_point deadline);
void wakeEventWaiter();

// Runs work on a thread of its own while the calling (window) thread waits for it,
// dispatching events, and returns once work has ended. work must end by itself; it runs on
// the calling thread when no thread can be started.
void runDispatchingEvents(const std::function<void()>& work);

}  // namespace tb::platform
