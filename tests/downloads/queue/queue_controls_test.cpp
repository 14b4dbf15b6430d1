// The queue window's controls against the fixture site, clicked through the window system:
// pausing keeps the partial file and 继续 goes on from it, 删除 asks before it removes one,
// at most the chosen number of tasks run at once, a failed task is tried again, a page sent
// in place of a song is a failure, and songs a folder leaves no room to name are not queued.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "downloads/queue/download_queue.h"
#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_settings.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/local_text.h"
#include "queue_test_support.h"
#include "stored_states.h"
#include "support/fixture_site.h"
#include "text/charset.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;

constexpr int kWaitMs = 60000;
// Slow enough that a task can be caught halfway: 1000 bytes every 20 ms on each connection.
constexpr const char* kSlowFiles = R"({"trickle": {"bytes": 1000, "ms": 20, "path": "/2016/"}})";

class QueueControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
        m_owner.resize(400, 300);
        m_queue = std::make_unique<DownloadQueue>(&m_owner);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
    }
    void TearDown() override { m_site.clearFaults(); }

    static QString folder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }

    void add(const std::vector<QString>& names)
    {
        std::vector<std::string> local;
        for (const QString& name : names)
            local.push_back(platform::qt::toLocal(name));
        m_queue->addSongs(local);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() >= static_cast<int>(names.size()); }, 10000));
        QueueWindow* window = m_queue->window();
        ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    }

    const QueueTask& task(int row) const { return m_queue->model()->tasks()[static_cast<std::size_t>(row)]; }
    QTableView* table() const { return m_queue->window()->taskTable(); }

    void selectRow(int row)
    {
        clickThroughWindow(table()->viewport(), Qt::LeftButton, {},
                           table()->visualRect(m_queue->model()->index(row, 0)).center());
    }
    void press(const char* caption) { clickThroughWindow(m_queue->window()->button(QString::fromUtf8(caption))); }
    // 更改文件夹… answered in the real folder dialog.
    void chooseFolder(const QString& path)
    {
        test_support::whenModalWindow<QFileDialog>([path](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            test_support::typeThroughWindow(name, path);
            test_support::pressKeyThroughWindow(&dialog, Qt::Key_Return);
        });
        press("更改文件夹…");
    }

    // The song's bytes as the site serves them, after checking the queue asked for them by that path.
    std::string siteBytes(const QString& name) const
    {
        const std::string path = songRequestPath(name);
        EXPECT_NE(m_site.requestLog().find("GET " + path + " HTTP/1.1\r\n"), std::string::npos) << path;
        return test_support::httpRequest(m_site.port(), "GET", path).body;
    }
    static std::string fileBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    test_support::FixtureSite m_site;
    QWidget m_owner;
    std::unique_ptr<DownloadQueue> m_queue;
};

TEST_F(QueueControlsTest, PausingKeepsThePartialFileAndContinuingFetchesOnlyWhatIsMissing)
{
    ASSERT_TRUE(m_site.setFaults(kSlowFiles));
    add({QStringLiteral("暂停的歌")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).totalBytes > 0 && task(0).doneBytes > task(0).totalBytes / 4; }, kWaitMs));
    selectRow(0);
    press("暂停");
    EXPECT_EQ(task(0).state, TaskState::Paused);
    EXPECT_EQ(m_queue->model()->index(0, QueueModel::kStateColumn).data().toString(), QStringLiteral("已暂停"));
    const QString path = task(0).filePath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPartialDownload(task(0).url, path); }, 10000));
    EXPECT_FALSE(QFile::exists(path));

    m_site.clearFaults();
    m_site.clearLog();
    press("继续");
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    EXPECT_EQ(fileBytes(path), siteBytes(QStringLiteral("暂停的歌")));
    std::vector<std::string> requests = m_site.loggedRequests();
    std::erase_if(requests,
                  [](const std::string& request) { return request.find("User-Agent: Mozilla/4.0") == std::string::npos; });
    ASSERT_FALSE(requests.empty()) << "the engine's requests";
    for (const std::string& request : requests)
        EXPECT_NE(request.find("\r\nRange: bytes="), std::string::npos) << "no request starts the file over:\n" << request;
    EXPECT_FALSE(hasPartialDownload(task(0).url, path));
}

TEST_F(QueueControlsTest, RemovingAnUnfinishedTaskAsksFirstAndThenTakesItsPartialFileAway)
{
    ASSERT_TRUE(m_site.setFaults(kSlowFiles));
    add({QStringLiteral("删除的歌")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).doneBytes > 0; }, kWaitMs));
    selectRow(0);
    press("暂停");
    const QString path = task(0).filePath();
    const QString url = task(0).url;
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPartialDownload(url, path); }, 10000));

    QString question;
    whenAskedAnswer(QMessageBox::No, &question);
    press("删除");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !question.isEmpty(); }, 10000));
    EXPECT_TRUE(question.contains(QStringLiteral("部分文件"))) << question.toStdString();
    // The answer is read when the box closes, inside the press; once it is gone the press is over.
    ASSERT_TRUE(QTest::qWaitFor([] { return test_support::activeModalWidget() == nullptr; }, 10000)) << "the box closed";
    EXPECT_EQ(m_queue->model()->rowCount(), 1) << "answered No: the task stays";
    EXPECT_TRUE(hasPartialDownload(url, path));

    whenAskedAnswer(QMessageBox::Yes);
    press("删除");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hasPartialDownload(url, path); }, 10000));
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// 删除 on a finished song takes the task off the list, never the song: no question, and the
// file stays byte for byte. The file work and the database's removal go through one disk
// thread in order, so once the database has dropped the task anything aimed at the file ran.
TEST_F(QueueControlsTest, RemovingAFinishedTaskKeepsTheSongsFile)
{
    add({QStringLiteral("听完的歌")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    const QString path = task(0).filePath();
    const std::string bytes = fileBytes(path);
    ASSERT_FALSE(bytes.empty());
    const QString database = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/queue.sqlite";
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStates(database, 1000) == std::vector{TaskState::Done}; }, 10000));

    selectRow(0);
    press("删除");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == 0; }, 10000));
    EXPECT_EQ(test_support::activeModalWidget(), nullptr) << "no question for a finished song";
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedStates(database, 1000).empty(); }, 10000));
    EXPECT_EQ(fileBytes(path), bytes);
}

// 同时下载 as chosen in the window is what the next start shows.
TEST_F(QueueControlsTest, TheNumberOfDownloadsAtOnceSurvivesARestart)
{
    m_queue->showWindow();
    QSpinBox* box = m_queue->window()->findChild<QSpinBox*>(QStringLiteral("同时下载"));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->value(), 3);
    clickThroughWindow(box);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_Up);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_Up);
    ASSERT_EQ(box->value(), 5);

    m_queue.reset();  // the program ends
    m_queue = std::make_unique<DownloadQueue>(&m_owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
    m_queue->showWindow();
    box = m_queue->window()->findChild<QSpinBox*>(QStringLiteral("同时下载"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), 5);
    // Back to three for the tests after this one.
    clickThroughWindow(box);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_Down);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(box->value(), 3);
}

// 更改文件夹… answered in the real folder dialog: the window shows the folder, the settings
// file holds it, and after a restart the window shows it again and a new song lands there.
TEST_F(QueueControlsTest, TheFolderChosenWithChangeFolderIsUsedAfterARestart)
{
    const QString chosen = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/另选的 文件夹");
    QDir(chosen).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QDir().mkpath(folder()));
    const auto shownFolder = [&] {
        return m_queue->window()->findChild<QLabel*>(QStringLiteral("保存文件夹"))->text().toStdString();
    };
    m_queue->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_queue->window()));
    ASSERT_EQ(shownFolder(), folder().toStdString());
    chooseFolder(chosen);
    EXPECT_EQ(shownFolder(), chosen.toStdString());

    m_queue.reset();  // the program ends
    // What the settings file holds, read apart from the program's settings.
    QFile ini(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tunebasket/tunebasket.ini");
    EXPECT_TRUE(ini.open(QIODevice::ReadOnly) && QString::fromUtf8(ini.readAll()).contains(chosen));
    m_queue = std::make_unique<DownloadQueue>(&m_owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
    const QString name = QStringLiteral("换了文件夹的歌");
    add({name});
    EXPECT_EQ(shownFolder(), chosen.toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    EXPECT_TRUE(fileBytes(chosen + "/" + name + ".m4a") == siteBytes(name)) << "the song, whole, in the chosen folder";
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(), "");

    chooseFolder(folder());  // back to the music folder for the tests after this one
    EXPECT_EQ(shownFolder(), folder().toStdString());
}

// A folder whose path leaves no room for a file name: none of the songs is queued, and one box
// names them all, also when an add is named in more than one step.
TEST_F(QueueControlsTest, SongsWithoutRoomForANameAreNamedInOneBoxAndNotQueued)
{
    QString deep = folder();
    while (platform::qt::toLocal(deep).size() < 252)
        deep += QStringLiteral("/deep");
    ASSERT_TRUE(QDir().mkpath(deep));
    m_queue->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_queue->window()));
    chooseFolder(deep);

    const int songs = kMostRunning + 7;  // more than the add's first step names
    std::vector<std::string> local;
    for (int i = 0; i < songs; ++i)
        local.push_back(platform::qt::toLocal(QStringLiteral("没有名字的歌 %1").arg(i)));
    m_queue->addSongs(local);
    QMessageBox* box = test_support::waitForMessageBox(QStringLiteral("保存文件夹的路径太长"), 15000);
    ASSERT_NE(box, nullptr);
    for (int i = 0; i < songs; ++i)
        EXPECT_TRUE(box->text().contains(QStringLiteral("没有名字的歌 %1").arg(i))) << i << ": " << box->text().toStdString();
    clickThroughWindow(box->button(QMessageBox::Ok));
    EXPECT_EQ(m_queue->model()->rowCount(), 0);

    chooseFolder(folder());  // back to the music folder for the tests after this one
}

TEST_F(QueueControlsTest, NoMoreTasksRunThanChosenAndTheOthersWaitInOrder)
{
    ASSERT_TRUE(m_site.setFaults(R"({"trickle": {"bytes": 20000, "ms": 20, "path": "/2016/"}})"));
    QSpinBox* box = nullptr;
    m_queue->showWindow();
    box = m_queue->window()->findChild<QSpinBox*>(QStringLiteral("同时下载"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), 3) << "three unless chosen otherwise";
    clickThroughWindow(box);
    QTest::keyClick(box->window()->windowHandle(), Qt::Key_Down);
    ASSERT_EQ(box->value(), 2);

    int mostRunning = 0;
    std::vector<qint64> startOrder;
    QObject::connect(m_queue->model(), &QAbstractItemModel::dataChanged, [&] {
        int running = 0;
        for (const QueueTask& listed : m_queue->model()->tasks()) {
            if (listed.state != TaskState::Running)
                continue;
            ++running;
            if (std::find(startOrder.begin(), startOrder.end(), listed.id) == startOrder.end())
                startOrder.push_back(listed.id);
        }
        mostRunning = std::max(mostRunning, running);
    });
    std::vector<QString> names;
    for (int i = 0; i < 6; ++i)
        names.push_back(QStringLiteral("排队 %1").arg(i));
    add(names);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& tasks = m_queue->model()->tasks();
            return std::all_of(tasks.begin(), tasks.end(), [](const QueueTask& t) { return t.state == TaskState::Done; });
        },
        kWaitMs));
    EXPECT_EQ(mostRunning, 2);
    std::vector<qint64> queueOrder;
    for (const QueueTask& listed : m_queue->model()->tasks())
        queueOrder.push_back(listed.id);
    EXPECT_EQ(startOrder, queueOrder);
    for (const QString& name : names)
        EXPECT_EQ(fileBytes(folder() + "/" + name + ".m4a"), siteBytes(name)) << name.toStdString();
    // Changes close together are written together: the last of them too, with the queue open.
    const QString database = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/queue.sqlite";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return storedStates(database, 1000) == std::vector(names.size(), TaskState::Done); }, 10000));
}

TEST_F(QueueControlsTest, AFailedTaskSaysWhyAndIsTriedAgain)
{
    ASSERT_TRUE(m_site.setFaults(R"({"error": {"status": 404, "path": "/2016/"}})"));
    add({QStringLiteral("失败的歌")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Failed; }, kWaitMs));
    const QString state = m_queue->model()->index(0, QueueModel::kStateColumn).data().toString();
    EXPECT_TRUE(state.startsWith(QStringLiteral("失败："))) << state.toStdString();
    EXPECT_GT(state.size(), 3);

    m_site.clearFaults();
    selectRow(0);
    ASSERT_TRUE(m_queue->window()->button(QStringLiteral("重试"))->isEnabled());
    press("重试");
    ASSERT_TRUE(QTest::qWaitFor([&] { return task(0).state == TaskState::Done; }, kWaitMs));
    EXPECT_EQ(fileBytes(task(0).filePath()), siteBytes(QStringLiteral("失败的歌")));
}

// A server that lost the song answers 200 with an error page: the task fails saying so, and
// neither the page nor a partial file or record to continue is left in the folder.
TEST_F(QueueControlsTest, AnErrorPageInPlaceOfTheSongFailsSayingSoAndLeavesNothing)
{
    ASSERT_TRUE(m_site.setFaults(R"({"html_page": {"bom": true, "path": "/2016/"}})"));
    add({QStringLiteral("丢失的歌")});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return task(0).state != TaskState::Waiting && task(0).state != TaskState::Running; }, kWaitMs));
    EXPECT_EQ(m_queue->model()->index(0, QueueModel::kStateColumn).data().toString().toStdString(),
              "失败：服务器返回的是网页，不是歌曲文件");
    EXPECT_TRUE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace tb::downloads::queue
