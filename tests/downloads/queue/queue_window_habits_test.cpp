// The queue window as a desktop user handles it, through the window system: its keys, the
// Tab order, growing with the window, its place and columns after a restart (also from a
// damaged settings file), and what assistive technology reads from it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>

#include "downloads/queue/download_queue.h"
#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/local_text.h"
#include "platform/qt/user_settings.h"
#include "queue_test_support.h"
#include "support/fixture_site.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;
using test_support::pressKeyThroughWindow;
using test_support::typeThroughWindow;

constexpr int kWaitMs = 60000;
constexpr QSize kFirstSize(780, 440);
constexpr int kDefaultWidths[] = {300, 80, 120, 100};  // the last column fills the rest
constexpr char kGarbage[] = "\xff\xfe\x00[queueWindow\n=\x01\x02size=@Size(\n\x00\x7f\xc3";
// Slow enough that a task can be caught halfway: 1000 bytes every 20 ms on each connection.
constexpr const char* kSlowFiles = R"({"trickle": {"bytes": 1000, "ms": 20, "path": "/2016/"}})";

QString settingsPath() { return platform::qt::userSettings().fileName(); }

// The settings file as another program (or a broken disk) left it.
void writeSettingsFile(const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class QueueWindowHabitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
        QFile::remove(settingsPath());  // every test starts as on a first run
        start();
    }
    void TearDown() override { m_site.clearFaults(); }

    // The program starting: the main window's stand-in, its queue and the queue window.
    void start()
    {
        m_owner = std::make_unique<QWidget>();
        m_owner->resize(400, 300);
        m_queue = std::make_unique<DownloadQueue>(m_owner.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
        m_queue->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }
    // The program ending with the queue window open: its owner takes the window along.
    void stop()
    {
        m_queue.reset();
        m_owner.reset();
    }

    static QString folder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }
    QueueWindow* window() const { return m_queue->window(); }
    QTableView* table() const { return window()->taskTable(); }
    QHeaderView* header() const { return table()->horizontalHeader(); }
    const QueueTask& task(int row) const { return m_queue->model()->tasks()[static_cast<std::size_t>(row)]; }

    void add(const QString& name)
    {
        const int before = m_queue->model()->rowCount();
        m_queue->addSongs(std::vector<std::string>{platform::qt::toLocal(name)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == before + 1; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }
    void selectRow(int row)
    {
        clickThroughWindow(table()->viewport(), Qt::LeftButton, {},
                           table()->visualRect(m_queue->model()->index(row, 0)).center());
    }
    // No window manager runs on the tests' X server: the one on a desktop gives the window
    // the keyboard back when a box over it closes.
    void regainKeyboard()
    {
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {}) { pressKeyThroughWindow(window(), key, modifiers); }

    // A press, a drag and a let-go on the column header, as a hand does it.
    void dragOnHeader(QPoint from, QPoint to)
    {
        QWindow* handle = window()->windowHandle();
        const auto inWindow = [&](QPoint point) { return header()->viewport()->mapTo(window(), point); };
        QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(from));
        const QPoint step = (to - from) / 4;
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(handle, inWindow(from + step * i));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(to));
    }

    QList<int> columnWidths() const
    {
        QList<int> widths;
        for (int column = 0; column < header()->count() - 1; ++column)
            widths << header()->sectionSize(column);
        return widths;
    }
    QList<int> columnOrder() const
    {
        QList<int> order;
        for (int visual = 0; visual < header()->count(); ++visual)
            order << header()->logicalIndex(visual);
        return order;
    }

    test_support::FixtureSite m_site;
    std::unique_ptr<QWidget> m_owner;
    std::unique_ptr<DownloadQueue> m_queue;
};

// In the table Space pauses a running task and continues it from its partial file, Delete
// asks as 删除 does and removes, Escape hides the window. In 文件名格式 and on a check box
// the same keys are theirs and leave the tasks alone.
TEST_F(QueueWindowHabitsTest, KeysInTheTableActOnTheSelectedTasksAndElsewhereOnTheFocusedField)
{
    ASSERT_TRUE(m_site.setFaults(kSlowFiles));
    add(QStringLiteral("键盘的歌"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).doneBytes > 0; }, kWaitMs));
    selectRow(0);

    key(Qt::Key_Space);
    EXPECT_EQ(task(0).state, TaskState::Paused);
    const QString path = task(0).filePath();
    const QString url = task(0).url;
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPartialDownload(url, path); }, 10000));

    // Typing in the template field: a space and a deleted character land in the text.
    auto* edit = window()->findChild<QLineEdit*>(QStringLiteral("文件名格式"));
    const QString before = edit->text();
    clickThroughWindow(edit);
    key(Qt::Key_End);
    key(Qt::Key_Space);
    EXPECT_EQ(edit->text(), before + QLatin1Char(' '));
    key(Qt::Key_Home);
    key(Qt::Key_Delete);
    EXPECT_EQ(edit->text(), before.mid(1) + QLatin1Char(' '));
    typeThroughWindow(edit, before);
    // Shift+Tab to 写入歌曲信息: Space there ticks the box.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    auto* tags = window()->findChild<QCheckBox*>(QStringLiteral("写入歌曲信息"));
    ASSERT_EQ(QApplication::focusWidget(), tags);
    key(Qt::Key_Space);
    EXPECT_FALSE(tags->isChecked());
    key(Qt::Key_Space);
    EXPECT_TRUE(tags->isChecked());
    EXPECT_EQ(task(0).state, TaskState::Paused) << "Space outside the table left the task";

    m_site.clearFaults();
    m_site.clearLog();
    selectRow(0);
    key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    bool ranged = false;
    for (const std::string& request : m_site.loggedRequests())
        ranged = ranged || request.find("\r\nRange: bytes=") != std::string::npos;
    EXPECT_TRUE(ranged) << "continued from the partial file";

    // Delete on an unfinished task asks, as 删除 does: No keeps it, Yes removes it.
    ASSERT_TRUE(m_site.setFaults(kSlowFiles));
    add(QStringLiteral("键盘删除的歌"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(1).doneBytes > 0; }, kWaitMs));
    QString question;
    whenAskedAnswer(QMessageBox::No, &question);
    selectRow(1);
    key(Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !question.isEmpty(); }, 10000));
    EXPECT_TRUE(question.contains(QStringLiteral("部分文件"))) << question.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return test_support::activeModalWidget() == nullptr; }, 10000));
    EXPECT_EQ(m_queue->model()->rowCount(), 2) << "answered No: the task stays";
    regainKeyboard();
    whenAskedAnswer(QMessageBox::Yes);
    selectRow(1);
    key(Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == 1; }, 10000));
    EXPECT_EQ(task(0).songName, QStringLiteral("键盘的歌"));
    regainKeyboard();

    key(Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
    m_queue->showWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window())) << "hidden, not gone";
}

// From the table, Tab goes to the settings below, round to the buttons and back to the
// table; disabled buttons are passed over.
TEST_F(QueueWindowHabitsTest, TabGoesThroughTheWindowInReadingOrder)
{
    add(QStringLiteral("Tab 的歌"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    selectRow(0);
    QList<QWidget*> expected;
    for (const char* name :
         {"更改文件夹…", "同时下载", "写入歌曲信息", "文件名格式", "暂停", "继续", "重试", "删除", "打开文件夹", "限速"}) {
        auto* control = window()->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_NE(control, nullptr) << name;
        if (control->isEnabled())
            expected << control;
    }
    expected << table();
    ASSERT_EQ(QApplication::focusWidget(), table());
    QStringList walked;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        key(Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QStringList names;
    for (QWidget* control : expected)
        names << control->objectName();
    EXPECT_EQ(walked.join(QLatin1Char(' ')).toStdString(), names.join(QLatin1Char(' ')).toStdString());
}

// The window system makes the window larger: the table takes all the room; the window
// system is told the first size is the smallest.
TEST_F(QueueWindowHabitsTest, TheTableGrowsWithTheWindow)
{
    EXPECT_EQ(window()->size(), kFirstSize);
    EXPECT_EQ(window()->windowHandle()->minimumSize(), kFirstSize);
    const QSize tableBefore = table()->size();
    window()->windowHandle()->resize(kFirstSize + QSize(300, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->size() == kFirstSize + QSize(300, 200); }, 30000));
    EXPECT_EQ(table()->size(), tableBefore + QSize(300, 200));
}

// Moved, resized and with its columns dragged wider and into another order: after the
// program ends with the window open, and after it ends with the window closed by Escape.
TEST_F(QueueWindowHabitsTest, PlaceSizeAndColumnsComeBackAfterARestart)
{
    const QPoint place(130, 90);
    const QSize size(900, 600);
    window()->windowHandle()->setPosition(place);
    window()->windowHandle()->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->pos() == place && window()->size() == size; }, 30000));
    const int nameEdge = header()->sectionViewportPosition(0) + header()->sectionSize(0) - 1;
    const int middle = header()->height() / 2;
    dragOnHeader(QPoint(nameEdge, middle), QPoint(nameEdge + 60, middle));
    ASSERT_EQ(header()->sectionSize(0), 360) << "the name column dragged wider";
    // 大小 dragged to the right of 速度.
    const int sizeCentre = header()->sectionViewportPosition(1) + header()->sectionSize(1) / 2;
    const int speedRight = header()->sectionViewportPosition(3) + header()->sectionSize(3) - 5;
    dragOnHeader(QPoint(sizeCentre, middle), QPoint(speedRight, middle));
    const QList<int> order{0, 2, 3, 1, 4};
    ASSERT_EQ(columnOrder(), order);
    const QList<int> widths = columnWidths();

    stop();
    start();
    EXPECT_EQ(window()->pos(), place);
    EXPECT_EQ(window()->size(), size);
    EXPECT_EQ(columnWidths(), widths);
    EXPECT_EQ(columnOrder(), order);

    const QSize smaller(800, 500);
    window()->windowHandle()->resize(smaller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->size() == smaller; }, 30000));
    key(Qt::Key_Escape);
    ASSERT_FALSE(window()->isVisible());
    stop();
    start();
    EXPECT_EQ(window()->size(), smaller);
    EXPECT_EQ(columnOrder(), order);
}

// Each damaged or foreign value gives way to its default, on its own; the queue window
// opens on a screen whatever the file held.
TEST_F(QueueWindowHabitsTest, DamagedSettingsGiveWayToTheDefaults)
{
    stop();
    const QList<int> defaultWidths(std::begin(kDefaultWidths), std::end(kDefaultWidths));
    const QList<int> defaultOrder{0, 1, 2, 3, 4};
    const struct {
        const char* what;
        QByteArray file;
        QSize size;
        QList<int> widths;
        QList<int> order;
    } cases[] = {
        {"garbage bytes", QByteArray(kGarbage, sizeof kGarbage - 1), kFirstSize, defaultWidths, defaultOrder},
        {"another program's file", "[General]\nwindow=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n[queueWindow]\nsize=tall\n", kFirstSize,
         defaultWidths, defaultOrder},
        {"off every screen", "[queueWindow]\nposition=@Point(20000 -9000)\nsize=@Size(800 500)\n", QSize(800, 500), defaultWidths,
         defaultOrder},
        {"smaller than the smallest", "[queueWindow]\nsize=@Size(10 10)\n", kFirstSize, defaultWidths, defaultOrder},
        {"widths of nothing",
         "[queueWindow]\ncolumnWidths=0, 0, 0, 0, 0\ncolumnOrder=3, 2, 1, 0, 4\n",
         kFirstSize,
         defaultWidths,
         {3, 2, 1, 0, 4}},
        {"one width too wide",
         "[queueWindow]\ncolumnWidths=100000, 90, 130, 110, 120\n",
         kFirstSize,
         {300, 90, 130, 110},
         defaultOrder},
        {"another column count", "[queueWindow]\ncolumnWidths=200, 90, 130\ncolumnOrder=2, 1, 0\n", kFirstSize, defaultWidths,
         defaultOrder},
        {"not an order", "[queueWindow]\ncolumnWidths=a, b, c, d, e\ncolumnOrder=0, 0, 1, 2, 3\n", kFirstSize, defaultWidths,
         defaultOrder},
    };
    for (const auto& [what, file, size, widths, order] : cases) {
        SCOPED_TRACE(what);
        writeSettingsFile(file);
        start();
        EXPECT_EQ(window()->size(), size);
        EXPECT_EQ(columnWidths(), widths);
        EXPECT_EQ(columnOrder(), order);
        const QRect onScreen = window()->screen()->availableGeometry() & window()->frameGeometry();
        EXPECT_GE(onScreen.width(), 120) << "on a screen";
        EXPECT_GE(onScreen.height(), 40) << "on a screen";
        stop();
        QFile::remove(settingsPath());
    }
    start();  // the fixture's window again for TearDown
}

// Every control has a Chinese name and description; the table gives the tasks' names.
TEST_F(QueueWindowHabitsTest, AssistiveTechnologyNamesEveryControlAndReadsTheTasks)
{
    for (const char* name : {"无障碍的第一首歌", "第二首"})
        m_queue->addSongs(std::vector<std::string>{platform::qt::toLocal(QString::fromUtf8(name))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == 2; }, 10000));

    int controls = 0;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        auto* widget = qobject_cast<QWidget*>(node->object());
        if (widget && widget->focusPolicy() & Qt::TabFocus) {
            ++controls;
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
            EXPECT_FALSE(node->text(QAccessible::Description).isEmpty());
        }
        if (node->role() == QAccessible::Table)
            return;  // its cells are looked at below
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window()));
    EXPECT_EQ(controls, 11) << "five buttons, the table, 更改文件夹…, 同时下载, 限速, 写入歌曲信息, 文件名格式";

    // A label is read by what it shows: the folder itself, not a fixed word.
    auto* folderLabel = window()->findChild<QLabel*>(QStringLiteral("保存文件夹"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(folderLabel)->text(QAccessible::Name), folder());

    QAccessibleTableInterface* cells = QAccessible::queryAccessibleInterface(table())->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->rowCount(), 2);
    EXPECT_EQ(cells->cellAt(0, QueueModel::kNameColumn)->text(QAccessible::Name), QStringLiteral("无障碍的第一首歌"));
    EXPECT_EQ(cells->cellAt(1, QueueModel::kNameColumn)->text(QAccessible::Name), QStringLiteral("第二首"));
}

// Run also at QT_SCALE_FACTOR 1.5 and 2 (tests/downloads/queue/CMakeLists.txt): every caption
// and label has the room its text asks for, and so have the column titles.
TEST_F(QueueWindowHabitsTest, NoTextIsCutAtAnyScale)
{
    add(QStringLiteral("一首名字相当长的歌 - 为了看看表格里的文字会不会被截断"));
    SCOPED_TRACE("scale " + qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toStdString());
    for (QWidget* control : window()->findChildren<QWidget*>()) {
        if (!control->isVisible() || !(qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control)))
            continue;
        SCOPED_TRACE(control->objectName().toStdString() + " " + control->property("text").toString().toStdString());
        EXPECT_GE(control->width(), control->sizeHint().width());
        EXPECT_GE(control->height(), control->sizeHint().height());
    }
    for (int column = 0; column < QueueModel::kColumnCount; ++column) {
        const QString title = m_queue->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_GE(header()->sectionSize(column), header()->fontMetrics().horizontalAdvance(title) + 8) << title.toStdString();
    }
}

}  // namespace
}  // namespace tb::downloads::queue
