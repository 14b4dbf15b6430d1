// The main window from the keyboard alone: every key delivered through the window system to
// whatever holds the focus, its effect read where a user would see it — the fixture site's
// log, the window it opens, the clipboard, the menu on screen.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>
#include <functional>

#include "catalogue_journey.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_model.h"
#include "downloads/queue/queue_window.h"
#include "platform/config.h"
#include "player/player_window_widget.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

// Both the Enter step and the F5 step expect this target, so F5 repeats the last search's keyword
// even after 南山 is typed.
const std::string kSearchTarget = "/inc/so.asp?k=%E6%99%B4%E5%A4%A9";  // 晴天

class DesktopKeys : public CatalogueJourney {
protected:
    // With focusOn given, a click first moves the focus there. With nullptr the key goes to
    // whatever already holds the focus, since it is sent to the main window's native window.
    void press(QWidget* focusOn, int key, Qt::KeyboardModifiers modifiers = {})
    {
        if (focusOn)
            clickThroughWindow(focusOn);
        pressKeyThroughWindow(m_window.get(), key, modifiers);
    }
    QTreeWidget* list() const { return m_window->songList(); }
    // A click on the row, as a user picks it.
    void pickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        // visualItemRect is in viewport coordinates, which is why the click is aimed at the
        // viewport, at the row's centre.
        const QRect rect = list()->visualItemRect(list()->topLevelItem(row));
        clickThroughWindow(list()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    QString rowText(int row, int column) const { return list()->topLevelItem(row)->text(column); }
    // The download window's address for a song: every byte of the UTF-8 name percent-encoded.
    QString songFile(const QString& name) const
    {
        QString encoded;
        // Each byte goes through unsigned char so that bytes from 0x80 up print as two hex digits
        // rather than a negative number; e.g. "A" becomes "%41".
        for (const char byte : name.toUtf8())
            encoded += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        return QString::fromStdString("http://" + m_site.hostPort() + "/2016/jy/ok1/XII/") + encoded
               + QString::fromStdString(platform::config::fileSuffix());
    }
};

TEST_F(DesktopKeys, PageKeysSendTheRequestsTheirButtonsSend)
{
    // The steps run in order and share the window's state: 获取 loads pages 0 and 1, Alt+Right then
    // goes to 2, Alt+Left goes back to 1, the page box jumps to 5, and F5 reloads 5.
    const struct {
        const char* what;
        std::function<void()> before;  // what the user did first: focus, typing
        QWidget* focusOn;
        int key;
        Qt::KeyboardModifiers modifiers;
        Targets expected;
    } steps[] = {
        {"Enter in the keyword field searches",
         [&] { typeThroughWindow(m_window->keywordBox(), QStringLiteral("晴天")); },
         nullptr,
         Qt::Key_Return,
         {},
         {kSearchTarget}},
        {"F5 after a search searches the same keyword again, whatever the field holds now",
         [&] { typeThroughWindow(m_window->keywordBox(), QStringLiteral("南山")); },
         nullptr,
         Qt::Key_F5,
         {},
         {kSearchTarget}},
        {"获取", [&] { click("获取"); }, nullptr, 0, {}, {page(0), page(1)}},
        {"Alt+Right is 下一页", {}, list(), Qt::Key_Right, Qt::AltModifier, {page(2)}},
        {"Alt+Left is 上一页", {}, list(), Qt::Key_Left, Qt::AltModifier, {page(1)}},
        {"Enter in the page box jumps",
         [&] { typeThroughWindow(m_window->pageBox(), QStringLiteral("5")); },
         nullptr,
         Qt::Key_Return,
         {},
         {page(5)}},
        {"F5 loads the page shown again", {}, list(), Qt::Key_F5, {}, {page(5)}},
        {"Alt+Left at page 1 hides 上一页, and then does nothing",
         [&] {
             // This setup jumps to page 1, presses Alt+Left once and then discards whatever those
             // sent, so the step sees only the second Alt+Left.
             typeThroughWindow(m_window->pageBox(), QStringLiteral("1"));
             pressKeyThroughWindow(m_window.get(), Qt::Key_Return);
             pressKeyThroughWindow(m_window.get(), Qt::Key_Left, Qt::AltModifier);
             takeRequestedTargets();
         },
         list(),
         Qt::Key_Left,
         Qt::AltModifier,
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before)
            step.before();
        // A key of 0 marks a step whose action is all in before, as with the 获取 click.
        if (step.key)
            press(step.focusOn, step.key, step.modifiers);
        // Taking the targets also clears the site's log, so each step is checked against only the
        // requests it caused.
        EXPECT_EQ(takeRequestedTargets(), step.expected);
    }
    EXPECT_FALSE(m_window->previousPageButton()->isVisible());
}

TEST_F(DesktopKeys, RowKeysActOnTheRowTheUserPicked)
{
    click("获取");
    // The row picks at 3 and 5 below need the 20 rows that 获取 shows.
    ASSERT_EQ(list()->topLevelItemCount(), 20);
    pickRow(3);
    // Column 7 holds the key of the song page address /up/<key>. Column 2, used below, holds the
    // song name.
    const QString key = rowText(3, 7);
    const QString songPage = QString::fromStdString("http://" + m_site.hostPort() + "/up/") + key;

    QString played;
    // The handler is set up before Return, the key that opens the player. It records the player's
    // address and closes the player again.
    whenModalWindow<player::PlayerWindow>([&](player::PlayerWindow& player) {
        played = player.address().toString();
        player.windowHandle()->close();  // what the title bar's button asks for
    });
    press(nullptr, Qt::Key_Return);
    EXPECT_EQ(played, songPage) << "Return plays the picked row";
    activateMainWindow();

    QString downloadAddress;
    // The download window is whichever modal widget is exposed next. Its address field is the line
    // edit 编辑框1; if that field is absent, the address stays empty and the expectation below fails.
    whenFound([] { return exposed(activeModalWidget()); },
              [&](QWidget& modal) {
                  if (auto* address = modal.findChild<QLineEdit*>(QStringLiteral("编辑框1")))
                      downloadAddress = address->text();
                  pressKeyThroughWindow(&modal, Qt::Key_Escape);
              });
    press(nullptr, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(downloadAddress, songFile(rowText(3, 2))) << "Ctrl+D opens the download window on the picked row";
    activateMainWindow();

    press(nullptr, Qt::Key_C, Qt::ControlModifier);
    // Each selected row gives one line: the name, a tab, the song page address and a newline.
    EXPECT_EQ(QApplication::clipboard()->text(), rowText(3, 2) + "\t" + songPage + "\n");

    // Ctrl-clicking row 5 adds it to row 3, so two rows give two lines.
    pickRow(5, Qt::ControlModifier);
    press(nullptr, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 2) << "Ctrl+C copies every selected row";

    downloads::queue::QueueModel* queued = m_window->downloadQueue()->model();
    // The count before the press lets the check wait for exactly two more tasks, for up to 30
    // seconds.
    const int before = queued->rowCount();
    press(nullptr, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    // The queue names the songs on its disk thread first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return queued->rowCount() == before + 2; }, 30000)) << "Ctrl+Shift+D queues the selection";

    press(nullptr, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list()->selectedItems().size(), 20);
}

TEST_F(DesktopKeys, MenuKeysOpenTheRowsMenuAtTheRowNotAtTheMouse)
{
    click("获取");
    pickRow(6);
    QTest::mouseMove(m_window->windowHandle(), QPoint(5, 5));  // the mouse far from the row
    const QRect row = list()->visualItemRect(list()->topLevelItem(6));
    // Popup geometry is in global coordinates, so the row's rectangle is mapped from the viewport
    // to the screen.
    const QRect rowOnScreen(list()->viewport()->mapToGlobal(row.topLeft()), row.size());
    for (const QKeySequence keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        QPoint shownAt;
        QStringList items;
        // Each pass sets up the handler before the keys are pressed. The handler records where the
        // menu opened and which items it holds, then closes it with Escape.
        whenFound([] { return exposed(QApplication::activePopupWidget()); },
                  [&](QWidget& menu) {
                      shownAt = menu.geometry().topLeft();
                      for (QAction* action : static_cast<QMenu&>(menu).actions())
                          items << action->text();
                      pressKeyThroughWindow(&menu, Qt::Key_Escape);
                  });
        press(nullptr, keys[0].key(), keys[0].keyboardModifiers());
        EXPECT_EQ(items, (QStringList{"播放歌曲", "下载歌曲", "加入下载队列", "关注此用户"}));
        // The menu's left edge must lie within the row horizontally, and its top must be within
        // one row height of the row's bottom edge.
        EXPECT_TRUE(rowOnScreen.left() <= shownAt.x() && shownAt.x() < rowOnScreen.right()) << shownAt.x();
        EXPECT_LE(std::abs(shownAt.y() - rowOnScreen.bottom()), row.height()) << shownAt.y() << " row " << rowOnScreen.bottom();
    }
}

TEST_F(DesktopKeys, CtrlFOpensTheFilterAndEscapeClosesIt)
{
    click("获取");
    // Ctrl+F both shows the filter field and puts the focus in it, so the letters typed below
    // reach it.
    press(nullptr, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* filter = m_window->filterBox();
    ASSERT_TRUE(filter->isVisible());
    EXPECT_TRUE(filter->hasFocus());
    for (const char letter : std::string("love"))
        QTest::keyClick(m_window->windowHandle(), letter);
    int shown = 0;
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
        shown += list()->topLevelItem(row)->isHidden() ? 0 : 1;
    // Of the 20 rows in the list, the filter must hide some and keep some.
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 20);
    // Escape hides the field again, and every row comes back.
    press(nullptr, Qt::Key_Escape);
    EXPECT_FALSE(filter->isVisible());
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
        EXPECT_FALSE(list()->topLevelItem(row)->isHidden());
}

TEST_F(DesktopKeys, TabWalksTheControlsLeftToRightThenTheList)
{
    EXPECT_EQ(QApplication::focusWidget(), m_window->keywordBox()) << "typing at the start goes into the keyword field";
    click("获取");
    // The click returns the focus to the keyword field, whatever 获取 left focused, so the walk
    // starts from that field.
    clickThroughWindow(m_window->keywordBox());
    QStringList walked{QApplication::focusWidget()->objectName()};
    // Ten Tabs plus the starting point give eleven names: the controls by object name, then the
    // list, then the label after it.
    for (int step = 0; step < 10; ++step) {
        pressKeyThroughWindow(m_window.get(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(walked, (QStringList{"编辑框1", "按钮6", "组合框1", "按钮5", "按钮4", "按钮3", "按钮1", "按钮2", "筛选按钮",
                                   "超级列表框1", "标签1"}));
}

TEST_F(DesktopKeys, SortingFromTheKeyboardActsAsAHeaderClick)
{
    click("获取");
    // The header's sort indicator shows which column sorts the list and in which order, just as a
    // header click would set them.
    QHeaderView* header = list()->header();
    const struct {
        const char* what;
        std::function<void()> keys;
        int column;
        Qt::SortOrder order;
    } steps[] = {
        {"Ctrl+2: the second shown column", [&] { press(nullptr, Qt::Key_2, Qt::ControlModifier); }, 3, Qt::AscendingOrder},
        {"Ctrl+2 again reverses", [&] { press(nullptr, Qt::Key_2, Qt::ControlModifier); }, 3, Qt::DescendingOrder},
        {"Alt+S opens 排序, Down to the fourth item, Enter",
         [&] {
             // Three Downs from the menu's first item reach the fourth item, which sorts by column
             // 6 ascending.
             whenFound([] { return exposed(QApplication::activePopupWidget()); },
                       [](QWidget& menu) {
                           for (int step = 0; step < 3; ++step)
                               pressKeyThroughWindow(&menu, Qt::Key_Down);
                           pressKeyThroughWindow(&menu, Qt::Key_Return);
                       });
             press(nullptr, Qt::Key_S, Qt::AltModifier);
             // Waiting for the popup to close lets the sort settle before the indicator is read.
             QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 30000);
         },
         6, Qt::AscendingOrder},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.keys();
        EXPECT_EQ(header->sortIndicatorSection(), step.column);
        EXPECT_EQ(header->sortIndicatorOrder(), step.order);
    }
    // The rows follow: 发布时间 ascending.
    for (int row = 1; row < list()->topLevelItemCount(); ++row)
        EXPECT_LE(rowText(row - 1, 6), rowText(row, 6)) << row;
}

TEST_F(DesktopKeys, CtrlJOpensTheQueueWindow)
{
    press(nullptr, Qt::Key_J, Qt::ControlModifier);
    // The window must exist before it can be waited on, hence ASSERT rather than EXPECT.
    ASSERT_NE(m_window->downloadQueue()->window(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window->downloadQueue()->window()));
}

TEST_F(DesktopKeys, CtrlQClosesTheProgramsWindow)
{
    // The focus is put in the keyword field first, so Ctrl+Q is shown to work from there.
    press(m_window->keywordBox(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(m_window->isVisible());
}

}  // namespace
}  // namespace tb::catalogue
