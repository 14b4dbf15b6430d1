// "播放歌曲" from the main window's context menu opens the player on the selected song, with
// the address form that the list's origin asks for.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "modal_driver.h"
#include "player/player_window_widget.h"
#include "support/fixture_site.h"

namespace tb::player {
namespace {

constexpr int kSongKeyColumn = 7;

// The address of the player opened from the context menu on the list's first row.
QString playFirstRow(QTreeWidget* list)
{
    QString address;
    test_support::whenMenuOpens(QStringLiteral("播放歌曲"));
    test_support::whenModal<PlayerWindow>([&](PlayerWindow& window) {
        address = window.address().toString();
        window.close();
    });
    test_support::openContextMenuOnRow(list, 0);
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
    QTest::mouseClick(mainWindow.findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
    ASSERT_GT(list->topLevelItemCount(), 0) << "获取 listed no songs";
    const QString uploadedKey = list->topLevelItem(0)->text(kSongKeyColumn);
    EXPECT_EQ(playFirstRow(list), front + "/up/" + uploadedKey);

    // Search results give the other page form.
    const QString keyword = list->topLevelItem(0)->text(2).left(2);
    mainWindow.keywordBox()->setText(keyword);
    QTest::mouseClick(mainWindow.findChild<QPushButton*>(QStringLiteral("按钮6")), Qt::LeftButton);
    ASSERT_GT(list->topLevelItemCount(), 0) << "no search results for " << keyword.toStdString();
    const QString foundKey = list->topLevelItem(0)->text(kSongKeyColumn);
    EXPECT_EQ(playFirstRow(list), front + "/p/" + foundKey);
}

}  // namespace
}  // namespace tb::player
