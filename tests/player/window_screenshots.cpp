// Saves pictures of the player and download windows for the README:
//   tests/support/with-xvfb.sh build/tests/player/window_screenshots <output folder>
// The player shows a song page of the fixture site, so the picture holds its player box.

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "downloads/window/download_window_widget.h"
#include "player/player_window_widget.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "text/charset.h"

namespace {

bool save(QWidget& window, const QString& path)
{
    QTest::qWait(300);  // let the last paint land
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    tb::player::prepareBrowserEnvironment();
    QApplication app(argc, argv);
    const QDir output(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    tb::test_support::FixtureSite site;
    if (!site.started())
        return 1;
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);
    tb::shell::globalInitialiser();

    bool saved = true;
    {
        tb::player::PlayerWindow player(nullptr, "172787", 1);
        QSignalSpy loaded(player.browser(), &QWebEngineView::loadFinished);
        player.show();
        loaded.wait(20000);
        saved &= save(player, output.filePath(QStringLiteral("player-window.png")));
    }
    {
        tb::downloads::DownloadWindow download(nullptr, tb::text::utf8ToLocal("晴天"));
        download.findChild<QLineEdit*>(QStringLiteral("编辑框2"))->setText(QStringLiteral("/home/user/音乐"));
        download.show();
        saved &= save(download, output.filePath(QStringLiteral("download-window.png")));
    }
    tb::shell::exitCallback();
    return saved ? 0 : 1;
}
