// A song fetched the way a user does it: "获取" in the main window, the list's context menu,
// "下载歌曲", the download window, and the file on disk, all against the fixture site.

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "downloads/window/download_window_widget.h"
#include "platform/config.h"
#include "support/fixture_site.h"
#include "support/modal_driver.h"
#include "support/scripted_message_boxes.h"

namespace tb::downloads {
namespace {

TEST(DownloadEndToEnd, ListedSongReachesTheDiskByteForByte)
{
    // Both host variables point at this one site and are set before the main window is made.
    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    test_support::ScriptedMessageBoxes boxes;
    // The chooser captures folder by reference, so it is emptied again at the end, before the
    // temporary folder is destroyed.
    setFolderChooser([&](QWidget*, const QString&) { return folder.path(); });

    catalogue::MainWindow mainWindow;
    mainWindow.show();
    QTest::mouseClick(mainWindow.findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
    QTreeWidget* list = mainWindow.songList();
    // The list is checked straight after the click, with no wait, so 获取 must have filled it by the
    // time the click returns.
    ASSERT_GT(list->topLevelItemCount(), 0) << "获取 listed no songs";

    const std::string fileName =
        test_support::percentEncodedEveryByte(list->topLevelItem(0)->text(2).toStdString()) + platform::config::fileSuffix();

    struct Seen {
        QString address;
        QString sizePart, donePart, percentPart;
        bool cleared = false;
    } seen;
    // Both handlers are registered before the right press below, because the menu and the modal
    // window block that call until they close.
    test_support::whenMenuOpens(QStringLiteral("下载歌曲"));
    test_support::whenModal<DownloadWindow>([&](DownloadWindow& window) {
        seen.address = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->text();
        // The 完毕 box is held open so the status figures can be read while it shows; after release
        // they are expected to clear.
        boxes.holdOpen("完毕");
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
        // If the box or 100% never comes, the parts stay empty and the checks after the window
        // closes fail.
        if (boxes.waitFor("完毕") && QTest::qWaitFor([&] { return window.statusPart(3) == QStringLiteral("100%"); }, 3000)) {
            seen.sizePart = window.statusPart(0);
            seen.donePart = window.statusPart(2);
            seen.percentPart = window.statusPart(3);
        }
        boxes.release();
        seen.cleared = QTest::qWaitFor([&] { return !window.timerRunning(); }, 10000) && window.statusPart(0).isEmpty()
                       && window.statusPart(1).isEmpty() && window.statusPart(2).isEmpty() && window.statusPart(3).isEmpty()
                       && window.progress() == 0;
        // Closing ends the modal window, which lets openContextMenuOnRow return.
        window.close();
    });
    test_support::openContextMenuOnRow(list, 0);
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());

    EXPECT_EQ(seen.address.toStdString(), "http://" + site.hostPort() + "/2016/jy/ok1/XII/" + fileName);
    // The bytes are fetched straight from the site, so the saved file is compared against what the
    // server serves.
    const std::string expected = test_support::httpRequest(site.port(), "GET", "/2016/jy/ok1/XII/" + fileName).body;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(seen.percentPart, QStringLiteral("100%"));
    EXPECT_TRUE(seen.sizePart.endsWith(QStringLiteral("KB")));
    // The size part equals the done part only when every byte of the file has arrived.
    EXPECT_EQ(seen.sizePart, seen.donePart);
    EXPECT_TRUE(seen.cleared);

    QFile saved(folder.filePath(QString::fromStdString(fileName)));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), expected);
    setFolderChooser({});
}

}  // namespace
}  // namespace tb::downloads
