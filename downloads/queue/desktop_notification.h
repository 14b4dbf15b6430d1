#pragma once
// The desktop notification that the queue has run empty, over the session bus
// (org.freedesktop.Notifications). Nothing happens when there is no session bus.

namespace tb::downloads::queue {

// Sends without waiting for an answer; call it off the window thread, as connecting to the
// bus the first time waits for the bus.
void notifyQueueFinished(int finished, int failed);

}  // namespace tb::downloads::queue
