#pragma once
// Installs the Qt implementations of the run-time hooks (platform/runtime.h): the fatal
// error box, the message box, the event pump and the wait for a page fetch. Call once the
// QApplication exists.

#include <string>

namespace tb::platform::qt {

void installRuntimeHooks();

// The fatal error box alone: caption "错误", error icon, the text (local text). Without a
// QApplication the text goes to standard error.
void presentFatalError(const std::string& text);

}  // namespace tb::platform::qt
