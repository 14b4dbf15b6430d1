// "播放歌曲" from the main window's context menu opens the player on the selected song, with
// the address form that the list's origin asks for. Clicks, typing and the right press go
// through the window system, as a user's do.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "player/player_window_widget.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::player {
namespace {

constexpr int kSongKeyColumn = 7;

// The address of the player opened from the context menu on the list's first row.
QString playFirstRow(QTreeWidget* list)
{
    QString address;
    test_support::whenModalWindow<PlayerWindow>([&](PlayerWindow& window) {
        address = window.address().toString();
        // The browser view holds the keyboard and keeps Escape for the page; a user closes
        // the window with the title bar's button, which Xvfb without a window manager lacks.
        window.close();
    });
    test_support::chooseFromContextMenu(list, 0, QStringLiteral("播放歌曲"));
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    return address;
}

TEST(PlayerEndToEnd, ContextMenuPlaysTheSelectedSong)
{
    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    const QString front = QString::fromStdString("http://" + site.hostPort());

    catalogue::MainWindow mainWindow;
    mainWindow.show();
    QTreeWidget* list = mainWindow.songList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    test_support::clickThroughWindow(mainWindow.findChild<QPushButton*>(QStringLiteral("按钮2")));
    ASSERT_GT(list->topLevelItemCount(), 0) << "获取 listed no songs";
    const QString uploadedKey = list->topLevelItem(0)->text(kSongKeyColumn);
    EXPECT_EQ(playFirstRow(list), front + "/up/" + uploadedKey);

    // Search results give the other page form.
    const QString keyword = list->topLevelItem(0)->text(2).left(2);
    test_support::typeThroughWindow(mainWindow.keywordBox(), keyword);
    test_support::clickThroughWindow(mainWindow.findChild<QPushButton*>(QStringLiteral("按钮6")));
    ASSERT_GT(list->topLevelItemCount(), 0) << "no search results for " << keyword.toStdString();
    const QString foundKey = list->topLevelItem(0)->text(kSongKeyColumn);
    EXPECT_EQ(playFirstRow(list), front + "/p/" + foundKey);
}

}  // namespace
}  // namespace tb::player
