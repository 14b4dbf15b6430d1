#pragma once
// The message box behind tb::platform::showMessageBox.
//
// The box is application-modal and stands above the window the user works in (the open
// modal window, else the active one). On the window thread the call returns when it closes.
// From any other thread (the download engine's) the box opens on the window thread, the
// windows keep repainting behind it, and only the calling thread waits for the answer; if
// the program is quitting, or the box goes away unanswered, the call returns the box's
// cancel answer instead of waiting.

#include <string>

namespace tb::platform::qt {

// Content and caption are local text; an empty caption gives "信息：". Returns 0 OK,
// 1 Cancel, 2 Abort, 3 Retry, 4 Ignore, 5 Yes, 6 No.
int showMessageBox(const std::string& content, int style, const std::string& caption);

// The answer that closing the box without a choice gives for the style's button set.
int cancelAnswer(int style);

// While stopped (the application is quitting), waiting threads give up and calls from
// other threads return the cancel answer at once.
void setCrossThreadBoxesStopped(bool stopped);
bool crossThreadBoxesStopped();

}  // namespace tb::platform::qt
