// What the main window keeps between starts and how it grows, on the user's path: the
// window resized and its columns dragged through the window system, the window closed as the
// title bar's button closes it, and a new window opened as the next start opens it.

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>

#include "catalogue/keyword_history.h"
#include "catalogue_journey.h"
#include "platform/qt/user_settings.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

// Checks what the main window keeps between starts and how it lays itself out when the window
// system resizes it. Each test drives a CatalogueJourney window through real window events, then
// uses restart to close and reopen it, so the new window shows what the settings file kept.
// TearDown deletes that file, so every test begins from the same defaults. The last test writes
// damaged or foreign files by hand and expects the defaults instead. kFirstStartSize is both the
// window's default size and its minimum size.
constexpr QSize kFirstStartSize(873, 524);
// The song list's geometry at the first-start size; the resize test expects it to grow by exactly
// as much as the window does.
constexpr QRect kFirstListPlace(6, 78, 850, 370);

class WindowMemory : public CatalogueJourney {
protected:
    // Removing the file keeps one test's stored geometry, columns and keywords from leaking into
    // the next.
    void TearDown() override { QFile::remove(platform::qt::userSettings().fileName()); }

    QHeaderView* header() const { return m_window->songList()->header(); }
    // The window closed the way the title bar's button closes it, then opened again.
    void restart()
    {
        // Closing goes through the window handle, as the title bar's button does. The old window
        // is destroyed before openWindow, so only the fresh one is checked.
        m_window->windowHandle()->close();
        m_window.reset();
        openWindow();
    }
    // A press on the header at x (in the header's own coordinates), moved by dx, let go.
    void dragHeader(int x, int dx)
    {
        QWindow* window = m_window->windowHandle();
        // Pressing at half the header's height hits the header itself; the viewport point is
        // mapped into the window's coordinates because QTest sends the events to the QWindow.
        const int y = header()->height() / 2;
        const QPoint from = header()->viewport()->mapTo(m_window.get(), QPoint(x, y));
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        // The move arrives in four steps, like a dragging hand; for dx = -150 they land at -37,
        // -75, -112 and -150, since the integer division truncates.
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(window, from + QPoint(dx * step / 4, 0));
        QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(dx, 0));
    }
    // The right edge of a section in viewport coordinates; grabbing one pixel left of it takes the
    // section's resize handle.
    int sectionEnd(int column) const { return header()->sectionViewportPosition(column) + header()->sectionSize(column); }
    void searchFor(const QString& keyword)
    {
        typeThroughWindow(m_window->keywordBox(), keyword);
        pressKeyThroughWindow(m_window.get(), Qt::Key_Return);
    }
};

TEST_F(WindowMemory, TheListGrowsWithTheWindowAndTheTopStripStays)
{
    QWidget* fetch = m_window->findChild<QWidget*>(QStringLiteral("按钮2"));
    auto* author = m_window->findChild<QLabel*>(QStringLiteral("标签1"));
    const QRect fetchPlace = fetch->geometry();
    const QRect authorPlace = author->geometry();
    m_window->windowHandle()->resize(1100, 700);  // the window system's resize
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->frameGeometry().size() == QSize(1100, 700); }, 30000));
    // For 1100×700 the growth is 227×176. The list should be 1077×546 at the same origin, the
    // author label should shift by 227,176 and the fetch button should not move.
    const QSize grown(1100 - kFirstStartSize.width(), 700 - kFirstStartSize.height());
    EXPECT_EQ(m_window->songList()->geometry(), kFirstListPlace.adjusted(0, 0, grown.width(), grown.height()));
    EXPECT_EQ(author->geometry(), authorPlace.translated(grown.width(), grown.height()));
    EXPECT_EQ(fetch->geometry(), fetchPlace);
    EXPECT_EQ(m_window->minimumSize(), kFirstStartSize) << "smaller than its first-start size it cannot be made";
}

TEST_F(WindowMemory, PlaceColumnsAndKeywordsComeBackAtTheNextStart)
{
    m_window->windowHandle()->setGeometry(120, 90, 1000, 640);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->geometry() == QRect(120, 90, 1000, 640); }, 30000));
    dragHeader(sectionEnd(2) - 1, -150);  // 歌曲名称 made narrower
    // The default width of column 2 is 500 (see the defaults table below), so narrowing it by 150
    // gives 350.
    ASSERT_TRUE(QTest::qWaitFor([&] { return header()->sectionSize(2) == 350; }, 30000)) << header()->sectionSize(2);
    // 用户名称 dragged to the front.
    dragHeader(header()->sectionViewportPosition(5) + 20, -header()->sectionViewportPosition(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return header()->visualIndex(5) == header()->visualIndex(2) - 1; }, 30000))
        << "用户名称 was not dragged in front of 歌曲名称";
    const int userPlace = header()->visualIndex(5);
    // 晴天 is searched twice, so the offered list must move it up to second place and show it only
    // once.
    for (const char* keyword : {"晴天", "南山", "晴天", "Love"})
        searchFor(QString::fromUtf8(keyword));

    restart();
    EXPECT_EQ(m_window->geometry(), QRect(120, 90, 1000, 640));
    EXPECT_EQ(header()->sectionSize(2), 350);
    EXPECT_EQ(header()->visualIndex(5), userPlace);
    // Columns 0, 1, 4 and 7 are hidden by default and must stay hidden after the restart.
    for (const int hidden : {0, 1, 4, 7})
        EXPECT_TRUE(m_window->songList()->isColumnHidden(hidden)) << hidden;

    // Down in the empty keyword field offers the keywords, newest first, each once.
    typeThroughWindow(m_window->keywordBox(), QString());
    pressKeyThroughWindow(m_window.get(), Qt::Key_Down);
    QCompleter* completer = m_window->keywordBox()->completer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 30000)) << "Down offered no keywords";
    QStringList offered;
    for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
        offered << completer->completionModel()->index(row, 0).data().toString();
    EXPECT_EQ(offered, (QStringList{"Love", "晴天", "南山"}));
    pressKeyThroughWindow(completer->popup(), Qt::Key_Escape);
}

TEST_F(WindowMemory, OnlyTheLastTwentyKeywordsAreKeptAndTheyCanBeCleared)
{
    // After 22 searches only 20 remain: 歌22 is the newest, and 歌1 and 歌2 fall off the old end.
    for (int i = 1; i <= 22; ++i)
        searchFor(QStringLiteral("歌%1").arg(i));
    KeywordHistory* history = m_window->keywordBox()->findChild<KeywordHistory*>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->keywords().size(), 20);
    EXPECT_EQ(history->keywords().front(), QStringLiteral("歌22"));
    EXPECT_EQ(history->keywords().back(), QStringLiteral("歌3"));

    // 清除搜索记录 from the field's own menu.
    whenFound([] { return exposed(QApplication::activePopupWidget()); },
              [](QWidget& menu) {
                  for (QAction* action : static_cast<QMenu&>(menu).actions())
                      if (action->text() == QStringLiteral("清除搜索记录"))
                          clickThroughWindow(&menu, Qt::LeftButton, {},
                                             static_cast<QMenu&>(menu).actionGeometry(action).center());
              });
    clickThroughWindow(m_window->keywordBox(), Qt::RightButton);
    restart();
    EXPECT_TRUE(m_window->keywordBox()->findChild<KeywordHistory*>()->keywords().isEmpty());
}

// Each entry written into the settings file by hand or by another program.
TEST_F(WindowMemory, ADamagedOrForeignSettingsFileStartsFromTheDefaults)
{
    const struct {
        const char* what;
        QByteArray contents;
    } files[] = {
        {"garbage bytes", QByteArray("\x00\xff\xfe[[[=\n\x01geometry=\xff", 20)},
        {"foreign values",
         "[mainWindow]\n"
         "geometry=@ByteArray(not a geometry)\n"
         "columnWidths=abc, 1, 2\n"
         "columnOrder=0, 0, 0, 0, 0, 0, 0, 0\n"
         "sortColumn=99\n"
         "sortOrder=7\n"
         "keywords=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1bQPersistentModelIndex)\n"},
        {"widths out of range, hidden columns asked to show",
         "[mainWindow]\n"
         "columnWidths=500, 300, 0, 100000, 300, -5, 100, 40\n"
         "columnOrder=7, 6, 5, 4, 3, 2, 1, 0, 9\n"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        // The old window goes first, and each case's window opens only after its file is written.
        m_window.reset();
        QFile settings(platform::qt::userSettings().fileName());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(file.contents);
        settings.close();
        openWindow();
        // The default frame sits at 50,50 with the first-start size.
        EXPECT_EQ(m_window->frameGeometry(), QRect(QPoint(50, 50), kFirstStartSize));
        // Default widths: 0 means the column is hidden. The third file's out-of-range widths and
        // its order must not change these, and every visible column keeps its logical place.
        const int widths[] = {0, 0, 500, 100, 0, 120, 100, 0};
        for (int column = 0; column < 8; ++column) {
            EXPECT_EQ(m_window->songList()->isColumnHidden(column), widths[column] == 0) << column;
            if (widths[column] > 0) {
                EXPECT_EQ(header()->sectionSize(column), widths[column]) << column;
                EXPECT_EQ(header()->visualIndex(column), column);
            }
        }
        EXPECT_TRUE(m_window->keywordBox()->findChild<KeywordHistory*>()->keywords().isEmpty());
    }
}

}  // namespace
}  // namespace tb::catalogue
