// The program with a stand-in start-up window, for the tests that need a whole process:
//   shell_program_child normal     the window closes itself at once; the program ends normally
//   shell_program_child no-window  the start-up window cannot be loaded
//   shell_program_child thread-fatal  another thread meets a fatal run-time error
//   shell_program_child out-of-memory  an allocation that cannot be served
// The fatal error box is replaced by a writer to standard error (but for thread-fatal,
// where the real box is shown, its caption and text printed and its OK pressed), and an
// extra exit callback reports on standard output that it ran. In normal mode the window
// also reports the icon it shows, the desktop entry it is matched to and the download
// engine's cap on connections to one server.
// The program's own options may follow the mode.

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>
#include <thread>

#include "downloads/engine/download_engine.h"
#include "platform/runtime.h"
#include "shell/program.h"

namespace {

// Kept where the compiler cannot leave the allocation out.
char* volatile hugeBlock = nullptr;

void writeFatalErrorToStandardError(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Presses OK on the fatal error box once it shows, after printing what it says.
void answerFatalBox()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        std::printf("box %s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
        std::fflush(stdout);
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc < 2 ? "normal" : argv[1];
    tb::shell::registerExitCallback([] { std::puts("exit callback ran"); });
    std::thread failing;
    const int result = tb::shell::runProgram(argc, argv, [&](const std::function<void()>& creationHandler) {
        std::unique_ptr<QWidget> window;
        if (mode == "thread-fatal") {
            answerFatalBox();
            failing = std::thread([] { tb::platform::fatalRuntimeError(4, "worker"); });
            return std::make_unique<QWidget>();  // stays open: only the fatal error ends the run
        }
        tb::platform::setFatalErrorPresenter(&writeFatalErrorToStandardError);
        if (mode == "no-window")
            return window;
        if (mode == "out-of-memory")
            hugeBlock = new char[std::size_t{1} << 50];
        window = std::make_unique<QWidget>();
        creationHandler();
        if (!qApp->styleSheet().isEmpty())
            std::puts("skin attached");
        // Drawn small and at a size no carried pixmap has: only a scalable icon gives both.
        std::printf("window icon drawn at:");
        for (const int side : {16, 512}) {
            const QSize drawn = window->windowIcon().pixmap(QSize(side, side)).size();
            std::printf(" %dx%d", drawn.width(), drawn.height());
        }
        std::printf("\ndesktop entry %s\n", qPrintable(QGuiApplication::desktopFileName()));
        std::printf("host connections %d\n", tb::downloads::hostConnectionLimit());
        QTimer::singleShot(0, window.get(), &QWidget::close);
        return window;
    });
    if (failing.joinable())
        failing.join();
    return result;
}
