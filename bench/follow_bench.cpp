// What the follow checks cost while the program runs: the queue and the follow service with
// one followed uploader against the fixture site; before each check 100 uploads go to the top
// of the list, so that every check reads all five pages. Prints the process's CPU time per
// check, that time as a share of one core over the test interval and over the default 30
// minutes, and the window thread's longest stall (a 2 ms timer's largest lateness) while the
// checks ran.
//   follow_bench [CHECKS]     CHECKS: how many checks to measure (default 8)

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/follow/follow_service.h"
#include "downloads/queue/download_queue.h"
#include "support/fixture_site.h"
#include "support/private_home.h"

namespace {

using namespace tb;

constexpr int kIntervalSeconds = 5;
constexpr int kTimerMs = 2;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string uploads(int round)
{
    std::string songs;
    for (int i = 0; i < 100; ++i)
        songs += std::string(songs.empty() ? "" : ",") + R"({"title": "第)" + std::to_string(round) + "批 - " + std::to_string(i)
                 + R"(", "user": "老唱片"})";
    return R"({"songs": [)" + songs + "]}";
}

}  // namespace

int main(int argc, char** argv)
{
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const test_support::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    test_support::FixtureSite site;
    if (!site.started())
        return 1;
    ::setenv("TUNEBASKET_CATALOGUE_HOST", site.hostPort().c_str(), 1);
    ::setenv("TUNEBASKET_FILE_HOST", site.hostPort().c_str(), 1);

    QWidget owner;
    downloads::queue::DownloadQueue queue(&owner);
    if (!QTest::qWaitFor([&] { return queue.loaded(); }, 10000))
        return 1;
    catalogue::follow::FollowService service(queue, std::chrono::seconds(kIntervalSeconds));
    service.followUploader(QStringLiteral("夜雨听风"));
    const auto lastCheck = [&] { return service.rules().isEmpty() ? QDateTime() : service.rules().front().lastCheck; };
    if (!QTest::qWaitFor([&] { return lastCheck().isValid(); }, 60000))
        return 1;

    // The window thread's lateness, from here on.
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    QTimer ticker;
    ticker.setInterval(kTimerMs);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart() - kTimerMs); });
    sinceTick.start();
    ticker.start();

    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processCpuSeconds();
    for (int round = 0; round < checks; ++round) {
        test_support::httpRequest(site.port(), "POST", "/__uploads", uploads(round));
        const QDateTime before = lastCheck();
        if (!QTest::qWaitFor([&] { return lastCheck() > before; }, 60000))
            return 1;
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const double perCheck = cpu / checks;
    std::printf(
        "follow checks: %d over %.1f s (test interval %d s, 5 pages each); CPU %.1f ms per check;"
        " %.2f %% of one core over the test interval, %.4f %% over the default 30 min; longest window stall %lld ms\n",
        checks, seconds, kIntervalSeconds, perCheck * 1000.0, 100.0 * cpu / seconds, 100.0 * perCheck / (30 * 60),
        static_cast<long long>(longestStallMs));
    return 0;
}
