#pragma once
// The window thread's wait for a page fetch, made with Qt: it sleeps in the event loop and
// wakes for window events, for the worker's end (a queued call posted from the worker
// thread) and for a timer at the deadline.

namespace tb::platform::qt {

// Installs the Qt waiter as the platform's event waiter (platform::setEventWaiter).
// Call on the window thread once the QApplication exists.
void installEventWaiter();

}  // namespace tb::platform::qt
