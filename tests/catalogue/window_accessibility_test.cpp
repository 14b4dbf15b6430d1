// What assistive technology (a screen reader) is told about each window (main, player,
// download, queue), read the way it reads it: the accessibility tree walked from the
// top-level window down, every control with a name and description in Chinese, and the song
// list's rows exposed cell by cell. The windows are opened as the user opens them, through
// the window system.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/follow_window.h"
#include "catalogue/main_window.h"
#include "catalogue_journey.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/history_marks.h"
#include "downloads/queue/queue_window.h"
#include "downloads/window/download_window_widget.h"
#include "player/player_window_widget.h"
#include "support/user_input.h"

namespace tb::catalogue {
namespace {

using namespace test_support;

constexpr int kNameColumn = 2;

bool hasChinese(const QString& text)
{
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// The controls a user acts on or reads from, each of which needs words of its own: buttons,
// edit and combo boxes, lists, progress bars, the browser view and labels that act as links.
bool needsWords(const QObject* object)
{
    if (const auto* label = qobject_cast<const QLabel*>(object))
        return label->cursor().shape() == Qt::PointingHandCursor;
    return qobject_cast<const QAbstractButton*>(object) || qobject_cast<const QLineEdit*>(object)
           || qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractItemView*>(object)
           || qobject_cast<const QProgressBar*>(object) || qobject_cast<const QWebEngineView*>(object);
}

// Walks the accessibility tree below interface and describes every control whose name or
// description is missing or not in Chinese. Neither the list's cells (checked on their own)
// nor the song page inside the browser view (the site's content) are walked into.
void collectUnnamed(QAccessibleInterface* interface, std::vector<std::string>& unnamed, int depth = 0)
{
    if (!interface || depth > 40)
        return;
    QObject* object = interface->object();
    if (object && needsWords(object)) {
        const QString name = interface->text(QAccessible::Name);
        const QString description = interface->text(QAccessible::Description);
        if (!hasChinese(name) || description.isEmpty())
            unnamed.push_back(object->metaObject()->className() + std::string(" ") + object->objectName().toStdString()
                              + " name \"" + name.toStdString() + "\" description \"" + description.toStdString() + "\"");
    }
    if (qobject_cast<QTreeWidget*>(object) || qobject_cast<QWebEngineView*>(object))
        return;
    for (int i = 0; i < interface->childCount(); ++i)
        collectUnnamed(interface->child(i), unnamed, depth + 1);
}

std::vector<std::string> unnamedControls(QWidget& window)
{
    std::vector<std::string> unnamed;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(&window);
    if (!top || top->text(QAccessible::Name).trimmed().isEmpty())
        unnamed.push_back("the window itself");
    collectUnnamed(top, unnamed);
    return unnamed;
}

class WindowAccessibility : public CatalogueJourney {
protected:
    void SetUp() override
    {
        CatalogueJourney::SetUp();
        fetchFirstPage();
    }

    QTreeWidget* list() const { return m_window->songList(); }
};

TEST_F(WindowAccessibility, EveryControlOfEveryWindowHasAChineseNameAndADescription)
{
    // The windows as a user reaches them; the hidden filter field is walked with the main
    // window.
    struct WindowCase {
        const char* window;
        std::function<bool(const std::function<void(QWidget&)>&)> open;
    };
    const WindowCase windows[] = {
        {"main window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             inWindow(*m_window);
             return true;
         }},
        {"player window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             return inModalWindow<player::PlayerWindow>("播放歌曲", inWindow);
         }},
        {"download window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             return inModalWindow<downloads::DownloadWindow>("下载歌曲", inWindow);
         }},
        {"queue window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             QMenuBar* bar = m_window->menuBar();
             for (QAction* entry : bar->actions())
                 if (entry->text() == QStringLiteral("下载队列"))
                     clickThroughWindow(bar, Qt::LeftButton, {}, bar->actionGeometry(entry).center());
             const auto queueWindow = [&]() -> QWidget* { return m_window->downloadQueue()->window(); };
             if (!QTest::qWaitFor([&] { return queueWindow() && queueWindow()->isVisible(); }, 30000))
                 return false;
             inWindow(*queueWindow());
             queueWindow()->close();
             return true;
         }},
        {"follow window",
         [&](const std::function<void(QWidget&)>& inWindow) {
             QMenuBar* bar = m_window->menuBar();
             QMenu* menu = nullptr;
             for (QAction* entry : bar->actions())
                 if (entry->text() == QStringLiteral("关注"))
                     menu = entry->menu();
             if (!menu)
                 return false;
             clickThroughWindow(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
             if (!QTest::qWaitFor([&] { return exposed(menu) != nullptr; }, 30000))
                 return false;
             for (QAction* item : menu->actions())
                 if (item->text() == QStringLiteral("关注的用户和新歌…"))
                     clickThroughWindow(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
             QWidget* followWindow = m_window->followWindow();
             if (!QTest::qWaitFor([&] { return followWindow->isVisible(); }, 30000))
                 return false;
             inWindow(*followWindow);
             followWindow->close();
             return true;
         }},
    };
    for (const WindowCase& windowCase : windows) {
        SCOPED_TRACE(windowCase.window);
        std::vector<std::string> unnamed{"not reached"};
        EXPECT_TRUE(windowCase.open([&](QWidget& window) { unnamed = unnamedControls(window); }));
        for (const std::string& control : unnamed)
            ADD_FAILURE() << control;
    }
}

// The rows a screen reader reads are the rows on screen: the tree's table and cell
// interfaces give each row's song name, and a song downloaded before says so in its cell.
TEST_F(WindowAccessibility, TheListsRowsReachAssistiveTechnologyWithTheirSongNamesAndMarks)
{
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(list());
    ASSERT_NE(tree, nullptr);
    QAccessibleTableInterface* table = tree->tableInterface();
    ASSERT_NE(table, nullptr) << "the list's rows are not exposed as a table";
    ASSERT_EQ(table->rowCount(), list()->topLevelItemCount());
    const auto cell = [&](int row) { return table->cellAt(row, kNameColumn); };
    for (int row = 0; row < list()->topLevelItemCount(); ++row) {
        QAccessibleInterface* name = cell(row);
        ASSERT_NE(name, nullptr) << row;
        EXPECT_EQ(name->text(QAccessible::Name), list()->topLevelItem(row)->text(kNameColumn)) << row;
        EXPECT_EQ(name->text(QAccessible::Description), QString()) << row;
    }

    // Row 1 downloaded through the queue: its icon appears, and the reader is told too.
    chooseFromContextMenu(list(), 1, QStringLiteral("加入下载队列"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list()->topLevelItem(1)->data(kNameColumn, downloads::queue::HistoryMarks::kMarkedRole).toBool(); }, 60000))
        << "the song was not marked as downloaded";
    EXPECT_EQ(cell(1)->text(QAccessible::Description), QStringLiteral("已下载过"));
    // The mark itself stays sharp on a screen at twice the scale.
    EXPECT_EQ(list()->topLevelItem(1)->icon(kNameColumn).pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32));
    EXPECT_EQ(cell(1)->text(QAccessible::Name), list()->topLevelItem(1)->text(kNameColumn));
    EXPECT_EQ(cell(0)->text(QAccessible::Description), QString());
}

}  // namespace
}  // namespace tb::catalogue
