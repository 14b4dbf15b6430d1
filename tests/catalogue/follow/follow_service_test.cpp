// FollowService with the real download queue, its SQLite file and the fixture site: uploads
// added while the program runs are found by the next check, announced once on a private
// session bus, and with 下载新歌 arrive in the queue folder tagged (read back by mutagen); a
// 429 with Retry-After keeps the next request away that long (the site's own log times); a
// program killed with SIGKILL again and again in the middle of its checks queues every found
// song exactly once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "catalogue/follow/follow_service.h"
#include "catalogue/page_action_state.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_settings.h"
#include "platform/qt/user_settings.h"
#include "support/database_outside.h"
#include "support/desktop_bus.h"
#include "support/fixture_site.h"
#include "support/private_home.h"
#include "support/tag_reader.h"

namespace tb::catalogue::follow {

namespace {

using test_support::NotificationService;
using test_support::PrivateBus;
using test_support::readTags;

constexpr char kSongFileSuffix[] = "tunebasket.demo.m4a";
constexpr int kWaitMs = 60000;
// The tests' own interval, far below the shortest the settings allow.
constexpr std::chrono::seconds kTestInterval{1};

// One value read from the queue's database outside the program.
QVariant valueOf(const QString& statement)
{
    return test_support::valueOutside(downloads::queue::queueDatabasePath(), statement);
}

class FollowServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        ::setenv("TUNEBASKET_FILE_HOST", m_site.hostPort().c_str(), 1);
        ::setenv("TUNEBASKET_FILE_SUFFIX", kSongFileSuffix, 1);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir(folder()).removeRecursively();
    }
    void TearDown() override
    {
        QSettings settings = platform::qt::userSettings();
        settings.remove(QStringLiteral("follow"));
    }

    static QString folder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }

    void upload(const std::string& songsJson)
    {
        ASSERT_EQ(test_support::httpRequest(m_site.port(), "POST", "/__uploads", songsJson).status, 200);
    }

    // The rule's checks so far: its last check's time changes with each.
    static bool checkedOnce(const FollowService& service)
    {
        return !service.rules().isEmpty() && service.rules().front().lastCheck.isValid();
    }

    // A queue loaded from the private home and a service checking every `interval` following
    // 夜雨听风, the rule's first check (the one that only takes note of what is there) done. The service goes first.
    struct Following {
        QWidget owner;
        downloads::queue::DownloadQueue queue{&owner};
        std::optional<FollowService> service;
    };
    static void followTheUploader(Following& following, std::chrono::seconds interval = kTestInterval)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return following.queue.loaded(); }, 10000));
        following.service.emplace(following.queue, interval);
        following.service->followUploader(QStringLiteral("夜雨听风"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return checkedOnce(*following.service); }, kWaitMs));
    }

    test_support::FixtureSite m_site;
};

TEST_F(FollowServiceTest, NewUploadsAreFoundAnnouncedOnceAndQueuedTagged)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus: is dbus-daemon installed?";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit().constData(), 1);
    QDBusConnection dbus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notification service"));
    NotificationService notifications;
    ASSERT_TRUE(
        dbus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(dbus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(m_site.setFaults(R"({"audio": {"format": "m4a", "path": "/2016/"}})"));

    QWidget owner;
    downloads::queue::DownloadQueue queue(&owner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.loaded(); }, 10000));
    {
        FollowService service(queue, kTestInterval);
        service.followUploader(QStringLiteral("夜雨听风"));
        // The rule's first check only takes note of what is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checkedOnce(service); }, kWaitMs));
        EXPECT_TRUE(service.newSongs().isEmpty());
        service.setDownloadNew(service.rules().front().id, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.rules().front().downloadNew; }, 10000));

        upload(R"({"songs": [{"title": "林晓月 - 第一首新歌", "user": "夜雨听风", "date": "2016-12-29 08:00"},
                             {"title": "别人的歌", "user": "老唱片"},
                             {"title": "陈思远 - 第二首新歌", "user": "夜雨听风", "date": "2015-06-01 09:30"}]})");
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.newSongs().size() == 2; }, kWaitMs));
        QStringList names;
        for (const FoundSong& song : service.newSongs()) {
            names << song.name;
            EXPECT_EQ(song.uploader, QStringLiteral("夜雨听风"));
            EXPECT_EQ(song.foundBy, QStringLiteral("用户：夜雨听风"));
        }
        names.sort();
        EXPECT_EQ(names, (QStringList{QStringLiteral("林晓月 - 第一首新歌"), QStringLiteral("陈思远 - 第二首新歌")}));

        const auto bothDone = [&] {
            int done = 0;
            for (const downloads::queue::QueueTask& task : queue.model()->tasks())
                done += task.state == downloads::queue::TaskState::Done ? 1 : 0;
            return done == 2;
        };
        ASSERT_TRUE(QTest::qWaitFor(bothDone, kWaitMs));
        // Two more checks: nothing is found, announced or queued again.
        const QDateTime seen = service.rules().front().lastCheck;
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.rules().front().lastCheck > seen.addMSecs(1500); }, kWaitMs));
        EXPECT_EQ(queue.model()->tasks().size(), 2u);
        // The queue says it ran empty too; the checks said one thing, once.
        EXPECT_EQ(notifications.summaries.filter(QStringLiteral("关注")), QStringList{QStringLiteral("关注的用户有 2 首新歌")});
        EXPECT_TRUE(service.rules().front().lastProblem.isEmpty()) << service.rules().front().lastProblem.toStdString();
    }

    const QStringList paths = {folder() + QStringLiteral("/林晓月 - 第一首新歌.m4a"),
                               folder() + QStringLiteral("/陈思远 - 第二首新歌.m4a")};
    const auto tags = readTags(paths);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].at("format"), "MP4");
    EXPECT_EQ(tags[0].at("title"), "第一首新歌");
    EXPECT_EQ(tags[0].at("artist"), "林晓月");
    EXPECT_EQ(tags[0].at("date"), "2016");
    EXPECT_EQ(tags[0].at("uploader"), "夜雨听风");
    EXPECT_EQ(tags[0].at("comment"), m_site.baseUrl() + "/up/172788");
    EXPECT_EQ(tags[1].at("artist"), "陈思远");
    EXPECT_EQ(tags[1].at("date"), "2015");
    dbus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification service"));
}

TEST_F(FollowServiceTest, AfterATooManyRequestsWithRetryAfterTheNextRequestWaitsThatLong)
{
    Following following;
    ASSERT_NO_FATAL_FAILURE(followTheUploader(following));
    FollowService& service = *following.service;

    ASSERT_TRUE(
        m_site.setFaults(R"({"error": {"status": 429, "headers": {"Retry-After": "5"}, "requests": 1, "path": "/up/"}})"));
    m_site.clearLog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.rules().front().lastProblem.contains(QStringLiteral("429")); }, kWaitMs));
    service.checkNow();  // asked for: still not before the site's time
    const auto times = [&] {
        const auto reply = test_support::httpRequest(m_site.port(), "GET", "/__log/times");
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return times().size() >= 2; }, kWaitMs));
    const QJsonArray logged = times();
    const double gap =
        logged[1].toObject()[QStringLiteral("time")].toDouble() - logged[0].toObject()[QStringLiteral("time")].toDouble();
    EXPECT_GE(gap, 5.0) << "the request after the 429 came after " << gap << " s";
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.rules().front().lastProblem.isEmpty(); }, kWaitMs));
}

TEST_F(FollowServiceTest, NoRequestGoesOutWhileTheUsersOwnPageActionRuns)
{
    // No check comes by itself during this test: only the asked ones.
    Following following;
    ASSERT_NO_FATAL_FAILURE(followTheUploader(following, std::chrono::hours(1)));
    FollowService& service = *following.service;

    // As runPageAction has it while 获取 loads its page (set on the window thread).
    m_site.clearLog();
    pageActionRunning = true;
    service.checkNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.status() == QStringLiteral("检查等待当前的页面操作结束"); }, kWaitMs));
    QTest::qWait(500);  // a request that did not wait would reach the site meanwhile
    const double released = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    pageActionRunning = false;
    const auto times = [&] {
        const auto reply = test_support::httpRequest(m_site.port(), "GET", "/__log/times");
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !times().isEmpty(); }, kWaitMs));
    EXPECT_GE(times()[0].toObject()[QStringLiteral("time")].toDouble(), released);
}

// Whatever the settings file holds, the checks that come by themselves keep at least the
// shortest interval apart: after the first check (the one following asks for) no request
// reaches the site for a while. Each value once hammered the site, or could by its sums.
TEST_F(FollowServiceTest, NoSettingsValueBringsTheChecksCloserThanTheShortestInterval)
{
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"follow/intervalMinutes", "220000000"},  // its nanoseconds run past the clock's range
        {"follow/intervalMinutes", "153722867"},
        {"follow/intervalMinutes", "2147483647"},
        {"follow/intervalMinutes", "9223372036854775807"},
        {"follow/intervalMinutes", "99999999999999999999999"},
        {"follow/intervalMinutes", "-9223372036854775808"},
        {"follow/intervalMinutes", "-1"},
        {"follow/intervalMinutes", "0"},
        {"follow/intervalMinutes", "1"},
        {"follow/intervalMinutes", "nan"},
        {"follow/intervalMinutes", "inf"},
        {"follow/intervalMinutes", "1e9"},
        {"follow/intervalMinutes", "soon"},
        {"follow/intervalMinutes", "10"},
        {"follow/testIntervalSeconds", "1"},  // no setting of the user's makes it shorter
        {"follow/testIntervalSeconds", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        {
            QSettings settings = platform::qt::userSettings();
            settings.remove(QStringLiteral("follow"));
            settings.setValue(QString::fromUtf8(c.key), QString::fromUtf8(c.value));
        }
        QWidget owner;
        downloads::queue::DownloadQueue queue(&owner);
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue.loaded(); }, 10000));
        FollowService service(queue);
        service.followUploader(QStringLiteral("夜雨听风"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return checkedOnce(service); }, kWaitMs));
        const std::size_t firstCheck = m_site.loggedRequests().size();
        ASSERT_GT(firstCheck, 0u);
        QTest::qWait(1500);  // far longer than a check against this site takes
        EXPECT_EQ(m_site.loggedRequests().size(), firstCheck);
        m_site.clearLog();
    }
}

// The program in the child: the queue and the follow service, until it is killed.
int runChild(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget owner;
    downloads::queue::DownloadQueue queue(&owner);
    FollowService service(queue, kTestInterval);
    return QApplication::exec();
}

TEST_F(FollowServiceTest, KilledInTheMiddleOfItsChecksTheProgramQueuesEachFoundSongOnce)
{
    // Slow pages keep the program inside a check much of the time.
    ASSERT_TRUE(m_site.setFaults(R"({"delay": {"ms": 150, "path": "/up/?"}})"));
    {
        // The rule as the 关注 window leaves it, checked once before.
        Following following;
        ASSERT_NO_FATAL_FAILURE(followTheUploader(following));
        FollowService& service = *following.service;
        service.setDownloadNew(service.rules().front().id, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.rules().front().downloadNew; }, 10000));
    }
    std::mt19937 random(24);
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        upload(R"({"songs": [{"title": "第)" + std::to_string(round) + R"(轮 - 甲", "user": "夜雨听风"},
                             {"title": "第)"
               + std::to_string(round) + R"(轮 - 乙", "user": "夜雨听风"}]})");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--follow-child")});
        ASSERT_TRUE(child.waitForStarted());
        QTest::qWait(std::uniform_int_distribution<int>(300, 2500)(random));
        child.kill();  // SIGKILL
        child.waitForFinished();
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--follow-child")});
    ASSERT_TRUE(child.waitForStarted());
    const int expected = 2 * kRounds;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return valueOf(QStringLiteral("SELECT count(*) FROM found_songs WHERE queued = 1")).toInt() == expected; },
        kWaitMs));
    child.kill();
    child.waitForFinished();
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM found_songs")).toInt(), expected);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM tasks")).toInt(), expected);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(DISTINCT url) FROM tasks")).toInt(), expected);
}

}  // namespace
}  // namespace tb::catalogue::follow

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--follow-child")
        return tb::catalogue::follow::runChild(argc, argv);  // the parent's home, site and settings
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

#include "follow_service_test.moc"
