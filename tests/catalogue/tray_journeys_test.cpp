// The tray on a desktop that has one (a private session bus with a StatusNotifierWatcher, see
// with-tray.sh): a song in the queue puts the icon there, closing the main window hides it
// while the queue goes on downloading, 显示 in the icon's menu brings it back, and Ctrl+Q
// really quits.

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QWindow>
#include <algorithm>

#include "catalogue_journey.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_model.h"

namespace tb::catalogue {
namespace {

using namespace test_support;
using downloads::queue::TaskState;

class TrayJourney : public CatalogueJourney {
protected:
    // The bus names of the tray icons the panel has been given so far.
    static QStringList registeredIcons()
    {
        QFile log(qEnvironmentVariable("TB_TRAY_LOG"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool anyTaskIn(TaskState state) const
    {
        const auto& tasks = m_window->downloadQueue()->model()->tasks();
        return std::any_of(tasks.begin(), tasks.end(), [state](const auto& task) { return task.state == state; });
    }
    // A click on the item of the icon's menu, made by the panel; the program answers on its
    // window thread, so the test's loop runs meanwhile.
    static bool clickInTrayMenu(const QString& icon, const QString& label)
    {
        QProcess host;
        host.start(qEnvironmentVariable("TB_TRAY_HOST"), {QStringLiteral("click"), icon, label});
        if (!QTest::qWaitFor([&] { return host.state() == QProcess::NotRunning; }, 15000))
            return false;
        const bool clicked = host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0;
        if (!clicked)
            ADD_FAILURE() << host.readAllStandardError().toStdString();
        return clicked;
    }
};

TEST_F(TrayJourney, ClosingHidesToTheTrayWhileTheQueueDownloadsAndShowBringsTheWindowBack)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "run under tests/catalogue/with-tray.sh";
    ASSERT_TRUE(registeredIcons().isEmpty()) << "nothing followed or queued yet: no icon";
    click("获取");
    // The song's file comes slowly enough that it still downloads once the window is closed.
    ASSERT_TRUE(m_site.setFaults(R"({"delay": {"ms": 2500, "path": "/2016/"}})"));
    chooseFromContextMenu(m_window->songList(), 0, QStringLiteral("加入下载队列"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return registeredIcons().size() == 1; }, 10000));
    ASSERT_FALSE(anyTaskIn(TaskState::Done));

    m_window->windowHandle()->close();  // the window manager's close button
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isVisible(); }, 10000));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "closing the last window would end the program";
    ASSERT_TRUE(QTest::qWaitFor([&] { return anyTaskIn(TaskState::Done); }, 30000));
    EXPECT_FALSE(m_window->isVisible());

    ASSERT_TRUE(clickInTrayMenu(registeredIcons().first(), QStringLiteral("显示")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->isVisible(); }, 10000));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    // Ctrl+Q ends the program, tray or not: the window closes for good.
    pressKeyThroughWindow(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isVisible(); }, 10000));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

}  // namespace
}  // namespace tb::catalogue
