// 限速 in the queue window, typed through the window system: the queue's songs from nginx (no
// limit of its own) stay under it together, follow it when it is lowered while they run, keep
// it after a restart, and finish at once when it goes back to 不限.

#include <gtest/gtest.h>

#include <QDir>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_window.h"
#include "engine_test_support.h"
#include "platform/qt/local_text.h"
#include "song_request_path.h"
#include "support/user_input.h"

namespace tb::downloads::queue {
namespace {

using Clock = std::chrono::steady_clock;
using test::NginxServer;

constexpr qint64 kKb = 1024;
constexpr int kSongs = 3;
constexpr int kWaitMs = 60000;

QString musicFolder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/Tunebasket"); }

class QueueLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_nginx.started());
        const std::string host = "127.0.0.1:" + std::to_string(m_nginx.port());
        ::setenv("TUNEBASKET_FILE_HOST", host.c_str(), 1);
        ::setenv("TUNEBASKET_FILE_SUFFIX", kSongFileSuffix, 1);
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir(musicFolder()).removeRecursively();
        m_owner.resize(400, 300);
        start();
    }

    // The program starting with its queue window open.
    void start()
    {
        m_queue = std::make_unique<DownloadQueue>(&m_owner);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
        m_queue->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_queue->window()));
    }

    QSpinBox* limitBox() const { return m_queue->window()->findChild<QSpinBox*>(QStringLiteral("限速")); }
    void typeLimit(const QString& text) { test_support::typeThroughWindow(limitBox(), text); }

    qint64 doneBytes() const
    {
        qint64 done = 0;
        for (const QueueTask& task : m_queue->model()->tasks())
            done += task.doneBytes;
        return done;
    }

    // The queue's bytes every tenth of a second for `seconds`; none of the stretches between
    // them brought more than 10 % over the limit plus a second of it (the first burst, and the
    // lag of the progress the window hears).
    ::testing::AssertionResult staysUnder(qint64 limit, double seconds) const
    {
        const auto begin = Clock::now();
        struct Sample {
            double at;
            qint64 bytes;
        };
        std::vector<Sample> samples;
        while (samples.empty() || samples.back().at < seconds) {
            samples.push_back({std::chrono::duration<double>(Clock::now() - begin).count(), doneBytes()});
            QTest::qWait(100);
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            for (std::size_t j = i + 1; j < samples.size(); ++j) {
                const double allowed =
                    1.1 * static_cast<double>(limit) * (samples[j].at - samples[i].at) + static_cast<double>(limit);
                if (static_cast<double>(samples[j].bytes - samples[i].bytes) > allowed)
                    return ::testing::AssertionFailure() << samples[j].bytes - samples[i].bytes << " bytes from " << samples[i].at
                                                         << " s to " << samples[j].at << " s, over " << limit << " bytes/s";
            }
        }
        if (samples.back().bytes <= samples.front().bytes)
            return ::testing::AssertionFailure() << "nothing arrived";
        return ::testing::AssertionSuccess();
    }

    NginxServer m_nginx{NginxServer::Options{false, "rewrite ^/2016/jy/ok1/XII/(.*)$ /$1 break;"}};
    QWidget m_owner;
    std::unique_ptr<DownloadQueue> m_queue;
};

TEST_F(QueueLimitTest, TheSongsFollowTheLimitTypedIntoTheWindowWhileTheyRun)
{
    ASSERT_NE(limitBox(), nullptr);
    EXPECT_EQ(limitBox()->text(), QStringLiteral("不限")) << "no limit until one is chosen";
    typeLimit(QStringLiteral("300"));
    ASSERT_EQ(limitBox()->value(), 300);

    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < kSongs; ++i) {
        const QString name = QStringLiteral("限速的歌 %1").arg(i);
        names.push_back(platform::qt::toLocal(name));
        contents.push_back(test::randomBytes(1024 * 1024));
        m_nginx.serve(name.toStdString() + kSongFileSuffix, contents.back());
    }
    m_queue->addSongs(names);
    ASSERT_TRUE(QTest::qWaitFor([&] { return doneBytes() > 0; }, kWaitMs));
    EXPECT_TRUE(staysUnder(300 * kKb, 3));

    typeLimit(QStringLiteral("100"));
    ASSERT_EQ(limitBox()->value(), 100);
    QTest::qWait(200);
    EXPECT_TRUE(staysUnder(100 * kKb, 3)) << "the lower limit reaches the songs under way";
    for (const QueueTask& task : m_queue->model()->tasks())
        EXPECT_EQ(task.state, TaskState::Running);

    // The next start keeps it: the window shows it and the songs it continues stay under it.
    m_queue.reset();
    start();
    EXPECT_EQ(limitBox()->value(), 100);
    // The progress the database kept moves at once to what the partial files hold: measured
    // from a second on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return doneBytes() > 0; }, kWaitMs));
    QTest::qWait(1000);
    EXPECT_TRUE(staysUnder(100 * kKb, 2));

    typeLimit(QStringLiteral("0"));
    test_support::pressKeyThroughWindow(limitBox(), Qt::Key_Return);
    EXPECT_EQ(limitBox()->text(), QStringLiteral("不限"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& tasks = m_queue->model()->tasks();
            return std::all_of(tasks.begin(), tasks.end(), [](const QueueTask& task) { return task.state == TaskState::Done; });
        },
        kWaitMs));
    for (int i = 0; i < kSongs; ++i)
        EXPECT_TRUE(test::holdsExactly(
            musicFolder().toStdString() + "/" + QStringLiteral("限速的歌 %1").arg(i).toStdString() + ".m4a", contents[i]));
}

}  // namespace
}  // namespace tb::downloads::queue
