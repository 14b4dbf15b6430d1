// Saves a picture of the main window after one click on "获取" against the demo site:
//   main_window_screenshot OUTPUT.png
// Runs the whole program (skin included) in a temporary directory; meant for a real X
// server such as Xvfb (tests/support/with-xvfb.sh).

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "shell/program.h"
#include "support/fixture_site.h"
#include "support/private_home.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    const tb::test_support::PrivateHome home;  // the main window's download queue lives there
    tb::test_support::FixtureSite site({"--demo"});
    if (!site.started())
        return 1;
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    QTemporaryDir directory;
    QDir::setCurrent(directory.path());

    bool saved = false;
    tb::shell::runProgram(argc, argv, [&](const std::function<void()>& creationHandler) {
        auto window = std::make_unique<tb::catalogue::MainWindow>(creationHandler);
        tb::catalogue::MainWindow* shown = window.get();
        QTimer::singleShot(300, shown, [shown, output, &saved] {
            shown->findChild<QPushButton*>(QStringLiteral("按钮2"))->click();
            QTimer::singleShot(500, shown, [shown, output, &saved] {
                const QRect frame = shown->frameGeometry();
                saved = shown->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(output);
                shown->close();
            });
        });
        return window;
    });
    std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(output));
    return saved ? 0 : 1;
}
