// The download window driven as a user would, against the real engine and the fixture site.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "downloads/window/download_window_widget.h"
#include "platform/config.h"
#include "platform/qt/runtime_hooks.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/scripted_message_boxes.h"
#include "text/charset.h"

namespace tb::downloads {
namespace {

using test_support::FixtureSite;
using test_support::ScriptedMessageBoxes;

constexpr int kYes = 5;
constexpr int kNo = 6;
const std::string kSongName = "晴天";  // UTF-8; the window gets it as local text
const std::string kEncodedSongName = "%E6%99%B4%E5%A4%A9";

std::string songFilePath() { return "/2016/jy/ok1/XII/" + kEncodedSongName + platform::config::fileSuffix(); }

std::string fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The status bar's size text: kilobytes with at most two decimals.
QString kilobytesText(double bytes, const char* unit)
{
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.13g", std::round(bytes / 1024 * 100) / 100);
    return QString::fromUtf8(figure) + QString::fromUtf8(unit);
}

class DownloadWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        site = std::make_unique<FixtureSite>();
        ASSERT_TRUE(site->started());
        ::setenv("TUNEBASKET_FILE_HOST", site->hostPort().c_str(), 1);
    }
    static void TearDownTestSuite() { site.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // A fresh engine and fresh shared values for every case, as at program start.
        shell::exitCallback();
        shell::globalInitialiser();
        site->clearFaults();
        site->clearLog();
        setFolderChooser([this](QWidget*, const QString& title) {
            m_chooserTitles.push_back(title);
            return m_chosenFolder;
        });
        setDesktopOpener([this](const QUrl& address) { m_opened.push_back(address); });
        m_window = std::make_unique<DownloadWindow>(nullptr, text::utf8ToLocal(kSongName));
        m_window->show();
    }

    void TearDown() override
    {
        m_boxes.release();
        m_window.reset();
        setFolderChooser({});
        setDesktopOpener({});
    }

    template <typename Widget>
    Widget* control(const char* name) const
    {
        auto* widget = m_window->findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* button) const { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }
    QString savedFile() const
    {
        return m_folder.filePath(QString::fromStdString(kEncodedSongName + platform::config::fileSuffix()));
    }

    void chooseTheFolder()
    {
        m_chosenFolder = m_folder.path();
        click("按钮1");
    }
    // Starts a download onto a file that is already there, answering the question with
    // answer, and waits for the task's end box and the window's reaction to it.
    void downloadOntoOldFile(int answer, const std::string& endBox)
    {
        chooseTheFolder();
        QFile old(savedFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        m_boxes.answer("文件已存在", answer);
        click("按钮2");
        ASSERT_TRUE(m_boxes.waitFor(endBox));
        ASSERT_TRUE(waitUntilFinished());
    }
    bool waitUntilFinished() const
    {
        return QTest::qWaitFor([&] { return !m_window->timerRunning(); }, 15000);
    }
    void expectCleared() const
    {
        EXPECT_FALSE(m_window->timerRunning());
        for (int part = 0; part < DownloadWindow::kStatusParts; ++part)
            EXPECT_EQ(m_window->statusPart(part), QString()) << "part " << part;
        EXPECT_EQ(control<QProgressBar>("进度条1")->value(), 0);
    }
    std::string expectedFile() const { return test_support::httpRequest(site->port(), "GET", songFilePath()).body; }

    static inline std::unique_ptr<FixtureSite> site;
    QTemporaryDir m_folder;
    QString m_chosenFolder;
    std::vector<QString> m_chooserTitles;
    std::vector<QUrl> m_opened;
    ScriptedMessageBoxes m_boxes;
    std::unique_ptr<DownloadWindow> m_window;
};

TEST_F(DownloadWindowTest, LayoutCarriesTheFormsNamesAndCaptions)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("下载歌曲"));
    const struct {
        const char* name;
        const char* caption;
        QRect geometry;
    } buttons[] = {
        {"按钮1", "...", {296, 48, 32, 20}}, {"按钮2", "下载", {61, 83, 80, 32}}, {"按钮3", "打开运行", {213, 83, 80, 32}}};
    for (const auto& button : buttons) {
        EXPECT_EQ(control<QPushButton>(button.name)->text(), QString::fromUtf8(button.caption));
        EXPECT_EQ(control<QPushButton>(button.name)->geometry(), button.geometry) << button.name;
    }
    EXPECT_EQ(control<QLineEdit>("编辑框2")->text(), QString());
    EXPECT_EQ(control<QProgressBar>("进度条1")->maximum(), 100);
    EXPECT_FALSE(m_window->timerRunning());
}

TEST_F(DownloadWindowTest, AddressIsBuiltFromTheSelectedSongName)
{
    const std::string front = "http://" + site->hostPort() + "/2016/jy/ok1/XII/";
    EXPECT_EQ(control<QLineEdit>("编辑框1")->text().toStdString(), front + kEncodedSongName + platform::config::fileSuffix());

    DownloadWindow nothingSelected(nullptr, "");
    EXPECT_EQ(nothingSelected.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->text().toStdString(),
              front + platform::config::fileSuffix());
}

TEST_F(DownloadWindowTest, ChosenFolderSetsTheBoxAndTheSavePath)
{
    chooseTheFolder();
    ASSERT_EQ(m_chooserTitles.size(), 1u);
    EXPECT_EQ(m_chooserTitles[0], QStringLiteral("选择要保存到的文件夹"));
    EXPECT_EQ(control<QLineEdit>("编辑框2")->text(), m_folder.path());
    EXPECT_EQ(shell::sharedState().savePath, savedFile().toStdString());

    // Cancelling the dialog changes nothing.
    m_chosenFolder.clear();
    click("按钮1");
    EXPECT_EQ(control<QLineEdit>("编辑框2")->text(), m_folder.path());
    EXPECT_EQ(shell::sharedState().savePath, savedFile().toStdString());
}

TEST_F(DownloadWindowTest, EmptyAddressOrFolderIsRefusedWithAMessage)
{
    control<QLineEdit>("编辑框1")->clear();
    click("按钮1");
    EXPECT_TRUE(m_chooserTitles.empty());

    click("按钮2");
    EXPECT_FALSE(m_window->timerRunning());
    QTest::qWait(200);
    EXPECT_EQ(site->requestLog(), "");

    const auto boxes = m_boxes.shown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].content, "请输入网址");
    EXPECT_EQ(boxes[0].style, 0);
    EXPECT_EQ(boxes[1].content, "请选择保存位置!");
    EXPECT_EQ(boxes[1].style, 0);
}

TEST_F(DownloadWindowTest, CompleteDownloadShowsProgressThenClearsAfterTheBox)
{
    const std::string expected = expectedFile();
    ASSERT_GT(expected.size(), 20480u);
    m_boxes.holdOpen("完毕");
    chooseTheFolder();
    click("按钮2");
    EXPECT_TRUE(m_window->timerRunning());
    const TaskParam& task = shell::sharedState().taskSettings;
    EXPECT_EQ(task.url, control<QLineEdit>("编辑框1")->text().toStdString());
    EXPECT_EQ(task.localPath, savedFile().toStdString());
    EXPECT_EQ(task.mode, 4096);
    EXPECT_EQ(task.connections, 5);
    EXPECT_EQ(task.sendTimeout, 5001);
    EXPECT_EQ(task.receiveBlock, 10240);
    ASSERT_TRUE(m_boxes.waitFor("完毕"));

    // The box is open and the engine's thread waits on it; the timer keeps ticking and shows
    // the finished figures.
    const double size = static_cast<double>(expected.size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->statusPart(3) == QStringLiteral("100%"); }, 3000));
    EXPECT_EQ(m_window->statusPart(0), kilobytesText(size, "KB"));
    EXPECT_EQ(m_window->statusPart(2), kilobytesText(size, "KB"));
    EXPECT_TRUE(m_window->statusPart(1).endsWith(QStringLiteral("kb/秒")));
    EXPECT_EQ(control<QProgressBar>("进度条1")->value(), 100);
    EXPECT_EQ(shell::sharedState().reportedSize.load(), size);

    m_boxes.release();
    ASSERT_TRUE(waitUntilFinished());
    expectCleared();
    EXPECT_EQ(m_boxes.shown().back().style, 64);
    EXPECT_EQ(fileBytes(savedFile()), expected);
}

TEST_F(DownloadWindowTest, EndBoxAskedFromTheEngineLeavesTheWindowWorking)
{
    // The program's own message box: shown on the window thread, the engine's thread waits.
    platform::qt::installRuntimeHooks();
    chooseTheFolder();
    click("按钮2");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible())
                    box = shown;
            return box != nullptr;
        },
        10000));
    EXPECT_EQ(box->text(), QStringLiteral("完毕"));
    EXPECT_EQ(QApplication::activeModalWidget(), box) << "the box must take input while it asks";
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->statusPart(3) == QStringLiteral("100%"); }, 3000))
        << "the timer keeps ticking while the box is open";

    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(waitUntilFinished());
    expectCleared();
    EXPECT_EQ(fileBytes(savedFile()), expectedFile());
}

TEST_F(DownloadWindowTest, ExistingFileAnsweredYesSavesUnderANumberedName)
{
    ASSERT_NO_FATAL_FAILURE(downloadOntoOldFile(kYes, "完毕"));

    EXPECT_EQ(m_boxes.shown().front().content, "文件已存在,继续下载吗?");
    EXPECT_EQ(m_boxes.shown().front().style, 4);
    EXPECT_EQ(fileBytes(savedFile()), "old");
    // The counter goes before the first "." of the file name.
    std::string numbered = kEncodedSongName + platform::config::fileSuffix();
    numbered.insert(numbered.find('.'), "(1)");
    EXPECT_EQ(fileBytes(m_folder.filePath(QString::fromStdString(numbered))), expectedFile());
}

TEST_F(DownloadWindowTest, ExistingFileAnsweredNoCancelsAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(downloadOntoOldFile(kNo, "已取消下载"));
    expectCleared();
    EXPECT_EQ(m_boxes.shown().back().content, "已取消下载");
    EXPECT_EQ(m_boxes.shown().back().style, 64);
    EXPECT_EQ(fileBytes(savedFile()), "old");
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(DownloadWindowTest, AnswerWithoutSizeEndsAsAFailureNotAsDone)
{
    ASSERT_TRUE(site->setFaults(R"({"no_length": {}})"));
    chooseTheFolder();
    click("按钮2");
    ASSERT_TRUE(m_boxes.waitFor("下载失败"));
    ASSERT_TRUE(waitUntilFinished());
    expectCleared();
    const auto boxes = m_boxes.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].content, "下载失败：服务器没有返回文件大小");
    EXPECT_EQ(boxes[0].style, 48);
    EXPECT_FALSE(QFile::exists(savedFile()));
}

TEST_F(DownloadWindowTest, SecondDownloadWhileOneRunsLeavesTaskAndTimerAlone)
{
    m_boxes.holdOpen("完毕");
    chooseTheFolder();
    click("按钮2");
    QTest::qWait(600);
    click("按钮2");
    // The timer was not restarted: its next tick is still due within the first second.
    auto* timer = m_window->findChild<QTimer*>(QStringLiteral("时钟1"));
    ASSERT_NE(timer, nullptr);
    EXPECT_LT(timer->remainingTime(), 500);
    ASSERT_TRUE(m_boxes.waitFor("完毕"));
    m_boxes.release();
    ASSERT_TRUE(waitUntilFinished());

    int wholeFileRequests = 0;
    for (const std::string& request : site->loggedRequests())
        if (request.find("Range:") == std::string::npos)
            ++wholeFileRequests;
    EXPECT_EQ(wholeFileRequests, 1);
    EXPECT_EQ(fileBytes(savedFile()), expectedFile());
}

TEST_F(DownloadWindowTest, EventsAfterTheWindowClosedAreSkipped)
{
    m_boxes.holdOpen("完毕");
    chooseTheFolder();
    click("按钮2");
    ASSERT_TRUE(m_boxes.waitFor("完毕"));
    m_window.reset();
    m_boxes.release();
    QTest::qWait(300);  // the queued window changes run and find no window
    EXPECT_EQ(DownloadWindow::current(), nullptr);
    EXPECT_EQ(fileBytes(savedFile()), expectedFile());
}

TEST_F(DownloadWindowTest, OpenHandsFolderAndSavedFileToTheDesktop)
{
    chooseTheFolder();
    click("按钮3");
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[0], QUrl::fromLocalFile(m_folder.path()));
    EXPECT_EQ(m_opened[1], QUrl::fromLocalFile(savedFile()));
}

TEST(DownloadProgress, PositionIsTheTruncatedDoublePercentage)
{
    const struct {
        std::int64_t done;
        double size;
        std::int64_t position;
    } cases[] = {
        {29, 100, 28},   {57, 100, 56}, {58, 100, 57}, {50, 100, 50}, {100, 100, 100}, {0, 0, 0},  // no size yet: not a number
        {5, 0, 0},                                                                                 // no size yet: infinite
        {150, 100, 150},                                                                           // kept above the bar's maximum
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressPosition(c.done, c.size), c.position) << c.done << " of " << c.size;
}

TEST(DownloadProgress, TaskEndMessageNamesTheReason)
{
    EXPECT_EQ(text::localToUtf8(taskEndMessage(kOutcomeComplete)), "完毕");
    EXPECT_EQ(text::localToUtf8(taskEndMessage(kOutcomeHttpError)), "下载失败：服务器返回了错误");
    EXPECT_EQ(text::localToUtf8(taskEndMessage(99)), "下载失败");
}

}  // namespace
}  // namespace tb::downloads
