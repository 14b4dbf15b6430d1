#pragma once
// The desktop notification that the queue has run empty, over the session bus
// (org.freedesktop.Notifications). Nothing happens when there is no session bus.

#include <QString>

namespace tb::downloads::queue {

// Sends without waiting for an answer; call it off the window thread, as connecting to the
// bus the first time waits for the bus.
void notifyQueueFinished(int finished, int failed);

// Any notification of the program: its summary, body and icon name. The same care applies.
void notifyDesktop(const QString& summary, const QString& body, const QString& icon);

}  // namespace tb::downloads::queue
