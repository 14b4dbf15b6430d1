#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "catalogue/song_list.h"
#include "catalogue_test_support.h"
#include "platform/config.h"
#include "text/charset.h"

namespace tb::catalogue {
namespace {

using MainWindowLayout = CatalogueWindowTest;

struct ControlCase {
    const char* name;
    QRect geometry;
    const char* caption;
    bool visible;
};

TEST_F(MainWindowLayout, EveryControlHasItsNamePlaceCaptionAndStartingVisibility)
{
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tunebasket"));
    EXPECT_EQ(window().frameGeometry(), QRect(50, 50, 873, 524));

    const ControlCase controls[] = {
        {"标签1", {704, 456, 152, 16}, nullptr, true}, {"按钮2", {760, 16, 88, 40}, "获取", true},
        {"按钮3", {575, 16, 56, 40}, "下一页", false}, {"按钮4", {496, 16, 56, 40}, "上一页", false},
        {"按钮5", {417, 16, 56, 40}, "跳转", false},   {"组合框1", {312, 21, 88, 20}, nullptr, false},
        {"按钮6", {223, 18, 81, 40}, "搜索", true},    {"编辑框1", {17, 21, 197, 32}, nullptr, true},
        {"按钮1", {654, 16, 80, 40}, "刷新", true},    {"超级列表框1", {6, 78, 850, 370}, nullptr, true},
    };
    for (const ControlCase& c : controls) {
        SCOPED_TRACE(c.name);
        auto* control = window().findChild<QWidget*>(QString::fromUtf8(c.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.geometry);
        EXPECT_EQ(control->isVisible(), c.visible);
        if (c.caption) {
            EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(), QString::fromUtf8(c.caption));
        }
    }
    EXPECT_TRUE(window()
                    .findChild<QLabel*>(QStringLiteral("标签1"))
                    ->text()
                    .contains(QString::fromStdString(platform::config::authorLabel()).toHtmlEscaped()));
    EXPECT_EQ(window().pageBox()->count(), 0);
    EXPECT_TRUE(window().pageBox()->currentText().isEmpty());
    EXPECT_TRUE(window().keywordBox()->text().isEmpty());
}

TEST_F(MainWindowLayout, TheListStartsWithEightColumnsOfWhichOnlyFourAreShown)
{
    const char* titles[] = {"", "", "歌曲名称", "文件大小", "歌曲地址", "用户名称", "发布时间", "歌曲链接"};
    const int widths[] = {0, 0, 500, 100, 0, 120, 100, 0};
    QTreeWidget* list = window().songList();
    ASSERT_EQ(list->columnCount(), 8);
    EXPECT_EQ(rowCount(), 0);
    for (int column = 0; column < 8; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(columnTitle(column), QString::fromUtf8(titles[column]));
        EXPECT_EQ(list->isColumnHidden(column), widths[column] == 0);
        if (widths[column] > 0) {
            EXPECT_EQ(list->columnWidth(column), widths[column]);
        }
    }
}

TEST_F(MainWindowLayout, TheMenuBarShowsTheAboutMenuAndTheQueueAndTheSongMenuIsHidden)
{
    QList<QString> shown;
    for (QAction* action : window().menuBar()->actions()) {
        if (action->isVisible())
            shown << action->text();
    }
    EXPECT_EQ(shown, (QList<QString>{QStringLiteral("软件说明"), QStringLiteral("下载队列")}));
    QMenu* about = window().menuBar()->actions().first()->menu();
    ASSERT_EQ(about->actions().size(), 1);
    EXPECT_EQ(about->actions().first()->text(), QStringLiteral("作者主页"));

    QMenu* songs = window().songMenu();
    EXPECT_EQ(songs->title(), QStringLiteral("菜单"));
    EXPECT_FALSE(songs->menuAction()->isVisible());
    EXPECT_FALSE(songs->menuAction()->isEnabled());
    ASSERT_EQ(songs->actions().size(), 3);
    EXPECT_EQ(songs->actions()[0]->text(), QStringLiteral("播放歌曲"));
    EXPECT_EQ(songs->actions()[1]->text(), QStringLiteral("下载歌曲"));
    EXPECT_EQ(songs->actions()[2]->text(), QStringLiteral("加入下载队列"));
}

TEST_F(MainWindowLayout, RightClickingARowSelectsItAndOpensTheSongMenuAtTheMouse)
{
    click("获取");
    ASSERT_EQ(rowCount(), 20);
    QTreeWidget* list = window().songList();
    list->setCurrentItem(list->topLevelItem(0));

    QWidget* popup = nullptr;
    QPoint cursorWhenShown;
    QTimer::singleShot(50, [&] {
        popup = QApplication::activePopupWidget();
        cursorWhenShown = QCursor::pos();
        if (popup)
            popup->close();
    });
    const QPoint onRowThree = list->visualItemRect(list->topLevelItem(3)).center();
    const QPoint onScreen = list->viewport()->mapToGlobal(onRowThree);
    QCursor::setPos(onScreen);
    // The press and release of the right button, then the context-menu request that the
    // window system sends after them.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onRowThree);
    QContextMenuEvent request(QContextMenuEvent::Mouse, onRowThree, onScreen);
    QApplication::sendEvent(list->viewport(), &request);

    EXPECT_EQ(popup, window().songMenu());
    if (popup) {
        EXPECT_EQ(popup->pos(), cursorWhenShown);
    }
    EXPECT_EQ(selectedRow(list), 3);
}

// The address of the song file that the download window builds from the song name.
QString encodedName(const std::string& utf8Name)
{
    QString encoded;
    for (unsigned char byte : utf8Name)
        encoded += QLatin1Char('%') + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return encoded;
}

TEST_F(MainWindowLayout, DownloadSongOpensTheDownloadWindowModallyForTheSelectedRowsName)
{
    click("获取");
    ASSERT_EQ(rowCount(), 20);
    for (int row : {-1, 3}) {
        SCOPED_TRACE(row);
        window().songList()->setCurrentItem(row < 0 ? nullptr : window().songList()->topLevelItem(row));
        window().songList()->clearSelection();
        if (row >= 0)
            window().songList()->topLevelItem(row)->setSelected(true);
        const std::string name = row < 0 ? std::string() : cell(row, 2);

        QString address;
        bool modalOverMain = false;
        QTimer::singleShot(50, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            modalOverMain = modal != &window() && modal->isWindow();
            if (auto* box = modal->findChild<QLineEdit*>(QStringLiteral("编辑框1")))
                address = box->text();
            modal->close();
        });
        window().songMenu()->actions()[1]->trigger();

        EXPECT_TRUE(modalOverMain);
        EXPECT_TRUE(address.endsWith(QStringLiteral("/2016/jy/ok1/XII/") + encodedName(name)
                                     + QString::fromStdString(platform::config::fileSuffix())))
            << address.toStdString();
    }
}

TEST(SongList, CellsGiveBackTheExactLocalTextAndEmptyTextOutsideTheRows)
{
    QTreeWidget list;
    list.setColumnCount(kSongListColumns);
    const int row = appendRow(&list);
    const std::string title = text::utf8ToLocal("林晓月 - 春天的约定");
    setCellText(&list, row, 2, title);
    EXPECT_EQ(cellText(&list, row, 2), title);
    EXPECT_EQ(list.topLevelItem(row)->text(2), QStringLiteral("林晓月 - 春天的约定"));
    EXPECT_EQ(cellText(&list, row, 3), "");
    EXPECT_EQ(cellText(&list, row + 1, 2), "");
    EXPECT_EQ(cellText(&list, -1, 2), "");
    EXPECT_EQ(cellText(&list, row, 8), "");
    setCellText(&list, row + 5, 2, "ignored");  // no such row: nothing happens
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(selectedRow(&list), -1);
}

}  // namespace
}  // namespace tb::catalogue
