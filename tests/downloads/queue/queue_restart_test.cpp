// The real program killed (SIGKILL) while its queue downloads from nginx, and started again:
// the queue finishes by itself, every file byte for byte, and the server sent at most 1.3
// times the files' bytes in all, since the second run continues from the partial files.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "downloads/queue/queue_store.h"
#include "engine_test_support.h"
#include "song_request_path.h"
#include "stored_states.h"
#include "support/private_home.h"

namespace tb::downloads::queue {
namespace {

using namespace std::chrono_literals;
using test::NginxServer;

constexpr int kSongs = 6;
// Large enough that what a connection's open-ended range brings past its part's end (what
// the server has already pushed when the connection closes) stays small beside the part.
constexpr std::size_t kSongBytes = 4 * 1024 * 1024;

// The program as a child process on the offscreen platform, in a folder of its own (it writes
// its skin files into its working directory).
class ProgramRun {
public:
    explicit ProgramRun(const std::string& workdir)
    {
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || ::chdir(workdir.c_str()) != 0)
                ::_exit(127);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(TUNEBASKET_PROGRAM, TUNEBASKET_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ProgramRun() { stop(SIGKILL); }
    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void stop(int signal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

TEST(QueueRestart, AKilledProgramsQueueFinishesByItselfAtTheNextStartWithoutFetchingTwice)
{
    const test_support::PrivateHome home;
    // Five connections a task, three tasks at once: about 3 MB/s, some seconds for the queue.
    // A kill loses what arrived since a task last saved its record (every half second).
    NginxServer nginx(NginxServer::Options{false, "limit_rate 200k;\nrewrite ^/2016/jy/ok1/XII/(.*)$ /$1 break;"});
    ASSERT_TRUE(nginx.started());
    ::setenv("TUNEBASKET_FILE_HOST", ("127.0.0.1:" + std::to_string(nginx.port())).c_str(), 1);
    ::setenv("TUNEBASKET_CATALOGUE_HOST", ("127.0.0.1:" + std::to_string(nginx.port())).c_str(), 1);

    // The songs as a first run would have stored them: queued, nothing fetched yet.
    const QString folder = QString::fromStdString(home.path()) + "/Music/Tunebasket";
    std::vector<NewSong> songs;
    std::vector<std::string> contents;
    for (int i = 0; i < kSongs; ++i) {
        const QString name = QStringLiteral("歌曲 %1 - 夜空中最亮的星").arg(i);
        songs.push_back(
            {name, QString::fromStdString("http://127.0.0.1:" + std::to_string(nginx.port()) + songRequestPath(name))});
        contents.push_back(test::randomBytes(kSongBytes));
        // nginx serves the decoded path, the UTF-8 name (the song folder rewritten to its root).
        nginx.serve(name.toStdString() + kSongFileSuffix, contents.back());
    }
    const QString database = QString::fromStdString(home.path()) + "/.local/share/tunebasket/queue.sqlite";
    {
        QueueStore store(database);
        ASSERT_TRUE(store.open().isEmpty());
        ASSERT_EQ(store.addSongs(songs, folder).size(), songs.size());
    }
    const test::TempDir workdir;
    const auto finalPath = [&](int i) { return folder.toStdString() + "/" + songs[i].songName.toStdString() + ".m4a"; };
    const auto finished = [&] {
        int count = 0;
        for (int i = 0; i < kSongs; ++i)
            count += test::fileExists(finalPath(i)) ? 1 : 0;
        return count;
    };
    const auto recordsKept = [&] {
        int count = 0;
        for (const std::string& entry : test::folderEntries(folder.toStdString()))
            count += entry.ends_with(".tbrecord") ? 1 : 0;
        return count;
    };

    {
        ProgramRun first(workdir.path());
        ASSERT_TRUE(first.started());
        // Killed once a task has saved a record of the bytes it has, before the queue is through.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (recordsKept() == 0 && first.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(700ms);  // a record is saved every half second while data comes
        ASSERT_TRUE(first.running());
        first.stop(SIGKILL);
    }
    const int finishedBeforeKill = finished();
    ASSERT_LT(finishedBeforeKill, kSongs) << "killed mid-queue";
    ASSERT_GT(recordsKept(), 0);

    {
        ProgramRun second(workdir.path());
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (finished() < kSongs && second.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(finished(), kSongs) << "the second run finished the queue by itself";
        // Killed the moment the last file is in place: its state may not be stored yet.
        second.stop(SIGKILL);
    }
    const long long sentByTwoRuns = test::bodyBytesSent(nginx.accessLog());
    {
        // A third start takes the files in place for finished songs and fetches nothing.
        ProgramRun third(workdir.path());
        const auto allDone = [&] {
            const std::vector<TaskState> states = storedStates(database, 1000);
            return states.size() == static_cast<std::size_t>(kSongs)
                   && std::all_of(states.begin(), states.end(), [](TaskState s) { return s == TaskState::Done; });
        };
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!allDone() && third.running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        third.stop(SIGTERM);
    }
    EXPECT_EQ(test::bodyBytesSent(nginx.accessLog()), sentByTwoRuns) << "the third start fetched again";

    const std::string accessLog = nginx.accessLog();
    for (int i = 0; i < kSongs; ++i) {
        EXPECT_TRUE(test::holdsExactly(finalPath(i), contents[i])) << "song " << i;
        EXPECT_TRUE(loggedGet(accessLog, songRequestPath(songs[i].songName))) << songRequestPath(songs[i].songName);
    }
    EXPECT_EQ(recordsKept(), 0);
    EXPECT_EQ(test::folderEntries(folder.toStdString()).size(), static_cast<std::size_t>(kSongs)) << "nothing else is left";
    const long long sent = test::bodyBytesSent(nginx.accessLog());
    std::printf("finished before the kill: %d of %d; server sent %.3f x the files' bytes\n", finishedBeforeKill, kSongs,
                static_cast<double>(sent) / (kSongs * kSongBytes));
    EXPECT_LE(sent, static_cast<long long>(1.3 * kSongs * kSongBytes)) << "bytes sent " << sent;

    QueueStore store(database);
    ASSERT_TRUE(store.open().isEmpty());
    for (const QueueTask& task : store.loadTasks())
        EXPECT_EQ(task.state, TaskState::Done) << task.fileName.toStdString();
}

}  // namespace
}  // namespace tb::downloads::queue
