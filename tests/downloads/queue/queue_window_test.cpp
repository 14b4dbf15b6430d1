// The download queue the way a user reaches it: "获取" in the main window, three songs picked
// with Ctrl-clicks, a right press on the list, "加入下载队列", and the files on disk under
// their readable names, all against the fixture site and through the window system.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/history_marks.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/local_text.h"
#include "queue_test_support.h"
#include "support/fixture_site.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;

constexpr int kDownloadWaitMs = 60000;

// The three rows the first test queues, with the request path of each file written out: the
// fixture serves any path under the song folder, so only the site's log shows that the name
// went out whole, as UTF-8, every byte percent-encoded, with the address's fixed tail.
struct QueuedRow {
    int row;
    const char* name;
    const char* requestPath;
};
const QueuedRow kQueuedRows[] = {
    {1, "Lily Chen - 月光下的城市",
     "/2016/jy/ok1/XII/"
     "%4C%69%6C%79%20%43%68%65%6E%20%2D%20%E6%9C%88%E5%85%89%E4%B8%8B%E7%9A%84%E5%9F%8E%E5%B8%82tunebasket.demo.m4a"},
    {4, "张子墨 - 老街的故事",
     "/2016/jy/ok1/XII/%E5%BC%A0%E5%AD%90%E5%A2%A8%20%2D%20%E8%80%81%E8%A1%97%E7%9A%84%E6%95%85%E4%BA%8Btunebasket.demo.m4a"},
    {6, "王雨桐 - 离人歌", "/2016/jy/ok1/XII/%E7%8E%8B%E9%9B%A8%E6%A1%90%20%2D%20%E7%A6%BB%E4%BA%BA%E6%AD%8Ctunebasket.demo.m4a"},
};

class QueueWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        // Each test starts without a stored queue, history or saved songs.
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
        m_window = std::make_unique<catalogue::MainWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->downloadQueue()->loaded(); }, 10000));
        clickThroughWindow(m_window->findChild<QPushButton*>(QStringLiteral("按钮2")));  // 获取
        ASSERT_TRUE(QTest::qWaitFor([&] { return list()->topLevelItemCount() >= 20; }, 20000));
    }

    QTreeWidget* list() const { return m_window->songList(); }
    DownloadQueue& queue() const { return *m_window->downloadQueue(); }
    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }

    QPoint rowCentre(int row) const { return list()->visualItemRect(list()->topLevelItem(row)).center(); }

    // Ctrl-clicks the rows (the first one plainly), then a right press on the last and
    // "加入下载队列" in the menu that opens.
    void queueRows(const std::vector<int>& rows)
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            clickThroughWindow(list()->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                               rowCentre(rows[i]));
        test_support::chooseFromContextMenu(list(), rows.back(), QStringLiteral("加入下载队列"));
    }

    bool allDone(int count) const
    {
        int done = 0;
        for (const QueueTask& task : queue().model()->tasks())
            done += task.state == TaskState::Done ? 1 : 0;
        return done == count;
    }

    std::string siteBytes(const std::string& requestPath) const
    {
        return test_support::httpRequest(m_site.port(), "GET", requestPath).body;
    }

    static std::string fileBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    test_support::FixtureSite m_site;
    std::unique_ptr<catalogue::MainWindow> m_window;
};

TEST_F(QueueWindowTest, ThreeRowsPickedWithCtrlArriveByteForByteUnderTheirListedNames)
{
    const std::vector<int> rows{1, 4, 6};
    queueRows(rows);
    for (int row = 0; row < list()->topLevelItemCount(); ++row)
        EXPECT_EQ(list()->topLevelItem(row)->isSelected(), row == 1 || row == 4 || row == 6) << row;

    ASSERT_TRUE(queue().window() && queue().window()->isVisible()) << "the queue window opens";
    EXPECT_EQ(queue().window()->windowTitle(), QStringLiteral("下载队列"));
    EXPECT_FALSE(queue().window()->isModal());
    ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(3); }, kDownloadWaitMs));

    const std::string requests = m_site.requestLog();
    ASSERT_EQ(queue().model()->rowCount(), 3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(kQueuedRows[i].row, rows[i]);
        const QString name = QString::fromUtf8(kQueuedRows[i].name);
        SCOPED_TRACE(kQueuedRows[i].name);
        EXPECT_EQ(list()->topLevelItem(rows[i])->text(2), name);
        EXPECT_EQ(queue().model()->tasks()[i].songName, name) << "in list order";
        EXPECT_NE(requests.find(std::string("GET ") + kQueuedRows[i].requestPath + " HTTP/1.1\r\n"), std::string::npos)
            << requests;
        const std::string expected = siteBytes(kQueuedRows[i].requestPath);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(fileBytes(folder() + "/" + name + ".m4a"), expected);
        // The site's song files here are test patterns, not audio: they stay as served, and
        // the state says no tags went in (tests/downloads/queue/queue_tags_test.cpp has songs).
        EXPECT_EQ(queue().model()->index(static_cast<int>(i), QueueModel::kStateColumn).data().toString(),
                  QStringLiteral("已完成（未写入歌曲信息）"));
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 3) << "no partial file or record is left";

    // The list marks the three songs as downloaded; the texts other windows read stay.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(rows.begin(), rows.end(), [&](int row) { return !list()->topLevelItem(row)->icon(2).isNull(); });
        },
        30000));
    for (int row = 0; row < list()->topLevelItemCount(); ++row) {
        const bool downloaded = row == 1 || row == 4 || row == 6;
        EXPECT_EQ(list()->topLevelItem(row)->data(2, HistoryMarks::kMarkedRole).toBool(), downloaded) << row;
    }
}

// 文件名格式 typed in the queue window: the preview follows the typing, the songs queued
// next land in a folder per singer, and the template is there again after a restart.
TEST_F(QueueWindowTest, ATemplateTypedInTheQueueWindowFilesSongsUnderTheirSingerAndIsRemembered)
{
    const auto forgetTemplate = qScopeGuard([] {
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tunebasket"), QStringLiteral("tunebasket"))
            .remove(QStringLiteral("queue/nameTemplate"));
    });
    queue().showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue().window()));
    auto* edit = queue().window()->findChild<QLineEdit*>(QStringLiteral("文件名格式"));
    auto* preview = queue().window()->findChild<QLabel*>(QStringLiteral("文件名预览"));
    ASSERT_TRUE(edit && preview);
    EXPECT_EQ(edit->text(), QStringLiteral("{歌曲名称}"));
    EXPECT_EQ(preview->text(), QStringLiteral("预览：赵一鸣 - 夜空中的星.m4a"));
    test_support::typeThroughWindow(edit, QStringLiteral("{歌手}/{歌名}"));
    EXPECT_EQ(preview->text(), QStringLiteral("预览：赵一鸣/夜空中的星.m4a"));

    m_window->activateWindow();
    queueRows({1, 4});
    ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(2); }, kDownloadWaitMs));
    // Every listed name reads "歌手 - 歌名": the file goes to 歌手/歌名.m4a, bytes as served.
    QStringList expected;
    for (const int row : {1, 4}) {
        const QString name = list()->topLevelItem(row)->text(2);
        expected << QString(name).replace(QStringLiteral(" - "), QStringLiteral("/")) + QStringLiteral(".m4a");
        EXPECT_TRUE(fileBytes(folder() + QLatin1Char('/') + expected.back()) == siteBytes(songRequestPath(name)))
            << expected.back().toStdString();
    }
    QStringList arrived;
    for (QDirIterator it(folder(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        arrived << it.next().mid(folder().size() + 1);
    arrived.sort();
    expected.sort();
    EXPECT_EQ(arrived.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString());

    m_window.reset();  // the program closed and started again
    m_window = std::make_unique<catalogue::MainWindow>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().loaded(); }, 10000));
    queue().showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue().window()));
    EXPECT_EQ(queue().window()->findChild<QLineEdit*>(QStringLiteral("文件名格式"))->text(), QStringLiteral("{歌手}/{歌名}"));
}

TEST_F(QueueWindowTest, ASongDownloadedBeforeIsQueuedAgainOnlyAfterAskingAndUnderANewName)
{
    queueRows({2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(1); }, kDownloadWaitMs));
    const QString name = list()->topLevelItem(2)->text(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().downloadedBefore(queue().model()->tasks()[0].url); }, 30000));

    QString question;
    whenAskedAnswer(QMessageBox::No, &question);
    queueRows({2});
    EXPECT_TRUE(question.contains(name)) << question.toStdString();
    EXPECT_EQ(queue().model()->rowCount(), 1) << "answered No: nothing added";

    whenAskedAnswer(QMessageBox::Yes);
    queueRows({2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(2); }, kDownloadWaitMs));
    EXPECT_EQ(queue().model()->tasks()[1].fileName, name + " (2).m4a");
    // Which page the list shows depends on the tests before, so the path comes from the name.
    const std::string requestPath = songRequestPath(name);
    EXPECT_NE(m_site.requestLog().find("GET " + requestPath + " HTTP/1.1\r\n"), std::string::npos);
    EXPECT_EQ(fileBytes(folder() + "/" + name + " (2).m4a"), siteBytes(requestPath));
}

// The ticks come from the stored history: after a restart the page the songs came from
// marks them again, and once one song's file is gone, that page fetched again leaves it
// unmarked. Both songs are looked at together, so a page marked from the history as it was
// before the file went (both ticked), or not marked yet (neither), does not pass.
TEST_F(QueueWindowTest, TicksSurviveARestartAndGoWithTheFile)
{
    queueRows({3, 5});
    ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(2); }, kDownloadWaitMs));
    const QString gone = list()->topLevelItem(3)->text(2);
    const QString kept = list()->topLevelItem(5)->text(2);
    ASSERT_TRUE(QFile::exists(folder() + "/" + gone + ".m4a"));

    m_window.reset();  // the program ends and starts again
    m_window = std::make_unique<catalogue::MainWindow>();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->downloadQueue()->loaded(); }, 10000));
    const auto tickedNames = [&] {
        QStringList names;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list()->topLevelItem(row);
            if (item->data(2, HistoryMarks::kMarkedRole).toBool() && !item->icon(2).isNull())
                names << item->text(2);
        }
        return names;
    };
    // 获取 goes on from the page number the earlier window reached (it lives as long as the
    // process), so it shows the page after the songs' one; 上一页 goes back to theirs.
    clickThroughWindow(m_window->findChild<QPushButton*>(QStringLiteral("按钮2")));
    clickThroughWindow(m_window->previousPageButton());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return tickedNames() == QStringList{gone, kept};
        },
        20000))
        << tickedNames().join(", ").toStdString();

    ASSERT_TRUE(QFile::remove(folder() + "/" + gone + ".m4a"));
    clickThroughWindow(m_window->nextPageButton());
    clickThroughWindow(m_window->previousPageButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tickedNames() == QStringList{kept}; }, 20000))
        << tickedNames().join(", ").toStdString();
}

TEST_F(QueueWindowTest, TheMenuBarEntryOpensTheQueueWindowWithoutBlockingTheMainWindow)
{
    QMenuBar* bar = m_window->menuBar();
    QAction* entry = nullptr;
    for (QAction* action : bar->actions())
        if (action->text() == QStringLiteral("下载队列"))
            entry = action;
    ASSERT_NE(entry, nullptr);
    clickThroughWindow(bar, Qt::LeftButton, {}, bar->actionGeometry(entry).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().window() && queue().window()->isVisible(); }, 30000));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(m_window->isEnabled());
    for (const char* caption : {"暂停", "继续", "重试", "删除", "打开文件夹"})
        EXPECT_NE(queue().window()->button(QString::fromUtf8(caption)), nullptr) << caption;
}

}  // namespace
}  // namespace tb::downloads::queue
