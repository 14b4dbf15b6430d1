// The desktop notification when the queue runs empty, received by a stand-in notification
// service on a private session bus (dbus-daemon); without a session bus, nothing in its place.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>
#include <QWidget>
#include <cstdlib>

#include "downloads/queue/download_queue.h"
#include "platform/qt/local_text.h"
#include "support/desktop_bus.h"
#include "support/fixture_site.h"
#include "support/private_home.h"
#include "support/user_input.h"

namespace tb::downloads::queue {

namespace {

using test_support::NotificationService;
using test_support::PrivateBus;

TEST(QueueNotification, WhenTheQueueRunsEmptyTheDesktopIsToldHowManyFinishedAndFailed)
{
    PrivateBus bus;
    // scripts/install-deps.sh installs dbus-daemon: without it this test has not run, and says so.
    ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus: is dbus-daemon installed?";
    // Before the queue's first use of the session bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notification service"));
    NotificationService notifications;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);
    // The second song's file is missing on the site.
    ASSERT_TRUE(site.setFaults(R"({"error": {"status": 404, "path": "/2016/jy/ok1/XII/%E7%BC%BA"}})"));

    QWidget owner;
    DownloadQueue queue(&owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.loaded(); }, 10000));
    queue.addSongs({platform::qt::toLocal(QStringLiteral("有的歌")), platform::qt::toLocal(QStringLiteral("缺的歌"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.bodies.isEmpty(); }, 60000));
    EXPECT_EQ(notifications.summaries, QStringList{QStringLiteral("下载队列已完成")});
    EXPECT_EQ(notifications.bodies, QStringList{QStringLiteral("1 首歌曲下载完成，1 首失败。")});
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification service"));
}

// Without a session bus the queue finishes as ever and nothing is shown instead of the
// notification. Each case runs in a process of its own (the session bus is looked for once).
class QueueWithoutBus : public ::testing::TestWithParam<const char*> {};

TEST_P(QueueWithoutBus, FinishesWithNoBox)
{
    if (GetParam())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", GetParam(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test_support::FixtureSite site;
    ASSERT_TRUE(site.started());
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);

    // A modal box is noted and answered with Escape as it comes, so that it cannot hold the
    // test up; one still on screen at the end is noted then.
    QStringList boxes;
    test_support::whenFound(
        [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                    return test_support::exposed(widget);
            return static_cast<QWidget*>(nullptr);
        },
        [&boxes](QWidget& box) {
            boxes << static_cast<QMessageBox&>(box).text();
            test_support::pressKeyThroughWindow(&box, Qt::Key_Escape);
        });

    QWidget owner;
    DownloadQueue queue(&owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.loaded(); }, 10000));
    queue.addSongs({platform::qt::toLocal(QStringLiteral("没有总线的歌"))});
    const auto finished = [&] {
        const std::vector<QueueTask>& tasks = queue.model()->tasks();
        return tasks.size() == 1 && tasks[0].state == TaskState::Done;
    };
    ASSERT_TRUE(QTest::qWaitFor(finished, 60000));
    EXPECT_TRUE(QFile::exists(queue.model()->tasks()[0].filePath()));
    // The notification goes out from the queue's disk thread once the last song is stored; a
    // look at the history queued behind it comes back only after it returned, and after
    // anything the notification handed to this thread.
    QSignalSpy looked(&queue, &DownloadQueue::historyChanged);
    queue.refreshHistory();
    ASSERT_TRUE(looked.wait(10000));
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box->text();
    EXPECT_TRUE(boxes.isEmpty()) << "shown: " << boxes.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(NoBus, QueueWithoutBus, ::testing::Values(nullptr, "unix:path=/nonexistent/tunebasket-no-bus"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.param ? std::string("AddressOfNoBus") : std::string("NoAddress");
                         });

}  // namespace
}  // namespace tb::downloads::queue

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

#include "queue_notification_test.moc"
