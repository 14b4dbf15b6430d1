#pragma once
// The program's life: start-up, the main message loop and the orderly end.

#include <functional>
#include <memory>

class QApplication;
class QTranslator;
class QWidget;

namespace tb::shell {

// Builds the start-up window. The window runs creationHandler once it is built and before
// it is first shown; nullptr means the window could not be loaded.
using MainWindowFactory = std::function<std::unique_ptr<QWidget>(const std::function<void()>& creationHandler)>;

// Starts the window system, creates the shared state, registers exitCallback, loads the
// start-up window (whose creation handler applies the skin), runs the message loop until
// the last window closes, then runs the registered exit callbacks once and returns 0.
// A fatal run-time error ends the process from inside with exit code -1 instead.
// The program's own options are read first (program_options.h): --help and --version
// print and return 0 before anything else runs. Once the window system is up, a start while
// the program already runs for this user (single_instance.h) hands its arguments to it and
// returns 0 at once (1, after saying so in a box, when the running one does not answer);
// the running one brings its start-up window forward. --cache-folder moves into the cache
// folder (cache_folder.h) before the shared state is created, and a folder that cannot be
// entered is a fatal run-time error.
int runProgram(int& argc, char** argv, const MainWindowFactory& createMainWindow);

// Loads Qt's own Chinese translation into translator (which must outlive its use) and
// installs it, so standard buttons read 确定/取消/是/否; nothing when it is not installed.
void loadToolkitTranslation(QApplication& application, QTranslator& translator);

// Adds a callback that runs once when the program ends normally, after the message loop
// and in the order registered; never after a fatal run-time error.
void registerExitCallback(std::function<void()> callback);

}  // namespace tb::shell
