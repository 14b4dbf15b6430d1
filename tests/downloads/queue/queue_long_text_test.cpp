// Long text on the user's path: a site that lists a song with a title of a megabyte, and a
// settings file that holds a name template of a megabyte. The song is queued from the main
// window's list with the songs beside it, the window keeps answering while the queue names
// them, and the template gives way to the default with a line in the queue window.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "catalogue/main_window.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/user_settings.h"
#include "queue_test_support.h"
#include "support/fixture_site.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;

constexpr int kDownloadWaitMs = 60000;
constexpr std::size_t kMegabyte = 1 << 20;

// Ends the test run with a failure when a test has not ended within a generous bound: a
// window that stops answering, or a queue that cannot let its disk thread go, would otherwise
// hold the run until ctest's time-out, and a blocked window thread cannot fail a test itself.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds bound)
        : m_thread([this, what, bound] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, bound, [this] { return m_finished; })) {
                  std::fprintf(stderr, "FAILED: %s did not end within %llds\n", what, static_cast<long long>(bound.count()));
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// Titles the fixture lists: one of a megabyte between two ordinary ones.
std::string listedPage(const std::string& longTitle)
{
    return R"({"hostile": {"page": "listed_songs", "path": "/up/?u=", "songs": [)"
           R"({"title": "赵一鸣 - 夜空中的星", "user": "音乐小站", "date": "2016-12-05 13:20"},)"
           R"({"title": ")"
           + longTitle
           + R"(", "user": "音乐小站", "date": "2016-12-05 13:21"},)"
             R"({"title": "王雨桐 - 离人歌", "user": "音乐小站", "date": "2016-12-05 13:22"}]}})";
}

class QueueLongTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_watchdog = std::make_unique<Watchdog>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                                std::chrono::seconds(150));
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
    }
    // The program closing waits for the queue's disk thread: a song it cannot name holds
    // it, so the watchdog stays until then.
    void TearDown() override
    {
        m_window.reset();
        QFile::remove(platform::qt::userSettings().fileName());
        m_watchdog.reset();
    }

    static QString folder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }
    QTreeWidget* list() const { return m_window->songList(); }
    DownloadQueue& queue() const { return *m_window->downloadQueue(); }

    void startAndFetch()
    {
        m_window = std::make_unique<catalogue::MainWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue().loaded(); }, 10000));
        clickThroughWindow(m_window->findChild<QPushButton*>(QStringLiteral("按钮2")));  // 获取
        ASSERT_TRUE(QTest::qWaitFor([&] { return list()->topLevelItemCount() == 3; }, 20000));
    }

    QPoint rowCentre(int row) const { return list()->visualItemRect(list()->topLevelItem(row)).center(); }

    std::unique_ptr<Watchdog> m_watchdog;
    test_support::FixtureSite m_site;
    std::unique_ptr<catalogue::MainWindow> m_window;
};

TEST_F(QueueLongTextTest, AMegabyteTitleAndTemplateAreQueuedWhileTheWindowKeepsAnswering)
{
    // A template of a megabyte, as another program (or a hostile hand) left it in the file.
    std::string longTemplate;
    while (longTemplate.size() < kMegabyte)
        longTemplate += "{歌手}好";
    platform::qt::userSettings().setValue(QStringLiteral("queue/nameTemplate"), QString::fromStdString(longTemplate + "/{歌名}"));
    std::string longTitle = "赵一鸣 - ";
    while (longTitle.size() < kMegabyte)
        longTitle += "星";
    ASSERT_TRUE(m_site.setFaults(listedPage(longTitle)));

    startAndFetch();
    ASSERT_EQ(list()->topLevelItem(1)->text(2).toUtf8().size(), static_cast<qsizetype>(longTitle.size()))
        << "the list shows the title as the site listed it";

    // All three rows in one add: a right press on the last picks them with the menu.
    clickThroughWindow(list()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(0));
    clickThroughWindow(list()->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(2));
    test_support::chooseFromContextMenu(list(), 2, QStringLiteral("加入下载队列"));
    ASSERT_TRUE(queue().window() && QTest::qWaitForWindowExposed(queue().window()));

    // A second input while the queue names the songs: typed into the queue window, it is
    // handled at once (the preview follows it).
    auto* edit = queue().window()->findChild<QLineEdit*>(QStringLiteral("文件名格式"));
    auto* preview = queue().window()->findChild<QLabel*>(QStringLiteral("文件名预览"));
    auto* notice = queue().window()->findChild<QLabel*>(QStringLiteral("文件名格式提示"));
    ASSERT_TRUE(edit && preview && notice);
    EXPECT_EQ(edit->text(), QStringLiteral("{歌曲名称}")) << "the stored template gave way to the default";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("文件名格式太长"))) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("{歌曲名称}"))) << notice->text().toStdString();

    // All three are named (the long one does not hold up the others of its add) and the two
    // ordinary ones arrive under the default names.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue().model()->rowCount() == 3; }, 30000));
    const auto tasks = queue().model()->tasks();
    EXPECT_EQ(tasks[0].fileName, QStringLiteral("赵一鸣 - 夜空中的星.m4a"));
    EXPECT_EQ(tasks[2].fileName, QStringLiteral("王雨桐 - 离人歌.m4a"));
    EXPECT_LE(tasks[1].fileName.toUtf8().size(), 239) << "cut to the name limit";
    EXPECT_TRUE(tasks[1].fileName.startsWith(QStringLiteral("赵一鸣 - 星星"))) << tasks[1].fileName.toStdString();
    EXPECT_LE(tasks[1].songName.toUtf8().size(), 2048) << "the queue keeps the title cut to its bound";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QFileInfo::exists(folder() + QStringLiteral("/赵一鸣 - 夜空中的星.m4a"))
                   && QFileInfo::exists(folder() + QStringLiteral("/王雨桐 - 离人歌.m4a"));
        },
        kDownloadWaitMs));

    // A template typed now is used, and the line about the stored one goes.
    test_support::typeThroughWindow(edit, QStringLiteral("{歌手}/{歌名}"));
    EXPECT_EQ(preview->text(), QStringLiteral("预览：赵一鸣/夜空中的星.m4a"));
    EXPECT_FALSE(notice->isVisible());
}

// A relative folder in the settings file would put the songs wherever the program happened to
// be started; the default folder is used.
TEST_F(QueueLongTextTest, ARelativeFolderInTheSettingsFileGivesWayToTheDefault)
{
    const QString relative = QDir::current().filePath(QStringLiteral("Music/elsewhere"));
    const auto removeRelative = qScopeGuard([&] { QDir(relative).removeRecursively(); });
    platform::qt::userSettings().setValue(QStringLiteral("queue/folder"), QStringLiteral("Music/elsewhere"));
    ASSERT_TRUE(m_site.setFaults(listedPage("张子墨 - 老街的故事")));
    startAndFetch();
    EXPECT_EQ(queue().folder(), folder());
    clickThroughWindow(list()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(0));
    test_support::chooseFromContextMenu(list(), 0, QStringLiteral("加入下载队列"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(folder() + QStringLiteral("/赵一鸣 - 夜空中的星.m4a")); },
                                kDownloadWaitMs));
    EXPECT_FALSE(QFileInfo::exists(relative));
}

}  // namespace
}  // namespace tb::downloads::queue
