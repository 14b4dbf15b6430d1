// The real program's queue in a hostile world, as a child process in a private home with the
// songs from nginx: killed (SIGKILL) again and again at random instants, and started with the
// disk under its data folder full. Whatever happens, each song ends up once, byte for byte,
// under its own name, and the server is not asked for much more than the songs' bytes.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "downloads/queue/queue_store.h"
#include "engine_test_support.h"
#include "program_run.h"
#include "song_request_path.h"
#include "stored_states.h"
#include "support/private_home.h"

namespace tb::downloads::queue {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::NginxServer;

// A queue of songs stored before the program starts, served by nginx capped per connection,
// in a private home; what the checks at the end of every test share.
class QueueEnvironmentTest : public ::testing::Test {
protected:
    void serveAndQueue(const std::vector<std::size_t>& sizes, const std::string& rateLimit)
    {
        m_nginx = std::make_unique<NginxServer>(
            NginxServer::Options{false, "limit_rate " + rateLimit + ";\nrewrite ^/2016/jy/ok1/XII/(.*)$ /$1 break;"});
        ASSERT_TRUE(m_nginx->started());
        const std::string host = "127.0.0.1:" + std::to_string(m_nginx->port());
        ::setenv("TUNEBASKET_FILE_HOST", host.c_str(), 1);
        ::setenv("TUNEBASKET_CATALOGUE_HOST", host.c_str(), 1);
        std::vector<NewSong> songs;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("歌曲 %1 - 夜空中最亮的星").arg(i);
            songs.push_back({name, QString::fromStdString("http://" + host + songRequestPath(name))});
            m_contents.push_back(test::randomBytes(sizes[i]));
            // nginx serves the decoded path, the UTF-8 name (the song folder rewritten to its root).
            m_nginx->serve(name.toStdString() + kSongFileSuffix, m_contents.back());
            m_names.push_back(name.toStdString() + ".m4a");
            m_requestPaths.push_back(songRequestPath(name));
        }
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        ASSERT_EQ(store.addSongs(songs, QString::fromStdString(folder())).size(), songs.size());
    }

    std::string folder() const { return m_home.path() + "/Music/Tunebasket"; }
    std::string dataFolder() const { return m_home.path() + "/.local/share/tunebasket"; }
    QString databasePath() const { return QString::fromStdString(dataFolder() + "/queue.sqlite"); }
    std::string finalPath(std::size_t i) const { return folder() + "/" + m_names[i]; }
    std::size_t songCount() const { return m_names.size(); }

    std::size_t placed() const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < songCount(); ++i)
            count += test::fileExists(finalPath(i)) ? 1 : 0;
        return count;
    }

    bool storedAllDone() const
    {
        const std::vector<TaskState> states = storedStates(databasePath(), 3000);
        return states.size() == songCount()
               && std::all_of(states.begin(), states.end(), [](TaskState state) { return state == TaskState::Done; });
    }

    // Starts the program and lets it work until the database says every song is finished.
    void finishQueue(ProgramRun::Options options, std::chrono::seconds limit)
    {
        ProgramRun run(std::move(options));
        ASSERT_TRUE(run.started());
        const auto deadline = Clock::now() + limit;
        while (!storedAllDone() && run.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(storedAllDone()) << "the queue finished and stored it";
        run.stop(SIGTERM);
    }

    // Every song byte for byte under its own name and nothing else in the folder: no partial
    // file, no record, no numbered copy. The server sent at most 1.3 times the songs' bytes.
    void expectEachSongOnceAndFetchedOnce()
    {
        std::size_t total = 0;
        for (std::size_t i = 0; i < songCount(); ++i) {
            EXPECT_TRUE(test::holdsExactly(finalPath(i), m_contents[i])) << m_names[i];
            EXPECT_TRUE(loggedGet(m_nginx->accessLog(), m_requestPaths[i])) << m_requestPaths[i];
            total += m_contents[i].size();
        }
        std::vector<std::string> expected = m_names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::folderEntries(folder()), expected) << "nothing but the songs is left";
        const long long sent = test::bodyBytesSent(m_nginx->accessLog());
        std::printf("the server sent %.3f x the songs' bytes\n", static_cast<double>(sent) / total);
        EXPECT_LE(sent, static_cast<long long>(1.3 * total)) << "bytes sent " << sent << " for " << total;
    }

    ProgramRun::Options offscreen() const { return {m_workdir.path(), true, {}, {}}; }

    const test_support::PrivateHome m_home;
    const test::TempDir m_workdir;
    std::unique_ptr<NginxServer> m_nginx;
    std::vector<std::string> m_contents;
    std::vector<std::string> m_names;
    std::vector<std::string> m_requestPaths;
};

// Waits for a song's final name to appear in the folder (the engine renames its partial file
// onto it) and returns at once; false when none appeared before the deadline or the program ended.
class PlacementWatch {
public:
    explicit PlacementWatch(const std::string& folder) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~PlacementWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PlacementWatch(const PlacementWatch&) = delete;
    PlacementWatch& operator=(const PlacementWatch&) = delete;
    bool watching() const { return m_fd >= 0; }

    bool waitForFinalName(Clock::time_point deadline, ProgramRun& run)
    {
        alignas(inotify_event) char buffer[4096];
        while (Clock::now() < deadline && run.running()) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if (name.ends_with(".m4a"))
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int m_fd;
};

// The program on the X server of $DISPLAY, in a private mount namespace where a small tmpfs
// lies over its data folder, seeded with what the folder held and filled until `freeKiB`
// are left. When the program ends, what the tmpfs held (the filler aside) is copied to
// keptFolder(), for the next start to find.
class FullDataFolder {
public:
    FullDataFolder(std::string dataFolder, const std::string& scratch)
        : m_data(std::move(dataFolder)), m_keep(scratch + "/data-kept"), m_pidFile(scratch + "/program.pid")
    {
    }

    ProgramRun::Options options(const std::string& workdir, int freeKiB) const
    {
        static const char* const kScript =
            "set -e\n"
            "data=$1 keep=$2 pidfile=$3 free=$4; shift 4\n"
            "mkdir -p \"$keep\"; cp -a \"$data\"/. \"$keep\"/\n"
            "mount -t tmpfs -o size=1m tunebasket-full \"$data\"\n"
            "cp -a \"$keep\"/. \"$data\"/\n"
            "dd if=/dev/zero of=\"$data/filler\" bs=4k 2>/dev/null || true\n"
            "truncate -s -\"$free\"K \"$data/filler\"\n"
            "\"$@\" & echo $! > \"$pidfile\"\n"
            "status=0; wait $! || status=$?\n"
            "rm -f \"$data\"/filler*; rm -rf \"$keep\"; mkdir \"$keep\"; cp -a \"$data\"/. \"$keep\"/\n"
            "exit $status\n";
        return {workdir,
                false,
                {"unshare", "--mount", "--propagation", "private", "sh", "-c", kScript, "sh", m_data, m_keep, m_pidFile,
                 std::to_string(freeKiB)},
                m_pidFile};
    }

    // Whether this machine lets a test mount a tmpfs in a namespace of its own (root, or the
    // capabilities for it).
    static bool possible()
    {
        return std::system(
                   "unshare --mount --propagation private sh -c "
                   "'d=$(mktemp -d) && mount -t tmpfs -o size=64k probe \"$d\" && umount \"$d\"; s=$?; rmdir \"$d\"; exit $s'"
                   " >/dev/null 2>&1")
               == 0;
    }

    // Fills what is left of the tmpfs, seen through the running program's own root; true once
    // no block is free. The program's own first saves may have taken the last blocks already.
    bool fillUp(pid_t program) const
    {
        if (program <= 0)
            return false;
        const std::string data = "/proc/" + std::to_string(program) + "/root" + m_data;
        // dd ends with "no space left", which is the point; statvfs below is the verdict.
        [[maybe_unused]] const int filled =
            std::system(("dd if=/dev/zero of='" + data + "/filler-more' bs=4k >/dev/null 2>&1").c_str());
        struct statvfs space {};
        return ::statvfs(data.c_str(), &space) == 0 && space.f_bavail == 0;
    }

    const std::string& keptFolder() const { return m_keep; }

private:
    std::string m_data;
    std::string m_keep;
    std::string m_pidFile;
};

// Whether a top-level window of that title is on the X server of $DISPLAY.
bool windowTitled(const std::string& title)
{
    FILE* tree = ::popen("xwininfo -root -tree 2>/dev/null", "r");
    if (!tree)
        return false;
    std::string listing;
    char chunk[4096];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, tree)) > 0;)
        listing.append(chunk, read);
    ::pclose(tree);
    return listing.find("\"" + title + "\"") != std::string::npos;
}

int fromEnvironment(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// SIGKILL at random instants (seeded: TB_CRASH_SEED replays a run, TB_CRASH_ROUNDS makes it
// longer): while the program starts, while it downloads, and right after the engine placed a
// song under its final name, before the queue could store that it finished.
TEST_F(QueueEnvironmentTest, KilledAtRandomInstantsTheQueueStillEndsWithEachSongOnce)
{
    const unsigned seed =
        static_cast<unsigned>(fromEnvironment("TB_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    const int rounds = fromEnvironment("TB_CRASH_ROUNDS", 20);
    std::printf("crash loop: TB_CRASH_SEED=%u TB_CRASH_ROUNDS=%d\n", seed, rounds);
    RecordProperty("seed", static_cast<int>(seed));
    SCOPED_TRACE("TB_CRASH_SEED=" + std::to_string(seed));

    // Two songs under 2 MiB (one connection each), six over it (five connections); about 30 s
    // of downloading in all, three songs at a time, so that the kills fall all over it.
    constexpr std::size_t kMiB = 1024 * 1024;
    serveAndQueue({1 * kMiB, 3 * kMiB, 3 * kMiB, 3 * kMiB / 2, 3 * kMiB, 3 * kMiB, 3 * kMiB, 3 * kMiB}, "40k");

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(100, 2500);
    std::bernoulli_distribution onPlacement(0.3);
    int placementKills = 0;
    int kills = 0;
    for (int round = 0; round < rounds && placed() < songCount(); ++round) {
        const bool waitForPlacement = onPlacement(random);
        const auto delay = std::chrono::milliseconds(delayMs(random));
        PlacementWatch watch(folder());
        ASSERT_TRUE(watch.watching());
        ProgramRun run(offscreen());
        ASSERT_TRUE(run.started());
        if (waitForPlacement && watch.waitForFinalName(Clock::now() + 10s, run)) {
            ++placementKills;
        } else {
            const auto until = Clock::now() + delay;
            while (Clock::now() < until && run.running())
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(run.running()) << "round " << round << ": the program ended by itself";
        run.stop(SIGKILL);
        ++kills;
    }
    std::printf("kills: %d, %d of them right after a song was placed; songs placed meanwhile: %zu of %zu\n", kills,
                placementKills, placed(), songCount());

    finishQueue(offscreen(), 180s);
    expectEachSongOnceAndFetchedOnce();
}

// The disk under the data folder fills while the queue works: the box saying the queue cannot
// be saved comes up, the songs still land in the music folder (another disk), and the next
// start, with space again, recognises them: nothing is fetched twice or numbered.
TEST_F(QueueEnvironmentTest, ADataFolderOnAFullDiskCostsTheQueueItsSavesButNoSongTwice)
{
    if (!FullDataFolder::possible())
        GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root or CAP_SYS_ADMIN)";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/with-xvfb.sh";
    constexpr std::size_t kMiB = 1024 * 1024;
    serveAndQueue({kMiB, 3 * kMiB, kMiB / 2, 3 * kMiB}, "400k");
    const FullDataFolder full(dataFolder(), m_workdir.path());
    const std::string boxTitle = "下载队列";  // the main window alone is up until the box comes
    {
        ProgramRun run(full.options(m_workdir.path(), 64));
        ASSERT_TRUE(run.started());
        // Room for the database to open and the first saves; then none, while songs download.
        const auto deadline = Clock::now() + 60s;
        while (test::folderEntries(folder()).size() == 0 && run.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(run.running());
        ASSERT_FALSE(windowTitled(boxTitle)) << "no box before the disk is full";
        while (run.programPid() <= 0 && run.running() && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(full.fillUp(run.programPid()));
        bool boxSeen = false;
        while (!(boxSeen && placed() == songCount()) && run.running() && Clock::now() < deadline) {
            boxSeen = boxSeen || windowTitled(boxTitle);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(boxSeen) << "the box saying the queue cannot be saved";
        ASSERT_EQ(placed(), songCount()) << "the songs downloaded all the same";
        // The engine's last files beside the songs go.
        while (test::folderEntries(folder()).size() > songCount() && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        run.stop(SIGTERM);
    }

    // What the full disk kept is the data folder of the next start, which has room again.
    std::filesystem::remove_all(dataFolder());
    std::filesystem::copy(full.keptFolder(), dataFolder(), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::exists(databasePath().toStdString()));
    ASSERT_FALSE(storedAllDone()) << "the full disk kept the queue from storing the songs finished";
    finishQueue(offscreen(), 60s);
    expectEachSongOnceAndFetchedOnce();
}

}  // namespace
}  // namespace tb::downloads::queue
