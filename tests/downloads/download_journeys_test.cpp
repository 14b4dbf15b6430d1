// A song downloaded the way a user downloads it: 获取 in the main window, a right press on a
// row, 下载歌曲 in the context menu, the download window opened modally by the program, the
// folder chosen in the real folder dialog, 下载, and the real message boxes answered with the
// keyboard and the mouse. All input goes through the window system, so a box that a modal
// window blocks cannot be answered here either.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "catalogue/main_window.h"
#include "downloads/window/download_window_widget.h"
#include "platform/config.h"
#include "shell/shared_state.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::downloads {
namespace {

using namespace test_support;

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the user saw of the box that ended a download.
struct EndBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool aboveTheDownloadWindow = false;
    bool closed = false;
    QString percentWhileOpen;
};

class DownloadJourney : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_site = std::make_unique<FixtureSite>();
        ASSERT_TRUE(m_site->started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site->hostPort().c_str(), 1);
        ::setenv("TUNEBASKET_FILE_HOST", m_site->hostPort().c_str(), 1);
        ASSERT_TRUE(m_folder.isValid());
        m_window = std::make_unique<catalogue::MainWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        clickThroughWindow(m_window->findChild<QPushButton*>(QStringLiteral("按钮2")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return list()->topLevelItemCount() > 0; }, 20000)) << "获取 listed no songs";
    }

    void TearDown() override
    {
        // A box a failed test left open would keep the engine's thread waiting.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
        m_window.reset();
        shell::sharedState().downloader.setRetryWait(5000);
    }

    QTreeWidget* list() const { return m_window->songList(); }
    QString savedFileName(const QString& songName) const
    {
        return QString::fromStdString(test_support::percentEncodedEveryByte(songName.toStdString())
                                      + platform::config::fileSuffix());
    }
    QByteArray servedBytes(const QString& songName) const
    {
        const auto reply = httpRequest(m_site->port(), "GET", "/2016/jy/ok1/XII/" + savedFileName(songName).toStdString());
        return QByteArray::fromStdString(reply.body);
    }

    // Opens the download window on row 0 from the context menu and runs inWindow inside it;
    // returns once the window has closed again.
    void downloadFirstRow(const std::function<void(DownloadWindow&)>& inWindow) { downloadRow(0, inWindow); }
    void downloadRow(int row, const std::function<void(DownloadWindow&)>& inWindow)
    {
        bool opened = false;
        whenModalWindow<DownloadWindow>([&](DownloadWindow& window) {
            opened = true;
            inWindow(window);
            pressKeyThroughWindow(&window, Qt::Key_Escape);  // the user closes the window
        });
        chooseFromContextMenu(list(), row, QStringLiteral("下载歌曲"));
        EXPECT_TRUE(opened) << "下载歌曲 did not open the download window";
    }

    // "..." and the real folder dialog: the folder's path typed in and confirmed with Return.
    void chooseFolder(DownloadWindow& window)
    {
        const QString folder = m_folder.path();
        whenModalWindow<QFileDialog>([folder](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            typeThroughWindow(name, folder);
            pressKeyThroughWindow(&dialog, Qt::Key_Return);
        });
        clickThroughWindow(window.findChild<QPushButton*>(QStringLiteral("按钮1")));
        EXPECT_EQ(window.findChild<QLineEdit*>(QStringLiteral("编辑框2"))->text(), folder);
    }

    void clickDownload(DownloadWindow& window) { clickThroughWindow(window.findChild<QPushButton*>(QStringLiteral("按钮2"))); }

    // Waits for the box that starts with prefix, notes what it shows, and answers it with
    // answer (a key for the box's window, or a click on the button it names).
    EndBox answerBox(DownloadWindow& window, const QString& prefix, const std::function<void(QMessageBox&)>& answer)
    {
        EndBox seen;
        const QPointer<QMessageBox> box = waitForMessageBox(prefix, 30000);
        if (!box) {
            ADD_FAILURE() << "no message box starting with " << prefix.toStdString();
            return seen;
        }
        seen.text = box->text();
        seen.icon = box->icon();
        seen.aboveTheDownloadWindow = box->windowHandle() && box->windowHandle()->transientParent() == window.windowHandle();
        // The windows behind keep their last figures on show while the box waits.
        (void)QTest::qWaitFor([&] { return window.statusPart(3) == QStringLiteral("100%"); }, 3000);
        seen.percentWhileOpen = window.statusPart(3);
        answer(*box);
        seen.closed = waitUntilClosed(box);
        return seen;
    }

    std::unique_ptr<FixtureSite> m_site;
    QTemporaryDir m_folder;
    std::unique_ptr<catalogue::MainWindow> m_window;
};

// Row 0 of page 1 as the fixture site lists it, and its file's address on the site.
constexpr char kRowZeroName[] = "赵一鸣 - 夜空中的星";
constexpr char kRowZeroFile[] =
    "/2016/jy/ok1/XII/%E8%B5%B5%E4%B8%80%E9%B8%A3%20%2D%20%E5%A4%9C%E7%A9%BA%E4%B8%AD%E7%9A%84%E6%98%9F";

TEST_F(DownloadJourney, ASongDownloadsToTheEndAndReturnClosesTheMessage)
{
    const QString song = list()->topLevelItem(0)->text(2);
    ASSERT_EQ(song.toStdString(), kRowZeroName);
    m_site->clearLog();
    EndBox end;
    QStringList partsAfterTheBox;
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
        end = answerBox(window, QStringLiteral("完毕"), [](QMessageBox& box) { pressKeyThroughWindow(&box, Qt::Key_Return); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.timerRunning(); }, 30000));
        for (int part = 0; part < DownloadWindow::kStatusParts; ++part)
            partsAfterTheBox << window.statusPart(part);
        EXPECT_EQ(window.progress(), 0);
    });
    // Every request of the download named the row's file at its literal address.
    const std::string target = "GET " + std::string(kRowZeroFile) + platform::config::fileSuffix() + " HTTP/1.1\r\n";
    int fileRequests = 0;
    for (const std::string& request : m_site->loggedRequests()) {
        if (request.rfind("GET /2016/", 0) == 0) {
            ++fileRequests;
            EXPECT_EQ(request.rfind(target, 0), 0u) << request;
        }
    }
    EXPECT_GT(fileRequests, 0);
    EXPECT_EQ(partsAfterTheBox, QStringList(DownloadWindow::kStatusParts, QString())) << "the figures stayed after the end";

    EXPECT_TRUE(end.closed) << "Return did not reach the 完毕 box";
    EXPECT_TRUE(end.aboveTheDownloadWindow) << "the box does not stand above the download window";
    EXPECT_EQ(end.icon, QMessageBox::Information);
    EXPECT_EQ(end.percentWhileOpen, QStringLiteral("100%"));
    const QByteArray expected = servedBytes(song);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(fileBytes(m_folder.filePath(savedFileName(song))), expected);
}

TEST_F(DownloadJourney, DownloadingAgainAsksAndYesKeepsBothWhileNoCancels)
{
    const QString song = list()->topLevelItem(0)->text(2);
    const QString first = m_folder.filePath(savedFileName(song));
    QFile old(first);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();

    // 是 with a click: the new copy goes beside the old one under a numbered name.
    EndBox yesEnd;
    bool yesClosed = false;
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
        const EndBox question = answerBox(window, QStringLiteral("文件已存在"),
                                          [](QMessageBox& box) { clickThroughWindow(box.button(QMessageBox::Yes)); });
        yesClosed = question.closed;
        yesEnd =
            answerBox(window, QStringLiteral("完毕"), [](QMessageBox& box) { clickThroughWindow(box.button(QMessageBox::Ok)); });
    });
    EXPECT_TRUE(yesClosed) << "a click on 是 did not reach the question";
    EXPECT_TRUE(yesEnd.closed) << "a click on 确定 did not reach the 完毕 box";
    EXPECT_EQ(fileBytes(first), QByteArray("old"));
    // The counter goes before the first "." of the file name.
    QString numberedName = savedFileName(song);
    numberedName.insert(numberedName.indexOf(QLatin1Char('.')), QStringLiteral("(1)"));
    const QString numbered = m_folder.filePath(numberedName);
    EXPECT_EQ(fileBytes(numbered), servedBytes(song));

    // 否 with the key that the box gives it: nothing is written, and the user is told the
    // download was cancelled, not that it failed.
    EndBox noEnd;
    bool noClosed = false;
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
        const EndBox question = answerBox(window, QStringLiteral("文件已存在"),
                                          [](QMessageBox& box) { pressKeyThroughWindow(&box, Qt::Key_Escape); });
        noClosed = question.closed;
        noEnd = answerBox(window, QString(), [](QMessageBox& box) { pressKeyThroughWindow(&box, Qt::Key_Return); });
    });
    EXPECT_TRUE(noClosed) << "Escape (否) did not reach the question";
    EXPECT_EQ(noEnd.text, QStringLiteral("已取消下载"));
    EXPECT_EQ(noEnd.icon, QMessageBox::Information);
    EXPECT_TRUE(noEnd.closed);
    EXPECT_EQ(fileBytes(first), QByteArray("old"));
    EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::Files).size(), 2) << "no partial or third file is left";
}

TEST_F(DownloadJourney, AServerGoneMidwayEndsInAFailureMessageTheUserCanClose)
{
    const QString song = list()->topLevelItem(0)->text(2);
    ASSERT_TRUE(m_site->setFaults(R"({"byte_by_byte": {"ms": 1, "path": "/2016/"}})"));
    // The window's engine tries a lost host again 999 times, 5 s apart; the test keeps the
    // count and shortens only the wait.
    shell::sharedState().downloader.setRetryWait(5);
    EndBox end;
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
        // Once bytes have arrived, the server goes away.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.statusPart(2).endsWith(QStringLiteral("KB")) && window.statusPart(2) != QStringLiteral("0KB"); },
            20000));
        m_site.reset();
        const QPointer<QMessageBox> box = waitForMessageBox(QStringLiteral("下载失败"), 60000);
        ASSERT_NE(box, nullptr) << "no failure message";
        end.text = box->text();
        end.icon = box->icon();
        pressKeyThroughWindow(box, Qt::Key_Return);
        end.closed = waitUntilClosed(box);
    });
    EXPECT_TRUE(end.text.startsWith(QStringLiteral("下载失败：")));
    EXPECT_EQ(end.icon, QMessageBox::Warning);
    EXPECT_TRUE(end.closed) << "Return did not reach the failure box";
    EXPECT_TRUE(QDir(m_folder.path()).entryList(QDir::Files).isEmpty()) << "the partial file was left behind";
}

// A server that lost the song answers 200 with an error page, long enough that every
// connection gets a share of it. The window says so where it once said 完毕, and the page is
// not kept under the song's name.
TEST_F(DownloadJourney, AnErrorPageInPlaceOfTheSongEndsInAFailureMessageAndNoFile)
{
    ASSERT_TRUE(m_site->setFaults(R"({"html_page": {"path": "/2016/"}, "size": {"bytes": 300000, "path": "/2016/"}})"));
    EndBox end;
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
        // Whichever box ends the download, so that a wrong one is answered and reported too.
        end = answerBox(window, QString(), [](QMessageBox& box) { pressKeyThroughWindow(&box, Qt::Key_Return); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.timerRunning(); }, 30000));
    });
    EXPECT_EQ(end.text.toStdString(), "下载失败：服务器返回的是网页，不是歌曲文件");
    EXPECT_EQ(end.icon, QMessageBox::Warning);
    EXPECT_TRUE(end.closed) << "Return did not reach the failure box";
    EXPECT_TRUE(QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the page or a partial file was left behind";
}

// A closed window's download goes on. A window opened meanwhile for another song is told
// to wait, starts nothing, and never shows the running download's figures as its own.
TEST_F(DownloadJourney, AnotherSongWhileAClosedWindowsDownloadRunsIsRefusedWithAMessage)
{
    // Every request for a song file waits 5 s, so the first download still runs while the
    // second window is opened.
    ASSERT_TRUE(m_site->setFaults(R"({"delay": {"ms": 5000, "path": "/2016/"}})"));
    downloadFirstRow([&](DownloadWindow& window) {
        chooseFolder(window);
        clickDownload(window);
    });
    Download& engine = shell::sharedState().downloader;

    QString refusal;
    QMessageBox::Icon refusalIcon = QMessageBox::NoIcon;
    EndBox firstEnd;
    QStringList partsWhileFirstEnded;
    bool secondStarted = false;
    downloadRow(1, [&](DownloadWindow& window) {
        chooseFolder(window);
        ASSERT_TRUE(busy(engine)) << "the first download ended before the second window asked";
        whenFound([] { return exposed(qobject_cast<QMessageBox*>(activeModalWidget())); },
                  [&](QWidget& box) {
                      refusal = static_cast<QMessageBox&>(box).text();
                      refusalIcon = static_cast<QMessageBox&>(box).icon();
                      pressKeyThroughWindow(&box, Qt::Key_Return);
                  });
        clickDownload(window);  // returns once the refusal is answered
        EXPECT_FALSE(window.timerRunning());

        // The first song ends with its own box; this window shows nothing of it.
        firstEnd = answerBox(window, QStringLiteral("完毕"), [&](QMessageBox& box) {
            for (int part = 0; part < DownloadWindow::kStatusParts; ++part)
                partsWhileFirstEnded << window.statusPart(part);
            pressKeyThroughWindow(&box, Qt::Key_Return);
        });
        EXPECT_FALSE(window.timerRunning());
        EXPECT_EQ(window.progress(), 0);

        // Once the engine is free, the same click starts this window's song.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !busy(engine); }, 30000));
        ASSERT_TRUE(m_site->setFaults("{}"));
        clickDownload(window);
        secondStarted = window.timerRunning();
        answerBox(window, QStringLiteral("完毕"), [](QMessageBox& box) { pressKeyThroughWindow(&box, Qt::Key_Return); });
    });

    EXPECT_EQ(refusal, QStringLiteral("另一首歌曲正在下载，请等它完成"));
    EXPECT_EQ(refusalIcon, QMessageBox::Warning);
    EXPECT_TRUE(firstEnd.closed);
    EXPECT_EQ(partsWhileFirstEnded, QStringList(DownloadWindow::kStatusParts, QString()));
    EXPECT_TRUE(secondStarted);
    for (int row : {0, 1}) {
        const QString song = list()->topLevelItem(row)->text(2);
        EXPECT_EQ(fileBytes(m_folder.filePath(savedFileName(song))), servedBytes(song)) << "row " << row;
    }
}

}  // namespace
}  // namespace tb::downloads
