// A queue song whose server stalls halfway and then fails keeps what it had: 重试, clicked
// through the window system, asks the fixture site only for the bytes still missing and ends
// with the exact file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "downloads/engine/download_engine.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/partial_files.h"
#include "downloads/queue/queue_window.h"
#include "platform/qt/local_text.h"
#include "queue_test_support.h"
#include "support/fixture_site.h"
#include "support/user_input.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;

constexpr int kWaitMs = 60000;
constexpr std::int64_t kBeforeStall = 100000;

// The start of every engine request's range (-1 for a request without one).
std::vector<long long> rangeStarts(const std::vector<std::string>& requests)
{
    static const std::string kRange = "\r\nRange: bytes=";
    std::vector<long long> starts;
    for (const std::string& request : requests) {
        if (request.find("User-Agent: Mozilla/4.0") == std::string::npos)
            continue;  // not the engine's
        const auto at = request.find(kRange);
        starts.push_back(at == std::string::npos ? -1 : std::stoll(request.substr(at + kRange.size())));
    }
    return starts;
}

class QueueRetryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        queueFromSiteAfresh(m_site);
        m_owner.resize(400, 300);
        m_queue = std::make_unique<DownloadQueue>(&m_owner);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->loaded(); }, 10000));
    }
    void TearDown() override { m_site.clearFaults(); }

    const QueueTask& task() const { return m_queue->model()->tasks().front(); }

    test_support::FixtureSite m_site;
    QWidget m_owner;
    std::unique_ptr<DownloadQueue> m_queue;
};

TEST_F(QueueRetryTest, AStalledSongThatFailedIsRetriedFromWhatItHad)
{
    // The first answer sends its first bytes and then nothing for longer than the engine waits;
    // by the time the engine asks again, the site answers with an error.
    ASSERT_TRUE(m_site.setFaults(R"({"trickle": {"bytes": 100000, "ms": 30000, "path": "/2016/"}})"));
    const QString name = QStringLiteral("停顿的歌");
    m_queue->addSongs({platform::qt::toLocal(name)});
    // The control record shows when the first bytes are in (the list's progress is not
    // brought up to date while nothing arrives).
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_queue->model()->rowCount() == 1; }, 10000));
    const auto recordedBytes = [&] {
        return findPartialDownload(platform::qt::toLocal(task().url), platform::qt::toLocal(task().filePath())).doneBytes;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordedBytes() >= kBeforeStall; }, kWaitMs));
    ASSERT_TRUE(m_site.setFaults(R"({"error": {"status": 503, "path": "/2016/"}})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return task().state == TaskState::Failed; }, kWaitMs));
    const QString path = task().filePath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPartialDownload(task().url, path); }, 10000)) << "the partial file is kept";

    m_site.clearFaults();
    m_site.clearLog();
    QueueWindow* window = m_queue->window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    QTableView* table = window->taskTable();
    clickThroughWindow(table->viewport(), Qt::LeftButton, {}, table->visualRect(m_queue->model()->index(0, 0)).center());
    QPushButton* retry = window->button(QStringLiteral("重试"));
    ASSERT_TRUE(retry->isEnabled());
    clickThroughWindow(retry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return task().state == TaskState::Done; }, kWaitMs));

    const std::vector<long long> starts = rangeStarts(m_site.loggedRequests());
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), kBeforeStall) << "the first request asks from the first missing byte";
    for (const long long start : starts)
        EXPECT_GE(start, kBeforeStall) << "no byte already kept is asked for again";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string requestPath = songRequestPath(name);
    EXPECT_NE(m_site.requestLog().find("GET " + requestPath + " HTTP/1.1\r\n"), std::string::npos) << requestPath;
    const std::string served = test_support::httpRequest(m_site.port(), "GET", requestPath).body;
    EXPECT_EQ(file.readAll().toStdString(), served);
    EXPECT_FALSE(hasPartialDownload(task().url, path));
}

}  // namespace
}  // namespace tb::downloads::queue
