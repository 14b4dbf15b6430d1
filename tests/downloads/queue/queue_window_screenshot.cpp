// Saves a picture of the download queue window while it works against the demo site:
//   queue_window_screenshot OUTPUT.png
// Runs the whole program in a private home and a temporary directory: "获取", ten songs
// picked and "加入下载队列", one song missing on the site, one paused. Meant for a real X
// server such as Xvfb (tests/support/with-xvfb.sh).

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "catalogue/site_addresses.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/local_text.h"
#include "shell/program.h"
#include "support/demo_stage.h"

namespace {

using tb::catalogue::MainWindow;

void pickRowsAndQueue(MainWindow& window, const tb::test_support::FixtureSite& site)
{
    QTreeWidget* list = window.songList();
    // The sixth song is missing on the site; every file comes slowly enough to be seen.
    const std::string missing = tb::catalogue::songFileAddress(tb::platform::qt::toLocal(list->topLevelItem(5)->text(2)));
    site.setFaults(R"({"trickle": {"bytes": 1000, "ms": 50, "path": "/2016/"},)"
                   R"( "redirect": {"location": "/missing", "path": ")"
                   + missing.substr(missing.find('/', 7)) + "\"}}");
    for (int row = 0; row < 10; ++row)
        list->topLevelItem(row)->setSelected(true);
    window.songMenu()->actions()[2]->trigger();  // 加入下载队列
}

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
        QTimer::singleShot(300, shown, [shown, output, &saved, &site] {
            shown->findChild<QPushButton*>(QStringLiteral("按钮2"))->click();
            pickRowsAndQueue(*shown, site);
            tb::downloads::queue::DownloadQueue* queue = shown->downloadQueue();
            QTimer::singleShot(600, shown, [queue] { queue->pause({queue->model()->tasks().back().id}); });
            QTimer::singleShot(3200, shown, [shown, queue, output, &saved] {
                queue->window()->taskTable()->clearSelection();
                saved = queue->window()->grab().save(output);
                shown->close();
            });
        });
        return window;
    });
    std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(output));
    return saved ? 0 : 1;
}
