/*
 * Tests the catalogue window as it first opens and as a user drives it: the name, geometry,
 * caption and visibility of each control, the song list's columns, the menu bar, and what right
 * clicks and the song menu open. The CatalogueWindowTest fixture supplies the window, a click by
 * caption, and row and cell readers. Mouse and key input goes to the window's QWindow handle in
 * window coordinates. Popups and modal windows are handled by a callback given to
 * test_support::whenFound before the input that opens them. The last test checks the song list
 * cell helpers on a bare QTreeWidget.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include "catalogue/song_list.h"
#include "catalogue_test_support.h"
#include "platform/config.h"
#include "support/user_input.h"
#include "text/charset.h"

namespace tb::catalogue {
namespace {

using MainWindowLayout = CatalogueWindowTest;

// One expected control: its object name, its geometry within its parent, the button caption to
// check or nullptr when no text is checked, and whether it is visible at start.
struct ControlCase {
    const char* name;
    QRect geometry;
    const char* caption;
    bool visible;
};

TEST_F(MainWindowLayout, EveryControlHasItsNamePlaceCaptionAndStartingVisibility)
{
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Tunebasket"));
    // frameGeometry includes the window-system frame, so this pins where the whole window is
    // placed, not just its client area.
    EXPECT_EQ(window().frameGeometry(), QRect(50, 50, 873, 524));

    // The paging controls 按钮3, 按钮4, 按钮5 and 组合框1 start hidden; the paging tests show the first 获取
    // putting them on show.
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
            // Only entries with a caption are cast, and those are all buttons.
            EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(), QString::fromUtf8(c.caption));
        }
    }
    // The label is compared with the HTML-escaped author label, so a character such as & in the
    // configured text is looked for as &amp;.
    EXPECT_TRUE(window()
                    .findChild<QLabel*>(QStringLiteral("标签1"))
                    ->text()
                    .contains(QString::fromStdString(platform::config::authorLabel()).toHtmlEscaped()));
    // The page box has no entries and no text until a page is fetched.
    EXPECT_EQ(window().pageBox()->count(), 0);
    EXPECT_TRUE(window().pageBox()->currentText().isEmpty());
    EXPECT_TRUE(window().keywordBox()->text().isEmpty());
}

TEST_F(MainWindowLayout, TheListStartsWithEightColumnsOfWhichOnlyFourAreShown)
{
    // A width of 0 in this table marks a hidden column; widths are only checked for the four shown
    // columns 2, 3, 5 and 6.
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

TEST_F(MainWindowLayout, TheMenuBarShowsTheAboutMenuTheQueueSortingAndFollowingAndTheSongMenuIsHidden)
{
    QList<QString> shown;
    for (QAction* action : window().menuBar()->actions()) {
        if (action->isVisible())
            shown << action->text();
    }
    EXPECT_EQ(shown, (QList<QString>{QStringLiteral("软件说明"), QStringLiteral("下载队列"), QStringLiteral("排序(&S)"),
                                     QStringLiteral("关注")}));
    // The first menu-bar action is the about menu, which holds a single action.
    QMenu* about = window().menuBar()->actions().first()->menu();
    ASSERT_EQ(about->actions().size(), 1);
    EXPECT_EQ(about->actions().first()->text(), QStringLiteral("作者主页"));

    QMenu* songs = window().songMenu();
    EXPECT_EQ(songs->title(), QStringLiteral("菜单"));
    // The song menu's entry in the menu bar is hidden and disabled; the menu is reached by a right
    // click on the list.
    EXPECT_FALSE(songs->menuAction()->isVisible());
    EXPECT_FALSE(songs->menuAction()->isEnabled());
    ASSERT_EQ(songs->actions().size(), 4);
    EXPECT_EQ(songs->actions()[0]->text(), QStringLiteral("播放歌曲"));
    EXPECT_EQ(songs->actions()[1]->text(), QStringLiteral("下载歌曲"));
    EXPECT_EQ(songs->actions()[2]->text(), QStringLiteral("加入下载队列"));
    EXPECT_EQ(songs->actions()[3]->text(), QStringLiteral("关注此用户"));
}

// Where a row is on the window, as the window system takes positions.
QPoint rowInWindow(QTreeWidget* list, int row)
{
    // Takes the centre of the row in viewport coordinates and maps it to the top-level window,
    // because QTest events sent to the QWindow handle are read in window coordinates.
    return list->viewport()->mapTo(list->window(), list->visualItemRect(list->topLevelItem(row)).center());
}

TEST_F(MainWindowLayout, RightClickingARowSelectsItAndOpensTheSongMenuAtTheMouse)
{
    click("获取");
    ASSERT_EQ(rowCount(), 20);
    QTreeWidget* list = window().songList();
    QWindow* handle = window().windowHandle();
    // Row 0 is selected first, so the right press on row 3 must move the selection for the last
    // check to pass.
    QTest::mouseClick(handle, Qt::LeftButton, {}, rowInWindow(list, 0));
    ASSERT_EQ(selectedRow(list), 0);

    QPointer<QWidget> popup;
    QPoint popupAt;
    // The handler is registered before the right press; it records the popup and its position,
    // then closes it with Escape so the wait below can see it hidden.
    test_support::whenFound([] { return test_support::exposed(QApplication::activePopupWidget()); },
                            [&](QWidget& shown) {
                                popup = &shown;
                                popupAt = shown.pos();
                                test_support::pressKeyThroughWindow(&shown, Qt::Key_Escape);
                            });
    // The user moves the mouse onto row 3 and presses the right button there.
    const QPoint onRowThree = rowInWindow(list, 3);
    // The real cursor is moved to the same global point, so the menu's position can be compared
    // with onScreen.
    const QPoint onScreen = handle->mapToGlobal(onRowThree);
    QCursor::setPos(onScreen);
    QTest::mouseMove(handle, onRowThree);
    QTest::mousePress(handle, Qt::RightButton, {}, onRowThree);
    // Waits up to 10000 ms for the popup to have been caught and closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup && !popup->isVisible(); }, 10000)) << "the song menu did not come and go";
    // The release comes only after the menu has closed.
    QTest::mouseRelease(handle, Qt::RightButton, {}, onRowThree);

    EXPECT_EQ(popup, window().songMenu());
    EXPECT_EQ(popupAt, onScreen);
    EXPECT_EQ(selectedRow(list), 3);
}

// Row 3 of page 1 as the fixture site lists it, and the file address the download window
// makes of its name: every byte of the UTF-8 name percent-encoded.
constexpr char kRowThreeName[] = "许嘉乐 - Love Song";
// ASCII letters, the space and the dash are percent-encoded too, not only the non-ASCII bytes.
constexpr char kRowThreeFile[] = "/2016/jy/ok1/XII/%E8%AE%B8%E5%98%89%E4%B9%90%20%2D%20%4C%6F%76%65%20%53%6F%6E%67";

TEST_F(MainWindowLayout, DownloadSongOpensTheDownloadWindowModallyForTheSelectedRowsName)
{
    click("获取");
    ASSERT_EQ(rowCount(), 20);
    // With row 3 selected the address ends in that song's encoded name; after 刷新 no row is
    // selected, and the address ends at the bare directory.
    const struct {
        bool emptied;  // 刷新 first, so no row is under the mouse or selected
        std::string file;
    } cases[] = {
        {false, kRowThreeFile},
        {true, "/2016/jy/ok1/XII/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.emptied)
            click("刷新");
        else
            ASSERT_EQ(cell(3, 2), kRowThreeName);

        QString address;
        bool modalOverMain = false;
        test_support::whenFound([] { return test_support::exposed(test_support::activeModalWidget()); },
                                [&](QWidget& modal) {
                                    // Counts only a separate top-level window, not the main window
                                    // itself.
                                    modalOverMain = &modal != &window() && modal.isWindow();
                                    if (auto* box = modal.findChild<QLineEdit*>(QStringLiteral("编辑框1")))
                                        address = box->text();
                                    test_support::pressKeyThroughWindow(&modal, Qt::Key_Escape);
                                });
        QTreeWidget* list = window().songList();
        if (c.emptied) {
            // A right press on the empty list still opens the menu.
            const QPoint inside = list->viewport()->mapTo(&window(), QPoint(20, 20));
            test_support::whenFound([] { return test_support::exposed(QApplication::activePopupWidget()); },
                                    [](QWidget& menu) {
                                        auto& songs = static_cast<QMenu&>(menu);
                                        // Releases the right button inside the popup and then
                                        // clicks its second action, 下载歌曲.
                                        QTest::mouseRelease(menu.windowHandle(), Qt::RightButton, {}, QPoint(1, 1));
                                        test_support::clickThroughWindow(&songs, Qt::LeftButton, {},
                                                                         songs.actionGeometry(songs.actions()[1]).center());
                                    });
            // This press opens the song menu, and the handler registered above picks 下载歌曲 from it.
            QTest::mousePress(window().windowHandle(), Qt::RightButton, {}, inside);
        } else {
            test_support::chooseFromContextMenu(list, 3, QStringLiteral("下载歌曲"));
        }

        EXPECT_TRUE(modalOverMain);
        // The address must end with the file path followed by the configured file suffix.
        EXPECT_TRUE(address.endsWith(QString::fromUtf8(c.file) + QString::fromStdString(platform::config::fileSuffix())))
            << address.toStdString();
    }
}

// The cell helpers work in the local charset and give "" for any row or column outside the list:
// row + 1, row -1, or column 8 of an 8-column list. setCellText on a row that does not exist
// changes nothing.
TEST(SongList, CellsGiveBackTheExactLocalTextAndEmptyTextOutsideTheRows)
{
    QTreeWidget list;
    list.setColumnCount(kSongListColumns);
    const int row = appendRow(&list);
    // The title goes in local-encoded; the item stores it as Unicode, so text(2) equals the
    // literal, and cellText converts it back to the same bytes.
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
    // With no row selected, selectedRow gives -1.
    EXPECT_EQ(selectedRow(&list), -1);
}

}  // namespace
}  // namespace tb::catalogue
