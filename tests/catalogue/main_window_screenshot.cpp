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
#include "support/demo_stage.h"

int main(int argc, char** argv)
{
    const auto picture = tb::test_support::pictureArgument(argc, argv);
    if (!picture)
        return 2;
    const QString output = *picture;
    const tb::test_support::DemoStage stage;
    if (!stage.ready())
        return 1;

    bool saved = false;
    tb::shell::runProgram(argc, argv, [&](const std::function<void()>& creationHandler) {
        auto window = std::make_unique<tb::catalogue::MainWindow>(creationHandler);
        tb::catalogue::MainWindow* shown = window.get();
        QTimer::singleShot(300, shown, [shown, output, &saved] {
            shown->findChild<QPushButton*>(QStringLiteral("按钮2"))->click();
            QTimer::singleShot(500, shown, [shown, output, &saved] {
                saved = tb::test_support::saveFramedPicture(shown, output);
                shown->close();
            });
        });
        return window;
    });
    std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(output));
    return saved ? 0 : 1;
}
