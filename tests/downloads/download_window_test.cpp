// The download window opened as the program opens it (modally, with exec()), driven through
// the window system as a user drives it, against the real engine, the program's own message
// boxes and the fixture site.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "downloads/window/download_window.h"
#include "downloads/window/download_window_widget.h"
#include "platform/config.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/user_input.h"
#include "text/charset.h"

namespace tb::downloads {
namespace {

using namespace test_support;

const std::string kSongName = "晴天";  // UTF-8; the window gets it as local text
const std::string kEncodedSongName = "%E6%99%B4%E5%A4%A9";

std::string songFilePath() { return "/2016/jy/ok1/XII/" + kEncodedSongName + platform::config::fileSuffix(); }

std::string fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// What the user saw of a message box.
struct SeenBox {
    std::string text;  // UTF-8
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

SeenBox seenOf(const QMessageBox& box) { return {box.text().toStdString(), box.icon(), box.standardButtons()}; }

int visibleMessageBoxes()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(widget) && widget->isVisible() ? 1 : 0;
    return count;
}

// While it lives, answers each message box that takes the input with Return through the
// box's window, and keeps what each showed: for the boxes the window thread opens inside
// the click that asks, which returns only once they are closed.
class ReturnToEveryBox {
public:
    ReturnToEveryBox()
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { answer(); });
        m_poll.start();
    }
    const std::vector<SeenBox>& seen() const { return m_seen; }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(exposed(activeModalWidget()));
        if (!box || !box->isVisible())
            return;
        if (box == m_answered) {
            // Return did not close it: say so, and let the click that waits on it return.
            ADD_FAILURE() << "Return did not close the box " << box->text().toStdString();
            box->reject();
            return;
        }
        m_answered = box;
        m_seen.push_back(seenOf(*box));
        pressKeyThroughWindow(box, Qt::Key_Return);
    }

    QTimer m_poll;
    QPointer<QMessageBox> m_answered;
    std::vector<SeenBox> m_seen;
};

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
    }

    void TearDown() override
    {
        closeLeftOverBoxes();
        setFolderChooser({});
        setDesktopOpener({});
        shell::exitCallback();
    }

    // Opens the window on the selected song's name as the program does, runs inside while it
    // is up, and returns once the user has closed it with Escape (unless inside closed it).
    void inWindow(const std::function<void(DownloadWindow&)>& inside, const std::string& songName = kSongName)
    {
        bool opened = false;
        whenModalWindow<DownloadWindow>([&](DownloadWindow& window) {
            opened = true;
            m_window = &window;
            inside(window);
            closeLeftOverBoxes();
            if (window.isVisible())
                pressKeyThroughWindow(&window, Qt::Key_Escape);
            if (window.isVisible()) {
                ADD_FAILURE() << "Escape did not close the download window";
                window.reject();
            }
            m_window = nullptr;
        });
        openDownloadWindow(nullptr, text::utf8ToLocal(songName));
        EXPECT_TRUE(opened) << "the download window did not come up modally";
    }

    // A box a failed check left open would keep the engine's thread or the click waiting.
    static void closeLeftOverBoxes()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) {
                ADD_FAILURE() << "a message box was left open: " << static_cast<QMessageBox*>(widget)->text().toStdString();
                widget->close();
            }
        }
    }

    template <typename Widget>
    Widget* control(const char* name) const
    {
        auto* widget = m_window ? m_window->findChild<Widget*>(QString::fromUtf8(name)) : nullptr;
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // A click where the user sees the button; one not on show cannot be clicked.
    void click(const char* name) const
    {
        auto* button = control<QPushButton>(name);
        if (!button || !button->isVisible()) {
            ADD_FAILURE() << "button " << name << " is not on show";
            return;
        }
        clickThroughWindow(button);
    }
    QString savedFile() const
    {
        return m_folder.filePath(QString::fromStdString(kEncodedSongName + platform::config::fileSuffix()));
    }

    void chooseTheFolder()
    {
        m_chosenFolder = m_folder.path();
        click("按钮1");
    }
    static bool waitUntilFinished(const DownloadWindow& window)
    {
        return QTest::qWaitFor([&] { return !window.timerRunning(); }, 15000);
    }
    // Waits for the box that starts with prefix, notes what it shows and answers it with
    // Return through its window.
    static SeenBox answerWithReturn(const QString& prefix)
    {
        const QPointer<QMessageBox> box = waitForMessageBox(prefix, 30000);
        if (!box) {
            ADD_FAILURE() << "no message box starting with " << prefix.toStdString();
            return {};
        }
        const SeenBox seen = seenOf(*box);
        EXPECT_EQ(QApplication::activeModalWidget(), box.data()) << "the box must take input while it asks";
        pressKeyThroughWindow(box, Qt::Key_Return);
        EXPECT_TRUE(waitUntilClosed(box)) << "Return did not close " << prefix.toStdString();
        return seen;
    }
    void expectCleared(const DownloadWindow& window) const
    {
        EXPECT_FALSE(window.timerRunning());
        for (int part = 0; part < DownloadWindow::kStatusParts; ++part)
            EXPECT_EQ(window.statusPart(part).toStdString(), "") << "part " << part;
        EXPECT_EQ(control<QProgressBar>("进度条1")->value(), 0);
    }
    // The song file as the site serves it at its literal address.
    static std::string expectedFile() { return httpRequest(site->port(), "GET", songFilePath()).body; }

    // Starts a download onto a file that is already there, answers the question by clicking
    // the answer's button, and answers the box that ends the task with Return.
    struct Asked {
        SeenBox question;
        SeenBox end;
    };
    Asked downloadOntoOldFile(DownloadWindow& window, QMessageBox::StandardButton answer, const QString& endPrefix)
    {
        Asked asked;
        chooseTheFolder();
        QFile old(savedFile());
        EXPECT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        click("按钮2");
        const QPointer<QMessageBox> question = waitForMessageBox(QStringLiteral("文件已存在"), 30000);
        if (!question || !question->button(answer)) {
            ADD_FAILURE() << "no question with that button";
            return asked;
        }
        asked.question = seenOf(*question);
        clickThroughWindow(question->button(answer));
        EXPECT_TRUE(waitUntilClosed(question)) << "the click did not reach the question";
        asked.end = answerWithReturn(endPrefix);
        EXPECT_TRUE(waitUntilFinished(window));
        return asked;
    }

    static inline std::unique_ptr<FixtureSite> site;
    QTemporaryDir m_folder;
    QString m_chosenFolder;
    std::vector<QString> m_chooserTitles;
    std::vector<QUrl> m_opened;
    DownloadWindow* m_window = nullptr;  // while inWindow runs
};

TEST_F(DownloadWindowTest, LayoutCarriesTheFormsNamesAndCaptions)
{
    inWindow([&](DownloadWindow& window) {
        EXPECT_EQ(window.windowTitle(), QStringLiteral("下载歌曲"));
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
        EXPECT_FALSE(window.timerRunning());
    });
}

TEST_F(DownloadWindowTest, AddressIsBuiltFromTheSelectedSongName)
{
    const std::string front = "http://" + site->hostPort() + "/2016/jy/ok1/XII/";
    const struct {
        std::string song;
        std::string address;
    } cases[] = {
        {kSongName, front + kEncodedSongName + platform::config::fileSuffix()},
        {"", front + platform::config::fileSuffix()},  // nothing selected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song);
        inWindow([&](DownloadWindow&) { EXPECT_EQ(control<QLineEdit>("编辑框1")->text().toStdString(), c.address); }, c.song);
    }
}

TEST_F(DownloadWindowTest, ChosenFolderSetsTheBoxAndTheSavePath)
{
    inWindow([&](DownloadWindow&) {
        chooseTheFolder();
        ASSERT_EQ(m_chooserTitles.size(), 1u);
        EXPECT_EQ(m_chooserTitles[0], QStringLiteral("选择要保存到的文件夹"));
        EXPECT_EQ(control<QLineEdit>("编辑框2")->text(), m_folder.path());
        EXPECT_EQ(shell::sharedState().savePath, savedFile().toStdString());

        // Cancelling the dialog changes nothing.
        m_chosenFolder.clear();
        click("按钮1");
        EXPECT_EQ(m_chooserTitles.size(), 2u);
        EXPECT_EQ(control<QLineEdit>("编辑框2")->text(), m_folder.path());
        EXPECT_EQ(shell::sharedState().savePath, savedFile().toStdString());
    });
}

TEST_F(DownloadWindowTest, EmptyAddressOrFolderIsRefusedWithAMessage)
{
    std::vector<SeenBox> seen;
    inWindow([&](DownloadWindow& window) {
        const ReturnToEveryBox answers;
        // 下载 with an address but no folder: refused before the engine is asked (a task
        // would hold the engine busy from the click on).
        click("按钮2");
        EXPECT_FALSE(window.timerRunning());
        EXPECT_FALSE(busy(shell::sharedState().downloader));

        // "..." with no address: refused before the folder dialog.
        typeThroughWindow(control<QLineEdit>("编辑框1"), QString());
        ASSERT_EQ(control<QLineEdit>("编辑框1")->text(), QString());
        click("按钮1");
        EXPECT_TRUE(m_chooserTitles.empty());
        seen = answers.seen();
    });
    EXPECT_EQ(site->requestLog(), "");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "请选择保存位置!");
    EXPECT_EQ(seen[1].text, "请输入网址");
    for (const SeenBox& box : seen) {
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    }
}

// Sizes in kilobytes rounded to two decimals, without trailing zeros.
TEST_F(DownloadWindowTest, CompleteDownloadShowsItsFiguresUnderTheEndBoxThenClears)
{
    const struct {
        int bytes;
        const char* kilobytes;
    } cases[] = {
        {200005, "195.32KB"},  // 195.3174: rounded, not cut
        {204800, "200KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        QFile::remove(savedFile());
        site->clearLog();
        ASSERT_TRUE(site->setFaults(R"({"size": {"bytes": )" + std::to_string(c.bytes) + "}}"));
        SeenBox end;
        std::vector<std::string> partsUnderTheBox;
        int barUnderTheBox = -1;
        inWindow([&](DownloadWindow& window) {
            chooseTheFolder();
            click("按钮2");
            EXPECT_TRUE(window.timerRunning());
            const TaskParam& task = shell::sharedState().taskSettings;
            EXPECT_EQ(task.url, "http://" + site->hostPort() + songFilePath());
            EXPECT_EQ(task.localPath, savedFile().toStdString());
            EXPECT_EQ(task.mode, 4096);
            EXPECT_EQ(task.connections, 5);
            EXPECT_EQ(task.sendTimeout, 5001);
            EXPECT_EQ(task.receiveBlock, 10240);

            // The engine's thread waits on the open box; the timer keeps ticking and shows the
            // finished figures behind it.
            const QPointer<QMessageBox> box = waitForMessageBox(QStringLiteral("完毕"), 30000);
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.statusPart(3) == QStringLiteral("100%"); }, 30000));
            for (int part = 0; part < DownloadWindow::kStatusParts; ++part)
                partsUnderTheBox.push_back(window.statusPart(part).toStdString());
            barUnderTheBox = control<QProgressBar>("进度条1")->value();
            EXPECT_EQ(shell::sharedState().reportedSize.load(), c.bytes);
            end = answerWithReturn(QStringLiteral("完毕"));
            ASSERT_TRUE(waitUntilFinished(window));
            expectCleared(window);
        });
        ASSERT_EQ(partsUnderTheBox.size(), static_cast<std::size_t>(DownloadWindow::kStatusParts));
        EXPECT_EQ(partsUnderTheBox[0], c.kilobytes);
        EXPECT_TRUE(QString::fromStdString(partsUnderTheBox[1]).endsWith(QStringLiteral("kb/秒"))) << partsUnderTheBox[1];
        EXPECT_EQ(partsUnderTheBox[2], c.kilobytes);
        EXPECT_EQ(partsUnderTheBox[3], "100%");
        EXPECT_EQ(barUnderTheBox, 100);
        EXPECT_EQ(end.icon, QMessageBox::Information);
        EXPECT_EQ(end.buttons, QMessageBox::Ok);

        // Every request went to the song's literal address, and the file is the site's.
        const auto requests = site->loggedRequests();
        ASSERT_FALSE(requests.empty());
        for (const std::string& request : requests)
            EXPECT_EQ(request.rfind("GET " + songFilePath() + " HTTP/1.1\r\n", 0), 0u) << request;
        const std::string expected = expectedFile();
        EXPECT_EQ(expected.size(), static_cast<std::size_t>(c.bytes));
        EXPECT_EQ(fileBytes(savedFile()), expected);
    }
}

TEST_F(DownloadWindowTest, ExistingFileAnsweredYesSavesUnderANumberedName)
{
    Asked asked;
    inWindow([&](DownloadWindow& window) { asked = downloadOntoOldFile(window, QMessageBox::Yes, QStringLiteral("完毕")); });

    EXPECT_EQ(asked.question.text, "文件已存在,继续下载吗?");
    EXPECT_EQ(asked.question.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked.question.icon, QMessageBox::NoIcon);
    EXPECT_EQ(asked.end.icon, QMessageBox::Information);
    EXPECT_EQ(fileBytes(savedFile()), "old");
    // The counter goes before the first "." of the file name.
    std::string numbered = kEncodedSongName + platform::config::fileSuffix();
    numbered.insert(numbered.find('.'), "(1)");
    EXPECT_EQ(fileBytes(m_folder.filePath(QString::fromStdString(numbered))), expectedFile());
}

TEST_F(DownloadWindowTest, ExistingFileAnsweredNoCancelsAndSaysSo)
{
    Asked asked;
    inWindow([&](DownloadWindow& window) {
        asked = downloadOntoOldFile(window, QMessageBox::No, QString());
        expectCleared(window);
    });
    EXPECT_EQ(asked.end.text, "已取消下载");
    EXPECT_EQ(asked.end.icon, QMessageBox::Information);
    EXPECT_EQ(fileBytes(savedFile()), "old");
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(DownloadWindowTest, AnswerWithoutSizeEndsAsAFailureNotAsDone)
{
    ASSERT_TRUE(site->setFaults(R"({"no_length": {}})"));
    SeenBox end;
    int boxesOnShow = 0;
    inWindow([&](DownloadWindow& window) {
        chooseTheFolder();
        click("按钮2");
        ASSERT_NE(waitForMessageBox(QStringLiteral("下载失败"), 30000), nullptr);
        boxesOnShow = visibleMessageBoxes();
        end = answerWithReturn(QStringLiteral("下载失败"));
        ASSERT_TRUE(waitUntilFinished(window));
        expectCleared(window);
    });
    EXPECT_EQ(boxesOnShow, 1) << "another box came before the failure";
    EXPECT_EQ(end.text, "下载失败：服务器没有返回文件大小");
    EXPECT_EQ(end.icon, QMessageBox::Warning);
    EXPECT_FALSE(QFile::exists(savedFile()));
}

TEST_F(DownloadWindowTest, SecondDownloadWhileOneRunsLeavesTaskAndTimerAlone)
{
    // The file's first answer waits, so the task still runs while 下载 is clicked again.
    ASSERT_TRUE(site->setFaults(R"({"delay": {"ms": 5000, "path": "/2016/"}})"));
    inWindow([&](DownloadWindow& window) {
        chooseTheFolder();
        click("按钮2");
        ASSERT_TRUE(window.timerRunning());
        // Clicks five a second: were each click to start the one-second timer afresh, it would
        // never tick. Its first tick shows the percentage.
        for (int clicks = 0; clicks < 15 && window.statusPart(3).isEmpty(); ++clicks) {
            QTest::qWait(200);
            click("按钮2");
        }
        EXPECT_FALSE(window.statusPart(3).isEmpty()) << "the timer did not tick between the clicks";
        ASSERT_TRUE(site->setFaults("{}"));
        answerWithReturn(QStringLiteral("完毕"));
        ASSERT_TRUE(waitUntilFinished(window));
    });

    int wholeFileRequests = 0;
    for (const std::string& request : site->loggedRequests())
        if (request.find("Range:") == std::string::npos)
            ++wholeFileRequests;
    EXPECT_EQ(wholeFileRequests, 1);
    EXPECT_EQ(fileBytes(savedFile()), expectedFile());
}

TEST_F(DownloadWindowTest, WindowClosedWhileItsSongArrivesIsLeftAloneByTheTasksEvents)
{
    // The answer waits, so the window is gone before the size is known.
    ASSERT_TRUE(site->setFaults(R"({"delay": {"ms": 1000, "path": "/2016/"}})"));
    inWindow([&](DownloadWindow& window) {
        chooseTheFolder();
        click("按钮2");
        ASSERT_TRUE(window.timerRunning());
        pressKeyThroughWindow(&window, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    });
    // The download goes on and ends with its box; the size and the end posted for the closed
    // window find no window.
    answerWithReturn(QStringLiteral("完毕"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !busy(shell::sharedState().downloader); }, 10000));
    // The task posts its window changes before it lets go of the engine: run them now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(fileBytes(savedFile()), expectedFile());
}

TEST_F(DownloadWindowTest, OpenHandsFolderAndSavedFileToTheDesktop)
{
    inWindow([&](DownloadWindow&) {
        chooseTheFolder();
        click("按钮3");
    });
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
