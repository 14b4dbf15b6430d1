// Saves a picture of the 关注 window: an uploader followed from the list after 获取 against
// the demo site, a keyword, and the songs the first check found among two new uploads:
//   follow_window_screenshot OUTPUT.png
// Runs the whole program in a temporary directory; meant for a real X server such as Xvfb
// (tests/support/with-xvfb.sh).

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "catalogue/follow/follow_service.h"
#include "catalogue/follow_window.h"
#include "catalogue/main_window.h"
#include "shell/program.h"
#include "support/demo_stage.h"

namespace {

using tb::catalogue::MainWindow;

void grab(QWidget* window, const QString& output, bool& saved) { saved = tb::test_support::saveFramedPicture(window, output); }

}  // namespace

int main(int argc, char** argv)
{
    const auto picture = tb::test_support::pictureArgument(argc, argv);
    if (!picture)
        return 2;
    const QString output = *picture;
    tb::test_support::DemoStage stage;
    if (!stage.ready())
        return 1;
    tb::test_support::FixtureSite& site = stage.site();

    bool saved = false;
    tb::shell::runProgram(argc, argv, [&](const std::function<void()>& creationHandler) {
        auto window = std::make_unique<MainWindow>(creationHandler);
        MainWindow* shown = window.get();
        // The first check of a rule takes what is there; the uploads after it are new.
        QTimer::singleShot(300, shown, [shown, &site, output, &saved] {
            shown->findChild<QPushButton*>(QStringLiteral("按钮2"))->click();
            const QString uploader = shown->songList()->topLevelItem(0)->text(5);
            shown->followService()->followUploader(uploader);
            shown->followService()->followKeyword(QStringLiteral("晴天"));
            QTimer::singleShot(2500, shown, [shown, &site, uploader, output, &saved] {
                const std::string songs = R"({"songs":[{"title":"夜空中最亮的星（现场版）","user":")" + uploader.toStdString()
                                          + R"("},{"title":"晴天 吉他弹唱","user":"小林"}]})";
                tb::test_support::httpRequest(site.port(), "POST", "/__uploads", songs);
                shown->followService()->checkNow();
                QTimer::singleShot(3000, shown, [shown, output, &saved] {
                    tb::catalogue::FollowWindow* follow = shown->followWindow();
                    follow->show();
                    QTimer::singleShot(700, shown, [shown, follow, output, &saved] {
                        grab(follow, output, saved);
                        shown->quitProgram();
                    });
                });
            });
        });
        return window;
    });
    std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(output));
    return saved ? 0 : 1;
}
