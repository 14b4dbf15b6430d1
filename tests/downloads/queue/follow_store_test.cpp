// The follow checks' records in the queue's database: a version-3 queue brought to version 4
// whole or not at all, songs seen and found once, and a found song queued exactly once however
// often and from however many connections it is asked for.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "downloads/queue/queue_store.h"
#include "support/database_outside.h"

namespace tb::downloads::queue {
namespace {

class FollowStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
    }

    QString databasePath() const { return m_dir.filePath(QStringLiteral("data/queue.sqlite")); }
    QString folder() const { return m_dir.filePath(QStringLiteral("songs")); }

    // The queue a user of version 3 has (fixtures/queue-v3.md): three tasks, one history row.
    void copyV3Fixture()
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUEUE_FIXTURES "/queue-v3.sqlite"), databasePath()));
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    QVariant valueOf(const QString& statement) { return test_support::valueOutside(databasePath(), statement); }

    static StoredFound found(const QString& key, qint64 ruleId, bool download)
    {
        StoredFound song;
        song.pageAddress = QStringLiteral("http://127.0.0.1:8610/up/") + key;
        song.ruleId = ruleId;
        song.foundBy = QStringLiteral("用户：夜雨听风");
        song.name = QStringLiteral("新歌 ") + key;
        song.uploader = QStringLiteral("夜雨听风");
        song.published = QStringLiteral("2016-12-29 08:00");
        song.foundAtMs = 1765000000000;
        song.download = download;
        return song;
    }

    static QString urlOf(const QString& name) { return QStringLiteral("http://127.0.0.1:8610/2016/jy/ok1/XII/") + name + ".m4a"; }

    QTemporaryDir m_dir;
};

TEST_F(FollowStoreTest, AVersion3QueueKeepsItsTasksAndGainsEmptyFollowTables)
{
    copyV3Fixture();
    {
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        const std::vector<QueueTask> tasks = store.loadTasks();
        ASSERT_EQ(tasks.size(), 3u);
        EXPECT_EQ(tasks[0].state, TaskState::Done);
        EXPECT_EQ(tasks[0].finishedFile, (FileIdentity{1234567, 4194304, 1765000000123456789LL}));
        EXPECT_EQ(tasks[1].facts.uploader, QStringLiteral("小周"));
        EXPECT_EQ(tasks[2].state, TaskState::Paused);
        EXPECT_TRUE(store.followRules().empty());
        EXPECT_TRUE(store.foundSongs().empty());
        EXPECT_TRUE(store.addFollowRule(1, QStringLiteral("夜雨听风")));
        EXPECT_TRUE(store.addFollowRule(1, QStringLiteral("夜雨听风"))) << "following twice keeps one rule";
        EXPECT_TRUE(store.addFollowRule(2, QStringLiteral("夜雨听风"))) << "a keyword of the same text is another rule";
        EXPECT_EQ(store.followRules().size(), 2u);
    }
    EXPECT_EQ(valueOf(QStringLiteral("PRAGMA user_version")).toInt(), QueueStore::kSchemaVersion);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM history")).toInt(), 1);
}

TEST_F(FollowStoreTest, AMigrationCutShortLeavesTheFileAtVersion3)
{
    copyV3Fixture();
    {
        // A table in the way makes the last step fail after the first two went through.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
        db.setDatabaseName(databasePath());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE found_songs (x)")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
    {
        QueueStore store(databasePath());
        store.open();
        EXPECT_FALSE(store.isOpen());
    }
    EXPECT_EQ(valueOf(QStringLiteral("PRAGMA user_version")).toInt(), 3);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('seen_songs', 'follow_rules')")).toInt(),
              0);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM tasks")).toInt(), 3);
}

TEST_F(FollowStoreTest, SongsCountAsListedOnceAndAsFoundOnce)
{
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    const QString a = QStringLiteral("http://h/up/1"), b = QStringLiteral("http://h/up/2"), c = QStringLiteral("http://h/up/3");
    EXPECT_EQ(store.noteListed({a, b, a}), (QStringList{a, b}));
    EXPECT_EQ(store.noteListed({b, c}), QStringList{c});

    // A song a check read first is still new to the user's list.
    CheckRecord record;
    record.readAddresses = {c, QStringLiteral("http://h/up/4")};
    record.checkedAtMs = 1765000000000;
    bool written = false;
    store.recordCheck(record, written);
    ASSERT_TRUE(written);
    EXPECT_EQ(store.seenAmong({a, QStringLiteral("http://h/up/4"), QStringLiteral("http://h/up/5")}),
              (std::set<QString>{a, QStringLiteral("http://h/up/4")}));
    EXPECT_EQ(store.noteListed({QStringLiteral("http://h/up/4")}), QStringList{QStringLiteral("http://h/up/4")});

    ASSERT_TRUE(store.addFollowRule(1, QStringLiteral("夜雨听风")));
    const qint64 rule = store.followRules().front().id;
    record.found = {found("10", rule, false), found("11", rule, false)};
    record.checkedRules = {rule};
    record.problem = QStringLiteral("页面无法解析");
    EXPECT_EQ(store.recordCheck(record, written).size(), 2u);
    record.found.push_back(found("12", rule, false));
    const std::vector<StoredFound> again = store.recordCheck(record, written);
    ASSERT_EQ(again.size(), 1u) << "two checks finding the same songs";
    EXPECT_EQ(again[0].name, QStringLiteral("新歌 12"));
    EXPECT_EQ(store.foundSongs().size(), 3u);
    EXPECT_EQ(store.followRules().front().lastCheckMs, 1765000000000);
    EXPECT_EQ(store.followRules().front().lastProblem, QStringLiteral("页面无法解析"));
}

TEST_F(FollowStoreTest, AFoundSongIsQueuedExactlyOnceAcrossCallsAndConnections)
{
    QueueStore first(databasePath());
    ASSERT_TRUE(first.open().isEmpty());
    ASSERT_TRUE(first.addFollowRule(1, QStringLiteral("夜雨听风")));
    const qint64 rule = first.followRules().front().id;
    CheckRecord record;
    record.found = {found("20", rule, true), found("21", rule, false), found("22", rule, true)};
    bool written = false;
    first.recordCheck(record, written);
    ASSERT_TRUE(written);
    // The user queued one of them by hand before the check's songs were queued.
    first.addSongs({{QStringLiteral("新歌 22"), urlOf(QStringLiteral("新歌 22"))}}, folder());

    QueueStore second(databasePath());  // another start of the program, on the same file
    ASSERT_TRUE(second.open().isEmpty());
    const std::vector<QueueTask> queued = first.queueFoundSongs(folder(), kDefaultNameTemplate, urlOf);
    EXPECT_TRUE(second.queueFoundSongs(folder(), kDefaultNameTemplate, urlOf).empty());
    EXPECT_TRUE(first.queueFoundSongs(folder(), kDefaultNameTemplate, urlOf).empty());

    ASSERT_EQ(queued.size(), 1u) << "only 下载新歌 songs, and not one the queue holds already";
    EXPECT_EQ(queued[0].songName, QStringLiteral("新歌 20"));
    EXPECT_EQ(queued[0].fileName, QStringLiteral("新歌 20.m4a"));
    EXPECT_EQ(queued[0].facts.uploader, QStringLiteral("夜雨听风"));
    EXPECT_EQ(queued[0].facts.pageAddress, QStringLiteral("http://127.0.0.1:8610/up/20"));
    const std::vector<QueueTask> tasks = second.loadTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[1].id, queued[0].id);
    EXPECT_EQ(tasks[1].state, TaskState::Waiting);
    EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM found_songs WHERE queued = 1")).toInt(), 2);
}

// Two callers that both read the song as not queued before either marks it: the second to
// mark finds it marked and makes no task. The first task has ended (or the user removed it)
// before the second marks, so nothing else stands in the way of a second download.
TEST_F(FollowStoreTest, TwoCallersThatBothReadASongAsNotQueuedMakeOneTask)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the first task removed" : "the first task finished");
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(databasePath() + QLatin1String(suffix));
        QueueStore first(databasePath());
        QueueStore second(databasePath());  // another connection to the same file
        ASSERT_TRUE(first.open().isEmpty());
        ASSERT_TRUE(second.open().isEmpty());
        ASSERT_TRUE(first.addFollowRule(1, QStringLiteral("夜雨听风")));
        CheckRecord record;
        record.found = {found("30", first.followRules().front().id, true)};
        bool written = false;
        first.recordCheck(record, written);
        ASSERT_TRUE(written);

        // The first caller has read the song as not queued and asks for its address: the
        // second reads, marks and queues it now, and its task ends.
        std::vector<QueueTask> bySecond;
        const auto secondQueuesMeanwhile = [&](const QString& name) {
            if (bySecond.empty()) {
                bySecond = second.queueFoundSongs(folder(), kDefaultNameTemplate, urlOf);
                if (bySecond.size() == 1 && removed) {
                    second.removeTasks({bySecond[0].id});
                } else if (bySecond.size() == 1) {
                    bySecond[0].state = TaskState::Done;
                    second.saveTask(bySecond[0]);
                }
            }
            return urlOf(name);
        };
        const std::vector<QueueTask> byFirst = first.queueFoundSongs(folder(), kDefaultNameTemplate, secondQueuesMeanwhile);

        ASSERT_EQ(bySecond.size(), 1u) << "the second caller read it as not queued too";
        EXPECT_TRUE(byFirst.empty()) << "marked by the other caller in between";
        EXPECT_EQ(valueOf(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'tasks'")).toInt(), 1)
            << "one task made, ever";
        EXPECT_EQ(valueOf(QStringLiteral("SELECT count(*) FROM tasks")).toInt(), removed ? 0 : 1);
    }
}

// Texts of a megabyte, from a page, a window or another program's hand on the database, are
// cut to 2048 bytes as they go into the tables and as they come back.
TEST_F(FollowStoreTest, LongTextsAreCutWhereTheyEnterTheTablesAndWhereTheyComeBack)
{
    const QString megabyte(1 << 20, QLatin1Char('k'));
    const auto utf8Size = [](const QString& text) { return text.toUtf8().size(); };
    {
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        ASSERT_TRUE(store.addFollowRule(2, megabyte));
        const qint64 rule = store.followRules().front().id;
        CheckRecord record;
        StoredFound song = found("20", rule, true);
        song.name = song.uploader = song.foundBy = megabyte;
        record.found = {song, found("21", rule, true)};
        record.checkedRules = {rule};
        record.problem = megabyte;
        bool written = false;
        store.recordCheck(record, written);
        ASSERT_TRUE(written);
        ASSERT_EQ(store.addSongs({{QStringLiteral("新歌"), urlOf(QStringLiteral("新歌"))}}, folder()).size(), 1u);
    }
    for (const char* statement :
         {"SELECT max(length(value)) FROM follow_rules", "SELECT max(length(last_problem)) FROM follow_rules",
          "SELECT max(length(name) + length(uploader) + length(found_by)) FROM found_songs"})
        EXPECT_LE(valueOf(QString::fromLatin1(statement)).toLongLong(), 3 * 2048) << statement;

    // Another program's rows: a megabyte in every text column.
    valueOf(QStringLiteral("UPDATE follow_rules SET value = hex(zeroblob(524288)), last_problem = hex(zeroblob(524288))"));
    valueOf(
        QStringLiteral("UPDATE found_songs SET name = hex(zeroblob(524288)), uploader = hex(zeroblob(524288)),"
                       " published = hex(zeroblob(524288)), found_by = hex(zeroblob(524288))"));
    valueOf(
        QStringLiteral("UPDATE tasks SET song_name = hex(zeroblob(524288)), uploader = hex(zeroblob(524288)),"
                       " published = hex(zeroblob(524288)), page_address = hex(zeroblob(524288))"));
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    for (const StoredRule& rule : store.followRules()) {
        EXPECT_EQ(utf8Size(rule.value), 2048);
        EXPECT_EQ(utf8Size(rule.lastProblem), 2048);
    }
    const std::vector<StoredFound> songs = store.foundSongs();
    ASSERT_EQ(songs.size(), 2u);
    for (const StoredFound& song : songs)
        for (const QString& text : {song.name, song.uploader, song.published, song.foundBy})
            EXPECT_EQ(utf8Size(text), 2048);
    const std::vector<QueueTask> tasks = store.loadTasks();
    ASSERT_EQ(tasks.size(), 1u);
    for (const QString& text : {tasks[0].songName, tasks[0].facts.uploader, tasks[0].facts.published})
        EXPECT_EQ(utf8Size(text), 2048);
    EXPECT_EQ(utf8Size(tasks[0].facts.pageAddress), 8192);
    // Found songs queued from there are named from their cut names.
    const std::vector<QueueTask> queued =
        store.queueFoundSongs(folder(), "{歌曲名称}", [n = 0](const QString&) mutable { return urlOf(QString::number(++n)); });
    ASSERT_EQ(queued.size(), 2u);
    for (const QueueTask& task : queued)
        EXPECT_EQ(utf8Size(task.songName), 2048);
}

}  // namespace
}  // namespace tb::downloads::queue
