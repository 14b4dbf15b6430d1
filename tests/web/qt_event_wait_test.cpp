// The Qt waiter: while a page fetch waits, the window thread keeps running its timers and
// posted events, and the wait ends when the worker ends or at the deadline.

#include "site_test_base.h"

#include "platform/qt/event_wait.h"
#include "platform/runtime.h"
#include "web/page_request.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tb::web {
namespace {

using std::chrono::milliseconds;

// Only a wait that ignores its deadline or misses the worker's end (each would last a minute
// or more) takes this long; a loaded machine adds seconds at most.
constexpr milliseconds kHangGuard{30000};

class QtEventWaitTest : public SiteTest {
protected:
    void SetUp() override
    {
        SiteTest::SetUp();
        platform::qt::installEventWaiter();
        m_ticker.setInterval(10);
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_ticks.push_back(Clock::now()); });
        m_ticker.start();
    }

    void TearDown() override
    {
        m_ticker.stop();
        platform::setEventWaiter({});
        EXPECT_TRUE(joinAbandonedWorkers(milliseconds(15000)));
    }

    QTimer m_ticker;
    std::vector<Clock::time_point> m_ticks;
};

TEST_F(QtEventWaitTest, TimersRunDuringASlowFetchThatEndsAsSoonAsTheWorkerDoes)
{
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 400}})"));
    const auto start = Clock::now();
    // A limit of 60 s: a wait that missed the worker's end would run for all of it.
    EXPECT_NE(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 60).find("<h1>"), std::string::npos);
    EXPECT_LT(since(start), kHangGuard);
    // About forty ticks unloaded; a few however slow the machine.
    EXPECT_GE(m_ticks.size(), 3u) << "the timer ran during the wait";
}

TEST_F(QtEventWaitTest, StalledFetchEndsAtTheDeadlineWithoutOtherEvents)
{
    m_ticker.stop();  // nothing but the deadline can end this wait
    ASSERT_TRUE(site().setFaults(R"({"stall": {}})"));
    const auto start = Clock::now();
    EXPECT_EQ(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 1), timeoutMessage());
    EXPECT_GE(since(start), milliseconds(1000));
    EXPECT_LT(since(start), kHangGuard) << "the deadline did not end the wait";
}

TEST_F(QtEventWaitTest, TheWorkersEndWakesTheWait)
{
    m_ticker.stop();  // only the worker's queued call can end this wait early
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 200}})"));
    const auto start = Clock::now();
    // Without the wake the wait lasts its whole limit of 60 s.
    EXPECT_NE(fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 60).find("<h1>"), std::string::npos);
    EXPECT_LT(since(start), kHangGuard);
}

TEST_F(QtEventWaitTest, PostedEventsAreDispatchedAndMayNestAFetch)
{
    ASSERT_TRUE(site().setFaults(R"({"delay": {"ms": 200, "path": "/up/"}})"));
    std::string inner;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { inner = fetchWebPage(url("/author/"), 0, {}, {}, {}, {}, 2); }, Qt::QueuedConnection);
    EXPECT_NE(fetchWebPage(url("/up/?u=&page=0"), 0, {}, {}, {}, {}, 2).find("mName"), std::string::npos);
    EXPECT_NE(inner.find("<h1>"), std::string::npos);
}

}  // namespace
}  // namespace tb::web

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
