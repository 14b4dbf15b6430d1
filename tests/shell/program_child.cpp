// The program with a stand-in start-up window, for the tests that need a whole process:
//   shell_program_child normal     the window closes itself at once; the program ends normally
//   shell_program_child no-window  the start-up window cannot be loaded
// The fatal error box is replaced by a writer to standard error, and an extra exit
// callback reports on standard output that it ran.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "platform/runtime.h"
#include "shell/program.h"

namespace {

void writeFatalErrorToStandardError(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool loadWindow = argc < 2 || std::strcmp(argv[1], "no-window") != 0;
    tb::shell::registerExitCallback([] { std::puts("exit callback ran"); });
    return tb::shell::runProgram(argc, argv, [loadWindow](const std::function<void()>& creationHandler) {
        tb::platform::setFatalErrorPresenter(&writeFatalErrorToStandardError);
        std::unique_ptr<QWidget> window;
        if (!loadWindow)
            return window;
        window = std::make_unique<QWidget>();
        creationHandler();
        if (!qApp->styleSheet().isEmpty())
            std::puts("skin attached");
        QTimer::singleShot(0, window.get(), &QWidget::close);
        return window;
    });
}
