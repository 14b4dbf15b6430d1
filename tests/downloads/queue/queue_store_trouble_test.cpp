// The queue's database in a hostile world: held by another program (busy, never damaged), a
// version-1 file brought to this schema, and songs an earlier run finished without the
// database hearing of it. Real SQLite files; the other program is a python3 child.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <string_view>

#include "downloads/queue/engine_events.h"
#include "downloads/queue/queue_store.h"
#include "support/database_outside.h"

namespace tb::downloads::queue {
namespace {

// Another program holding the database until destroyed: "read" takes it whole (no one may
// even read), "write" takes the write lock (WAL readers go on, writers wait).
class LockHolder {
public:
    LockHolder(const QString& path, const char* mode)
    {
        static const char* const kScript =
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
            "if sys.argv[2] == 'read':\n"
            "    c.execute('PRAGMA locking_mode=EXCLUSIVE'); c.execute('BEGIN EXCLUSIVE')\n"
            "else:\n"
            "    c.execute('BEGIN IMMEDIATE')\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n";
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-c"), QString::fromUtf8(kScript), path, QString::fromUtf8(mode)});
        m_locked = m_process.waitForReadyRead(10000) && m_process.readLine().startsWith("locked");
    }
    ~LockHolder() { release(); }
    bool locked() const { return m_locked; }
    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    bool m_locked = false;
};

class StoreTroubleTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
    }

    QString databasePath() const { return m_dir.filePath(QStringLiteral("data/queue.sqlite")); }
    QString folder() const { return m_dir.filePath(QStringLiteral("songs")); }

    // A queue users of an older version have (see fixtures/queue-v1.md and queue-v2.md): seven
    // tasks, one of each state and two of the same song name, and three history rows.
    void copyFixture(int version = 1)
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUEUE_FIXTURES "/queue-v%1.sqlite").arg(version), databasePath()));
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    QStringList asideCopies() const
    {
        return QDir(m_dir.filePath(QStringLiteral("data"))).entryList({QStringLiteral("queue.sqlite.*")}, QDir::Files);
    }

    QByteArray fileBytes(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // One value read from the database file outside the store.
    QVariant valueOf(const QString& statement) { return test_support::valueOutside(databasePath(), statement); }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(folder());
        QFile file(folder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

TEST_F(StoreTroubleTest, AnOlderQueueIsBroughtToThisSchemaWithEveryTaskAndHistoryRowKept)
{
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        QFile::remove(databasePath());
        copyFixture(version);
        const std::vector<QueueTask> tasks = [&] {
            QueueStore store(databasePath());
            EXPECT_TRUE(store.open().isEmpty());
            EXPECT_TRUE(store.isOpen());
            return store.loadTasks();
        }();
        EXPECT_TRUE(asideCopies().isEmpty());
        ASSERT_EQ(tasks.size(), 7u);
        const TaskState states[] = {TaskState::Done,   TaskState::Waiting, TaskState::Running, TaskState::Paused,
                                    TaskState::Failed, TaskState::Done,    TaskState::Waiting};
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(tasks[i].id, static_cast<qint64>(i + 1));
            EXPECT_EQ(tasks[i].state, states[i]) << i;
            EXPECT_EQ(tasks[i].facts, SongFacts{}) << "nothing is known of the songs queued before";
        }
        EXPECT_EQ(tasks[0].songName, QStringLiteral("林晓月 - 春天的约定"));
        EXPECT_EQ(tasks[2].totalBytes, 8000000);
        EXPECT_EQ(tasks[2].doneBytes, 3833856);
        EXPECT_EQ(tasks[4].reason, QStringLiteral("无法连接服务器"));
        EXPECT_EQ(tasks[6].fileName, QStringLiteral("同名 (2).m4a"));
        if (version == 1) {
            EXPECT_FALSE(tasks[0].finishedFile.known()) << "unknown for what version 1 finished";
        } else {
            EXPECT_EQ(tasks[0].finishedFile, (FileIdentity{1234567, 4194304, 1765000000123456789LL}));
            EXPECT_EQ(tasks[5].finishedFile, (FileIdentity{7654321, 1234, 1765000001000000000LL}));
        }
        EXPECT_EQ(valueOf(QStringLiteral("PRAGMA user_version")).toInt(), QueueStore::kSchemaVersion);
        EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM history")).toInt(), 3);

        // The new columns take a finished file's identity and a new song's facts, and a
        // later start reads them back.
        writeFile(QStringLiteral("等待的歌.m4a"), "song");
        const SongFacts facts{QStringLiteral("小鱼儿"), QStringLiteral("2016-12-05 13:20"),
                              QStringLiteral("http://127.0.0.1:8610/up/172787")};
        {
            QueueStore store(databasePath());
            ASSERT_TRUE(store.open().isEmpty());
            QueueTask finished = tasks[1];
            finished.folder = folder();
            finished.state = TaskState::Done;
            store.saveTask(finished);
            store.addSongs({{QStringLiteral("新歌"), QStringLiteral("http://127.0.0.1/new.m4a"), facts}}, folder());
            EXPECT_EQ(store.trouble(), StoreTrouble::None);
        }
        EXPECT_EQ(valueOf(QStringLiteral("SELECT final_size FROM tasks WHERE id = 2")).toLongLong(), 4);
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        const std::vector<QueueTask> reread = store.loadTasks();
        ASSERT_EQ(reread.size(), 8u);
        EXPECT_EQ(reread[7].facts, facts);
    }
}

// Another program holding the database makes the store wait and try again, never set the
// file aside; once it lets go, everything done meanwhile is in the database.
TEST_F(StoreTroubleTest, ADatabaseAnotherProgramHoldsIsBusyNotDamaged)
{
    // "read": not even the integrity check gets through; "write": it does, but bringing
    // version 1 up to this schema must wait.
    for (const char* lock : {"read", "write"}) {
        SCOPED_TRACE(lock);
        QFile::remove(databasePath());
        copyFixture();
        const QByteArray before = fileBytes(databasePath());
        LockHolder holder(databasePath(), lock);
        ASSERT_TRUE(holder.locked());

        QueueStore store(databasePath());
        EXPECT_TRUE(store.open().isEmpty()) << "nothing to tell beyond being busy";
        EXPECT_EQ(store.trouble(), StoreTrouble::Busy);
        EXPECT_FALSE(store.isOpen());
        EXPECT_TRUE(asideCopies().isEmpty());
        EXPECT_EQ(fileBytes(databasePath()), before) << "the file is left as it was";

        // The user adds a song meanwhile: it is named against the folder and kept.
        std::vector<QueueTask> added =
            store.addSongs({{QStringLiteral("新歌"), QStringLiteral("http://127.0.0.1/new.m4a")}}, folder());
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].fileName, QStringLiteral("新歌.m4a"));
        added[0].state = TaskState::Paused;
        store.saveTask(added[0]);
        EXPECT_FALSE(store.retry()) << "still held";

        holder.release();
        EXPECT_TRUE(store.retry()) << "opened now";
        EXPECT_EQ(store.trouble(), StoreTrouble::None);
        const std::vector<QueueTask> tasks = store.loadTasks();
        ASSERT_EQ(tasks.size(), 8u);
        EXPECT_EQ(tasks.back().id, added[0].id) << "the queue's id for it stays";
        EXPECT_EQ(tasks.back().state, TaskState::Paused);
        EXPECT_EQ(valueOf(QStringLiteral("PRAGMA user_version")).toInt(), QueueStore::kSchemaVersion);
        EXPECT_TRUE(asideCopies().isEmpty());
    }
}

// A song queued while the database could not be read, which the database also holds
// unfinished, is the database's task: it is not stored twice.
TEST_F(StoreTroubleTest, ASongQueuedWhileTheDatabaseWasHeldThatItAlsoHoldsIsKeptOnce)
{
    const NewSong stored{QStringLiteral("旧歌"), QStringLiteral("http://127.0.0.1/old.m4a")};
    const NewSong fresh{QStringLiteral("新歌"), QStringLiteral("http://127.0.0.1/new.m4a")};
    const NewSong finishedBefore{QStringLiteral("完成的歌"), QStringLiteral("http://127.0.0.1/done.m4a")};
    qint64 storedId = 0;
    {
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        std::vector<QueueTask> tasks = store.addSongs({stored, finishedBefore}, folder());
        storedId = tasks[0].id;
        tasks[1].state = TaskState::Done;  // queued again meanwhile: a second download the user asked for
        store.saveTask(tasks[1]);
    }
    LockHolder holder(databasePath(), "read");
    ASSERT_TRUE(holder.locked());
    QueueStore store(databasePath());
    store.open();
    ASSERT_EQ(store.trouble(), StoreTrouble::Busy);
    const std::vector<QueueTask> meanwhile = store.addSongs({stored, fresh, finishedBefore}, folder());
    ASSERT_EQ(meanwhile.size(), 3u);

    holder.release();
    ASSERT_TRUE(store.retry());
    const std::vector<QueueTask> tasks = store.loadTasks();
    std::vector<std::pair<std::string, qint64>> urls;
    for (const QueueTask& task : tasks)
        urls.emplace_back(task.url.toStdString(), task.id);
    const std::vector<std::pair<std::string, qint64>> expected = {{stored.url.toStdString(), storedId},
                                                                  {finishedBefore.url.toStdString(), storedId + 1},
                                                                  {fresh.url.toStdString(), meanwhile[1].id},
                                                                  {finishedBefore.url.toStdString(), meanwhile[2].id}};
    EXPECT_EQ(urls, expected) << "the database's task stands for the song queued twice";
    // The queue hears once which of its songs gave way.
    const std::vector<QueueTask> twice = store.takeQueuedTwice();
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].id, meanwhile[0].id);
    EXPECT_TRUE(store.takeQueuedTwice().empty());
}

// Songs added while another program held the database are stored under the database's own
// ids once it lets go, while the queue goes on knowing them by the ids it was given: its
// later changes and removals reach those rows, and the stored queue read back holds each
// song once.
TEST_F(StoreTroubleTest, SongsAddedWhileTheDatabaseWasHeldGetOrdinaryIdsOnceItIsFree)
{
    for (const char* lock : {"read", "write"}) {
        SCOPED_TRACE(lock);
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(databasePath() + QLatin1String(suffix));
        {
            QueueStore store(databasePath());
            ASSERT_TRUE(store.open().isEmpty());
            ASSERT_EQ(store.addSongs({{QStringLiteral("旧歌"), QStringLiteral("http://127.0.0.1/old.m4a")}}, folder())[0].id, 1);
        }
        LockHolder holder(databasePath(), lock);
        ASSERT_TRUE(holder.locked());
        QueueStore store(databasePath());
        store.open();
        std::vector<QueueTask> added = store.addSongs({{QStringLiteral("一"), QStringLiteral("http://127.0.0.1/1.m4a")},
                                                       {QStringLiteral("二"), QStringLiteral("http://127.0.0.1/2.m4a")}},
                                                      folder());
        ASSERT_EQ(store.trouble(), StoreTrouble::Busy);
        ASSERT_EQ(added.size(), 2u);
        added[0].state = TaskState::Paused;
        store.saveTask(added[0]);

        holder.release();
        EXPECT_EQ(store.retry(), std::string_view(lock) == "read") << "opened now only when it could not be read";
        ASSERT_EQ(store.trouble(), StoreTrouble::None);
        EXPECT_EQ(valueOf(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM tasks ORDER BY position)"))
                      .toString()
                      .toStdString(),
                  "1,2,3");
        EXPECT_EQ(valueOf(QStringLiteral("SELECT state FROM tasks WHERE id = 2")).toInt(), static_cast<int>(TaskState::Paused));

        // The stored queue, as a database that opened late hands it over, names the songs by
        // the ids the queue has for them: nothing comes twice.
        const std::vector<QueueTask> loaded = store.loadTasks();
        ASSERT_EQ(loaded.size(), 3u);
        EXPECT_EQ(loaded[1].id, added[0].id);
        EXPECT_EQ(loaded[2].id, added[1].id);

        added[1].state = TaskState::Failed;
        added[1].reason = QStringLiteral("连接中断");
        store.saveTask(added[1]);
        store.removeTasks({added[0].id});
        EXPECT_EQ(valueOf(QStringLiteral("SELECT group_concat(id) FROM tasks")).toString().toStdString(), "1,3");
        EXPECT_EQ(valueOf(QStringLiteral("SELECT reason FROM tasks WHERE id = 3")).toString().toStdString(), "连接中断");
        QueueStore later(databasePath());
        ASSERT_TRUE(later.open().isEmpty());
        const std::vector<QueueTask> reread = later.loadTasks();
        ASSERT_EQ(reread.size(), 2u);
        EXPECT_EQ(reread[1].id, 3);
        EXPECT_EQ(reread[1].state, TaskState::Failed);
    }
}

// A version-4 queue (fixtures/queue-v4-busy.md) holds three songs its store added while the
// database was busy, under negative ids: they take the next ordinary ids in their queue
// order, keep everything else, and no id is ever given twice.
TEST_F(StoreTroubleTest, AVersion4QueueGivesTheSongsItKeptUnderNegativeIdsOrdinaryOnes)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUEUE_FIXTURES "/queue-v4-busy.sqlite"), databasePath()));
    QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM tasks WHERE id < 0")).toInt(), 3) << "the file as users have it";

    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    const std::vector<QueueTask> tasks = store.loadTasks();
    std::vector<std::pair<qint64, QString>> ids;
    for (const QueueTask& task : tasks)
        ids.emplace_back(task.id, task.songName);
    const std::vector<std::pair<qint64, QString>> expected = {{1, QStringLiteral("林晓月 - 春天的约定")},
                                                              {2, QStringLiteral("等待的歌")},
                                                              {4, QStringLiteral("忙时一")},
                                                              {5, QStringLiteral("忙时二")},
                                                              {6, QStringLiteral("忙时三")},
                                                              {3, QStringLiteral("之后的歌")}};
    EXPECT_EQ(ids, expected);
    ASSERT_EQ(tasks.size(), 6u);
    EXPECT_EQ(tasks[0].finishedFile, (FileIdentity{1234567, 4194304, 1765000000123456789LL}));
    EXPECT_EQ(tasks[2].facts.uploader, QStringLiteral("小周"));
    EXPECT_EQ(tasks[3].state, TaskState::Paused);
    EXPECT_EQ(tasks[3].doneBytes, 1000000);
    EXPECT_EQ(valueOf(QStringLiteral("PRAGMA user_version")).toInt(), QueueStore::kSchemaVersion);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM history")).toInt(), 1);

    store.removeTasks({6});
    EXPECT_EQ(store.addSongs({{QStringLiteral("新歌"), QStringLiteral("http://127.0.0.1/new.m4a")}}, folder())[0].id, 7)
        << "not the id of a task removed";
}

TEST_F(StoreTroubleTest, SavesRefusedWhileAnotherProgramWritesAreKeptAndWrittenLater)
{
    std::vector<QueueTask> tasks;
    {
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        tasks = store.addSongs({{QStringLiteral("一"), QStringLiteral("http://127.0.0.1/1.m4a")},
                                {QStringLiteral("二"), QStringLiteral("http://127.0.0.1/2.m4a")}},
                               folder());
    }
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    LockHolder holder(databasePath(), "write");
    ASSERT_TRUE(holder.locked());

    tasks[0].state = TaskState::Running;
    tasks[0].totalBytes = 100;
    store.saveTask(tasks[0]);
    EXPECT_EQ(store.trouble(), StoreTrouble::Busy);
    EXPECT_TRUE(store.takeTroubleChange());
    tasks[0].state = TaskState::Failed;  // the latest state is the one written
    tasks[0].reason = QStringLiteral("连接中断");
    store.saveTask(tasks[0]);
    store.removeTasks({tasks[1].id});
    EXPECT_EQ(store.loadTasks().size(), 2u) << "readers go on; nothing written yet";

    holder.release();
    EXPECT_FALSE(store.retry()) << "it was open all along";
    EXPECT_EQ(store.trouble(), StoreTrouble::None);
    EXPECT_TRUE(store.takeTroubleChange());
    const std::vector<QueueTask> stored = store.loadTasks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, TaskState::Failed);
    EXPECT_EQ(stored[0].reason, QStringLiteral("连接中断"));
    EXPECT_EQ(stored[0].totalBytes, 100);
}

// An unfinished task whose song lies complete under its own name was finished by an earlier
// run that could not store it; anything else under that name is not its song.
TEST_F(StoreTroubleTest, ASongAnEarlierRunPlacedCountsAsFinishedAndNothingElseDoes)
{
    const QByteArray song(1000, 's');
    struct Case {
        const char* what;
        qint64 storedTotal;
        QByteArray fileBytes;
        QStringList beside;  // files next to it, "" for the song's name
        bool finished;
    };
    const Case cases[] = {
        {"complete, total stored", 1000, song, {}, true},
        {"complete, no total stored (every save failed)", -1, song, {}, true},
        {"a record whose partial file became the song", 1000, song, {QStringLiteral(".tbrecord")}, true},
        {"another size than the total", 1000, QByteArray(999, 's'), {}, false},
        {"a partial file beside it", 1000, song, {QStringLiteral(".tbrecord"), QStringLiteral(".abc123.part")}, false},
        {"no total and a record beside it", -1, song, {QStringLiteral(".tbrecord")}, false},
        {"no file", 1000, QByteArray(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QFile::remove(databasePath());
        const QString name = QStringLiteral("歌.m4a");
        {
            QueueStore store(databasePath());
            ASSERT_TRUE(store.open().isEmpty());
            std::vector<QueueTask> added =
                store.addSongs({{QStringLiteral("歌"), QStringLiteral("http://127.0.0.1/s.m4a")}}, folder());
            ASSERT_EQ(added[0].fileName, name);
            added[0].state = TaskState::Running;
            added[0].totalBytes = c.storedTotal;
            store.saveTask(added[0]);
        }
        if (!c.fileBytes.isNull())
            writeFile(name, c.fileBytes);
        for (const QString& suffix : c.beside)
            writeFile(name + suffix, "not a record");

        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        const std::vector<QueueTask> tasks = store.loadTasks();
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].finished(), c.finished);
        if (!c.finished) {
            EXPECT_EQ(tasks[0].state, TaskState::Running) << "continued as before";
            continue;
        }
        EXPECT_EQ(tasks[0].totalBytes, 1000);
        EXPECT_EQ(tasks[0].doneBytes, 1000);
        EXPECT_FALSE(QFile::exists(folder() + "/" + name + ".tbrecord"));
        EXPECT_EQ(fileBytes(folder() + "/" + name), song);
        EXPECT_EQ(store.presentHistory().size(), 1u) << "a song downloaded before";
        // Stored so, with the file's identity.
        EXPECT_EQ(valueOf(QStringLiteral("SELECT state FROM tasks")).toInt(), static_cast<int>(TaskState::Done));
        EXPECT_EQ(valueOf(QStringLiteral("SELECT final_size FROM tasks")).toLongLong(), 1000);
    }
}

TEST(QueueNumberedPath, NumbersTakenNamesAsTheQueueNamesSongs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/m/歌.m4a", "/m/歌 (2).m4a"},           {"/m/歌 (2).m4a", "/m/歌 (3).m4a"},
        {"/m/歌 (98).m4a", "/m/歌 (99).m4a"},     {"/m/歌 (99).m4a", ""},
        {"/m/a.b.m4a", "/m/a.b (2).m4a"},         {"/m.d/无扩展名", "/m.d/无扩展名 (2)"},
        {"/m/歌 (二).m4a", "/m/歌 (二) (2).m4a"}, {"/m/.hidden", "/m/.hidden (2)"},
    };
    for (const auto& [path, numbered] : cases)
        EXPECT_EQ(queueNumberedPath(path), numbered) << path;
}

}  // namespace
}  // namespace tb::downloads::queue
