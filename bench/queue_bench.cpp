// The download queue under load: 50 small and 3 large songs queued at once and downloaded
// from nginx on 127.0.0.1 (every connection capped by limit_rate, as a real server would be),
// with three tasks at a time against one after another; and 200 songs queued at once. All the
// while a 5 ms timer on the window thread measures its longest stall, with the queue window
// open and its table updating; and the 53 songs as real M4A files with tags off and on. Prints a
// table; see bench/README.md. With --many-vs-curl, only the 200 songs, in turns with curl given
// the same 200 addresses in one process, every file's SHA-256 checked.
//   queue_bench [--cap RATE] [--large-mib N] [--many-vs-curl TURNS]

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/site_addresses.h"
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

Result runQueue(const std::vector<std::string>& localNames, int maxRunning, const std::string& databasePath,
                std::vector<QString>* paths = nullptr)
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
    // A real event loop, as the program runs: QTest's waits sleep 10 ms between their looks,
    // which would hold back every queued call the queue gets from the engine.
    QEventLoop loop;
    const auto quitWhenDone = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(downloads.model(), &QAbstractItemModel::dataChanged, &loop, quitWhenDone);
    QObject::connect(downloads.model(), &QAbstractItemModel::rowsInserted, &loop, quitWhenDone);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    Result result;
    result.allDone = done();
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.stallMs = meter.longestStallMs();
    if (paths)
        for (const queue::QueueTask& task : downloads.model()->tasks())
            paths->push_back(task.filePath());
    return result;
}

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Whether every file holds what nginx served under its song's name, in the same order.
bool allExact(const std::vector<QString>& paths, const std::vector<QByteArray>& digests)
{
    if (paths.size() != digests.size())
        return false;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (sha256Of(paths[i]) != digests[i])
            return false;
    return true;
}

// curl with every address in one process (one after another over a kept connection, as it
// fetches a list), each to its own file in a fresh folder.
Result runCurl(const std::vector<std::string>& localNames, const QString& folder, std::vector<QString>& paths)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile config(folder + "/list.curlrc");
    if (!config.open(QIODevice::WriteOnly))
        return {};
    for (std::size_t i = 0; i < localNames.size(); ++i) {
        paths.push_back(folder + "/song-" + QString::number(i));
        config.write("url = \"" + QByteArray::fromStdString(tb::catalogue::songFileAddress(localNames[i])) + "\"\n");
        config.write("output = \"" + paths.back().toUtf8() + "\"\n");
    }
    config.close();
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-K"), config.fileName()});
    const bool ended = curl.waitForFinished(600000);
    Result result;
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.allDone = ended && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The 200 songs through the queue (3 at once) and through curl in turns; every file checked.
int manyAgainstCurl(const std::vector<std::string>& many, const std::vector<QByteArray>& digests, int turns,
                    const std::function<std::string()>& freshDatabase, const QString& curlFolder)
{
    std::printf("| turn | curl s | queue s | queue / curl | longest stall ms | all exact |\n");
    std::printf("|---:|---:|---:|---:|---:|---|\n");
    std::vector<double> curlSeconds;
    std::vector<double> queueSeconds;
    bool allGood = true;
    for (int turn = 1; turn <= turns; ++turn) {
        std::vector<QString> curlPaths;
        const Result curl = runCurl(many, curlFolder, curlPaths);
        std::vector<QString> queuePaths;
        const Result queued = runQueue(many, 3, freshDatabase(), &queuePaths);
        const bool exact = curl.allDone && queued.allDone && allExact(curlPaths, digests) && allExact(queuePaths, digests);
        allGood = allGood && exact;
        curlSeconds.push_back(curl.seconds);
        queueSeconds.push_back(queued.seconds);
        std::printf("| %d | %.3f | %.3f | %.2f | %.1f | %s |\n", turn, curl.seconds, queued.seconds,
                    queued.seconds / curl.seconds, queued.stallMs, exact ? "yes" : "no");
    }
    std::printf("\n200 x 64 KiB, medians: curl %.3f s, queue (3 at once) %.3f s: %.2fx curl's time\n", median(curlSeconds),
                median(queueSeconds), median(queueSeconds) / median(curlSeconds));
    return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cap = "2m";
    int largeMib = 24;
    int curlTurns = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--cap") == 0)
            cap = argv[i + 1];
        else if (std::strcmp(argv[i], "--large-mib") == 0)
            largeMib = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--many-vs-curl") == 0)
            curlTurns = std::atoi(argv[i + 1]);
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
    int run = 0;
    const auto freshDatabase = [&] {
        QDir(QString::fromStdString(home.path()) + "/Music/Tunebasket").removeRecursively();
        return home.path() + "/queue-" + std::to_string(++run) + ".sqlite";
    };
    if (curlTurns > 0) {
        // Each song its own bytes, so that a file under the wrong name shows.
        std::vector<std::string> many;
        std::vector<QByteArray> digests;
        for (int i = 0; i < 200; ++i) {
            const std::string bytes = test::randomBytes(64 * 1024);
            const std::string name = "多歌 " + std::to_string(i);
            nginx.serve(name + tb::platform::config::fileSuffix(), bytes);
            many.push_back(tb::platform::qt::toLocal(QString::fromStdString(name)));
            digests.push_back(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256));
        }
        std::printf("nginx limit_rate per connection: %s; 200 x 64 KiB\n\n", cap.c_str());
        return manyAgainstCurl(many, digests, curlTurns, freshDatabase, QString::fromStdString(home.path()) + "/curl");
    }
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
