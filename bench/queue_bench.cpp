// The download queue under load: 50 small and 3 large songs queued at once and downloaded
// from nginx on 127.0.0.1 (every connection capped by limit_rate, as a real server would be),
// with three tasks at a time against one after another; and 200 songs queued at once. All the
// while a 5 ms timer on the window thread measures its longest stall, with the queue window
// open and its table updating; and the 53 songs as real M4A files with tags off and on. Prints a
// table; see bench/README.md.
//   queue_bench [--cap RATE] [--large-mib N]

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "downloads/engine/download_engine.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_settings.h"
#include "engine_test_support.h"
#include "m4a_layouts.h"
#include "platform/config.h"
#include "platform/qt/local_text.h"
#include "support/private_home.h"

namespace {

using namespace tb::downloads;

constexpr std::size_t kSmallBytes = 256 * 1024;

// The longest gap between two ticks of a 5 ms timer, less the 5 ms: how long the window
// thread was kept from its events at worst.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double longestStallMs() const { return std::max<qint64>(0, m_longest - 5'000'000) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

struct Result {
    double seconds = 0;
    double stallMs = 0;
    bool allDone = false;
};

Result runQueue(const std::vector<std::string>& localNames, int maxRunning, const std::string& databasePath)
{
    QWidget owner;
    queue::DownloadQueue downloads(&owner, QString::fromStdString(databasePath));
    (void)QTest::qWaitFor([&] { return downloads.loaded(); }, 10000);
    downloads.setMaxRunning(maxRunning);
    downloads.showWindow();
    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    downloads.addSongs(localNames);
    const auto done = [&] {
        const auto& tasks = downloads.model()->tasks();
        return tasks.size() == localNames.size()
               && std::all_of(tasks.begin(), tasks.end(), [](const queue::QueueTask& task) { return task.finished(); });
    };
    Result result;
    result.allDone = QTest::qWaitFor(done, 600000);
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.stallMs = meter.longestStallMs();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cap = "2m";
    int largeMib = 24;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cap") == 0)
            cap = argv[i + 1];
        else if (std::strcmp(argv[i], "--large-mib") == 0)
            largeMib = std::atoi(argv[i + 1]);
    }
    const tb::test_support::PrivateHome home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    test::NginxServer nginx(test::NginxServer::Options{
        false, (cap == "0" ? std::string() : "limit_rate " + cap + ";\n") + "rewrite ^/2016/jy/ok1/XII/(.*)$ /$1 break;"});
    if (!nginx.started()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    ::setenv("TUNEBASKET_FILE_HOST", ("127.0.0.1:" + std::to_string(nginx.port())).c_str(), 1);
    const auto serveCopies = [&](const char* prefix, int count, const std::string& content) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string(prefix) + " " + std::to_string(i);
            nginx.serve(name + tb::platform::config::fileSuffix(), content);
            names.push_back(tb::platform::qt::toLocal(QString::fromStdString(name)));
        }
        return names;
    };
    const auto serveSongs = [&](const char* prefix, int count, std::size_t bytes) {
        return serveCopies(prefix, count, test::randomBytes(bytes));
    };
    // The same sizes as real M4A files, which the queue tags unless told not to.
    const std::string sample = test::readFile(TUNEBASKET_SOURCE_DIR "/site/audio/song.m4a");
    std::vector<std::string> music = serveCopies("小曲", 50, tb::bench::movieFirst(sample, kSmallBytes));
    const std::vector<std::string> largeMusic =
        serveCopies("大曲", 3, tb::bench::movieFirst(sample, static_cast<std::size_t>(largeMib) * 1024 * 1024));
    music.insert(music.end(), largeMusic.begin(), largeMusic.end());
    std::vector<std::string> mixed = serveSongs("小歌", 50, kSmallBytes);
    const std::vector<std::string> large = serveSongs("大歌", 3, static_cast<std::size_t>(largeMib) * 1024 * 1024);
    mixed.insert(mixed.end(), large.begin(), large.end());
    const std::vector<std::string> many = serveSongs("多歌", 200, 64 * 1024);

    int run = 0;
    const auto freshDatabase = [&] {
        QDir(QString::fromStdString(home.path()) + "/Music/Tunebasket").removeRecursively();
        return home.path() + "/queue-" + std::to_string(++run) + ".sqlite";
    };
    const Result three = runQueue(mixed, 3, freshDatabase());
    const Result one = runQueue(mixed, 1, freshDatabase());
    const Result busy = runQueue(many, 3, freshDatabase());
    // Tags off and on in turn, twice, so that both see the same load.
    Result untagged[2];
    Result tagged[2];
    for (int turn = 0; turn < 2; ++turn) {
        queue::setTagsOnCompletion(false);
        untagged[turn] = runQueue(music, 3, freshDatabase());
        queue::setTagsOnCompletion(true);
        tagged[turn] = runQueue(music, 3, freshDatabase());
    }

    std::printf("nginx limit_rate per connection: %s; 50 x %zu KiB + 3 x %d MiB; 5 connections a task\n\n", cap.c_str(),
                kSmallBytes / 1024, largeMib);
    std::printf("| run | songs | at once | total s | longest window-thread stall ms | all complete |\n");
    std::printf("|---|---:|---:|---:|---:|---|\n");
    std::printf("| queue | 53 | 3 | %.2f | %.1f | %s |\n", three.seconds, three.stallMs, three.allDone ? "yes" : "no");
    std::printf("| one after another | 53 | 1 | %.2f | %.1f | %s |\n", one.seconds, one.stallMs, one.allDone ? "yes" : "no");
    std::printf("| 200 songs at once | 200 | 3 | %.2f | %.1f | %s |\n", busy.seconds, busy.stallMs, busy.allDone ? "yes" : "no");
    for (int turn = 0; turn < 2; ++turn) {
        std::printf("| M4A, 写入歌曲信息 off | 53 | 3 | %.2f | %.1f | %s |\n", untagged[turn].seconds, untagged[turn].stallMs,
                    untagged[turn].allDone ? "yes" : "no");
        std::printf("| M4A, 写入歌曲信息 on | 53 | 3 | %.2f | %.1f | %s |\n", tagged[turn].seconds, tagged[turn].stallMs,
                    tagged[turn].allDone ? "yes" : "no");
    }
    std::printf("\nqueue / one after another: %.2fx the time\n", three.seconds / one.seconds);
    std::printf("tags on / off: %.2fx the time\n",
                (tagged[0].seconds + tagged[1].seconds) / (untagged[0].seconds + untagged[1].seconds));
    const bool allDone = std::all_of(std::begin(tagged), std::end(tagged), [](const Result& r) { return r.allDone; })
                         && std::all_of(std::begin(untagged), std::end(untagged), [](const Result& r) { return r.allDone; });
    return three.allDone && one.allDone && busy.allDone && allDone ? 0 : 1;
}
