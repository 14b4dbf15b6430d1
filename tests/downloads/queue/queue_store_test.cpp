// The queue's database and its file names: readable, safe and free names for a table of song
// names; a damaged database, or one of a newer schema, set aside for a fresh queue; the queue
// read back as stored.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "downloads/queue/file_naming.h"
#include "downloads/queue/queue_store.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

// Builds a string of `text` written `times` times over, empty when `times` is zero or less; for
// example, 100 copies of 歌 give the 300 UTF-8 bytes the long-name test needs.
QString repeated(const QString& text, int times)
{
    QString result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Each test gets its own temporary folder, with the database under data/ and the songs folder
// beside it, so no test sees another's files or names.
class QueueStoreTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString databasePath() const { return m_dir.filePath(QStringLiteral("data/queue.sqlite")); }
    QString folder() const { return m_dir.filePath(QStringLiteral("songs")); }

    // Puts the song name into the URL as it stands, with no escaping, so every name in a batch
    // gets a URL of its own.
    static NewSong song(const QString& name) { return {name, "http://127.0.0.1/2016/jy/ok1/XII/" + name + "x.demo.m4a"}; }

    // Adds all the songs in one batch and returns their file names in the order the store returns
    // the tasks. A song that got no name shows up as an empty string.
    std::vector<QString> namesFor(QueueStore& store, const std::vector<QString>& songNames, const QString& into)
    {
        std::vector<NewSong> songs;
        for (const QString& name : songNames)
            songs.push_back(song(name));
        std::vector<QString> names;
        for (const QueueTask& task : store.addSongs(songs, into))
            names.push_back(task.fileName);
        return names;
    }

    // Runs one statement on the database file outside the store.
    void runOnFile(const QString& statement)
    {
        {
            // A connection named apart from the store's own. The inner scope lets `db` go out of
            // scope before removeDatabase, because Qt will not cleanly drop a connection that a
            // live handle still refers to.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
            db.setDatabaseName(databasePath());
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(statement);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outside"));
    }

    // Finds the copies the store set aside, named queue.sqlite. plus more text. The live
    // queue.sqlite has no dot after its name and SQLite's -wal and -shm files use a dash, so none
    // of these is counted.
    QStringList asideCopies() const
    {
        return QDir(m_dir.filePath(QStringLiteral("data"))).entryList({QStringLiteral("queue.sqlite.*")}, QDir::Files);
    }

    QTemporaryDir m_dir;
};

TEST_F(QueueStoreTest, SongNamesBecomeReadableSafeAndFreeFileNames)
{
    // Takes two names before the batch: a file already in place, left empty so a later size check
    // shows it was not overwritten, and the record of an unfinished download.
    QDir().mkpath(folder());
    QFile taken(folder() + QStringLiteral("/已存在.m4a"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    QFile record(folder() + QStringLiteral("/有记录.m4a.tbrecord"));  // an unfinished download of that name
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));

    struct Case {
        QString songName;
        QString fileName;
    };
    // The order matters because names are numbered within the batch. The empty name takes
    // 未命名歌曲.m4a, then "  ..  ", "---" and the white-space-only name clean down to the same name
    // and get (2), (3) and (4).
    const Case cases[] = {
        {QStringLiteral("林晓月 - 春天的约定"), QStringLiteral("林晓月 - 春天的约定.m4a")},
        {QStringLiteral("AC/DC - Back/In Black"), QStringLiteral("AC_DC - Back_In Black.m4a")},
        // Controls go; every run of white space, Unicode's too, reads as one space, none at the ends.
        {QStringLiteral("tab\there\x01\x7f\u0085end"), QStringLiteral("tab here end.m4a")},
        {QStringLiteral("\u3000\u3000春天\u3000\u3000"), QStringLiteral("春天.m4a")},
        {QStringLiteral("\u00a0a\u00a0\u2003 \t\u202f\u205f\u1680b\u2000\u200a"), QStringLiteral("a b.m4a")},
        // Characters drawn like "/" would make the name read as a folder path.
        {QStringLiteral("AC\u2215DC \u2044 Back\uff0fIn\u29f8Black"), QStringLiteral("AC_DC _ Back_In_Black.m4a")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd.m4a")},
        {QStringLiteral(".hidden "), QStringLiteral("hidden.m4a")},
        // A leading "-" reads as an option to command-line tools.
        {QStringLiteral("-rf 歌"), QStringLiteral("rf 歌.m4a")},
        {QStringLiteral("\u3000- .-x-"), QStringLiteral("x-.m4a")},
        {QString(), QStringLiteral("未命名歌曲.m4a")},
        {QStringLiteral("  ..  "), QStringLiteral("未命名歌曲 (2).m4a")},  // the same name as the empty one
        {QStringLiteral("---"), QStringLiteral("未命名歌曲 (3).m4a")},
        {QStringLiteral("\u3000\t\u00a0"), QStringLiteral("未命名歌曲 (4).m4a")},
        {QStringLiteral("同名"), QStringLiteral("同名.m4a")},
        {QStringLiteral("同名"), QStringLiteral("同名 (2).m4a")},
        {QStringLiteral("同名"), QStringLiteral("同名 (3).m4a")},
        {QStringLiteral("已存在"), QStringLiteral("已存在 (2).m4a")},
        {QStringLiteral("有记录"), QStringLiteral("有记录 (2).m4a")},
    };
    // All the cases go in as one batch, so duplicates within a batch and names already taken on
    // disk are both checked by a single addSongs call.
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    std::vector<QString> songNames;
    for (const Case& c : cases)
        songNames.push_back(c.songName);
    const std::vector<QString> names = namesFor(store, songNames, folder());
    ASSERT_EQ(names.size(), std::size(cases));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], cases[i].fileName) << i;
    EXPECT_EQ(QFile(folder() + QStringLiteral("/已存在.m4a")).size(), 0) << "nothing is overwritten";

    // Names of unfinished tasks stay taken in a later batch; a finished one's only while its file is there.
    EXPECT_EQ(namesFor(store, {QStringLiteral("同名")}, folder()).front(), QStringLiteral("同名 (4).m4a"));
}

TEST_F(QueueStoreTest, LongNamesAreCutAtACharacterBoundaryToFitTheFileSystemAndTheEnginesPath)
{
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    const QString threeHundredBytes = repeated(QStringLiteral("歌"), 100);  // 300 bytes of UTF-8
    ASSERT_EQ(threeHundredBytes.toUtf8().size(), 300);
    // Two identical long names, so the second one also has to fit " (2)" into the same byte limit.
    const std::vector<QString> names = namesFor(store, {threeHundredBytes, threeHundredBytes}, folder());
    // 255 bytes less 16 for the engine's files beside it: as many whole characters as fit
    // before the ending, and no fewer.
    ASSERT_EQ(names.size(), 2u);
    // The limit is 255 − 16 = 239 bytes. 79 characters would take 237 + 4 = 241 bytes, which is
    // too many. The second name's " (2)" costs four more bytes, so it drops to 77 characters: 231
    // + 8 = 239.
    EXPECT_EQ(names[0], repeated(QStringLiteral("歌"), 78) + QStringLiteral(".m4a"));      // 238 bytes
    EXPECT_EQ(names[1], repeated(QStringLiteral("歌"), 77) + QStringLiteral(" (2).m4a"));  // 239 bytes

    // A deep folder leaves less room: the whole path stays within the engine's 259 bytes.
    const QString deep = m_dir.filePath(repeated(QStringLiteral("d"), 150));
    const QString name = namesFor(store, {threeHundredBytes}, deep).front();
    ASSERT_FALSE(name.isEmpty());
    // The engine counts the path in local text, where the folder is ASCII and 歌 takes two bytes.
    const std::size_t roomForName = 259 - (deep.toUtf8().size() + 1);
    ASSERT_LT(roomForName, 160u) << "the folder is deep enough to cut the name further";
    // Four bytes go to ".m4a" and each 歌 takes two, and the integer division drops an odd byte.
    // For example, a room of 101 bytes would hold (101 − 4) / 2 = 48 characters.
    EXPECT_EQ(name, repeated(QStringLiteral("歌"), static_cast<int>((roomForName - 4) / 2)) + QStringLiteral(".m4a"));
    // A folder too deep for any name: the song is not queued.
    EXPECT_TRUE(namesFor(store, {QStringLiteral("歌")}, m_dir.filePath(repeated(QStringLiteral("e"), 260))).front().isEmpty());
}

TEST_F(QueueStoreTest, TheQueueIsReadBackAsStoredInAWalDatabase)
{
    {
        // The first store lives only inside this block, so it is gone before a second store opens
        // the same file.
        QueueStore store(databasePath());
        ASSERT_TRUE(store.open().isEmpty());
        std::vector<QueueTask> added = store.addSongs({song(QStringLiteral("一")), song(QStringLiteral("二"))}, folder());
        // Only the second task is saved with new values. The first is marked Done in memory alone
        // and handed to addHistory, and it is read back below still Waiting, so adding history
        // does not change the stored task.
        added[1].state = TaskState::Failed;
        added[1].reason = QStringLiteral("无法连接服务器");
        added[1].totalBytes = 1234;
        added[1].doneBytes = 56;
        store.saveTask(added[1]);
        added[0].state = TaskState::Done;
        store.addHistory(added[0]);
    }
    QueueStore store(databasePath());
    ASSERT_TRUE(store.open().isEmpty());
    const std::vector<QueueTask> tasks = store.loadTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].songName, QStringLiteral("一"));
    EXPECT_EQ(tasks[0].state, TaskState::Waiting);
    EXPECT_EQ(tasks[1].state, TaskState::Failed);
    EXPECT_EQ(tasks[1].reason, QStringLiteral("无法连接服务器"));
    EXPECT_EQ(tasks[1].totalBytes, 1234);
    EXPECT_EQ(tasks[1].doneBytes, 56);
    EXPECT_LT(tasks[0].position, tasks[1].position);
    EXPECT_TRUE(store.presentHistory().empty()) << "the downloaded file is not there";

    // Reads the journal mode and schema version through a connection of its own, apart from the
    // still-open store.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mode"));
    db.setDatabaseName(databasePath());
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
    EXPECT_EQ(query.value(0).toString(), QStringLiteral("wal"));
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
    EXPECT_EQ(query.value(0).toInt(), QueueStore::kSchemaVersion);
    // The query and the handle are released before removeDatabase so that no live object still
    // refers to the "mode" connection.
    query = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("mode"));
}

TEST_F(QueueStoreTest, AnUnreadableDatabaseIsKeptAsideAndAFreshQueueStarts)
{
    struct Case {
        const char* what;
        // Gets the fixture so it can reach databasePath, folder and runOnFile.
        std::function<void(QueueStoreTest&)> spoil;
        QString messagePart;
    };
    const Case cases[] = {
        {"garbage",
         [](QueueStoreTest& test) {
             QFile file(test.databasePath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // 8192 bytes of 'x', with no SQLite header at all.
             file.write(QByteArray(8192, 'x'));
         },
         QStringLiteral("已损坏")},
        {"a damaged page",
         [](QueueStoreTest& test) {
             {
                 QueueStore store(test.databasePath());
                 ASSERT_TRUE(store.open().isEmpty());
                 std::vector<NewSong> many;
                 for (int i = 0; i < 200; ++i)
                     many.push_back(song(QStringLiteral("歌曲%1").arg(i)));
                 store.addSongs(many, test.folder());
             }
             // Moves the write-ahead log into the main file first. Otherwise the rows could still
             // sit in queue.sqlite-wal, and overwriting the main file would not touch them.
             test.runOnFile(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
             QFile file(test.databasePath());
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // More than three 4096-byte pages, so the write at offset 4096 lands inside the file
             // instead of making it longer.
             ASSERT_GT(file.size(), 3 * 4096);
             file.seek(4096);  // the second page, where the tasks table begins
             file.write(QByteArray(4096, '\xA5'));
         },
         QStringLiteral("已损坏")},
        {"a newer schema",
         [](QueueStoreTest& test) {
             {
                 QueueStore store(test.databasePath());
                 ASSERT_TRUE(store.open().isEmpty());
             }
             // Leaves a database the store made itself, marked with version 99, which the store
             // reads as a schema newer than its own.
             test.runOnFile(QStringLiteral("PRAGMA user_version = 99"));
         },
         QStringLiteral("较新版本")},
        {"another program's database",
         [](QueueStoreTest& test) { test.runOnFile(QStringLiteral("CREATE TABLE songs (name TEXT)")); },
         QStringLiteral("已损坏")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty data folder, so the single aside copy counted below can
        // only be this case's.
        QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively();
        QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
        c.spoil(*this);
        QFile spoiled(databasePath());
        ASSERT_TRUE(spoiled.open(QIODevice::ReadOnly));
        // The spoiled bytes are read before the store opens the file, so the copy it keeps can be
        // compared byte for byte.
        const QByteArray spoiledBytes = spoiled.readAll();
        spoiled.close();

        QueueStore store(databasePath());
        // open returns a message here instead of the empty string it gives on success, yet the
        // store must still end up open on a fresh database.
        const QString message = store.open();
        EXPECT_TRUE(message.contains(c.messagePart)) << message.toStdString();
        ASSERT_TRUE(store.isOpen());
        const QStringList aside = asideCopies();
        ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
        EXPECT_TRUE(message.contains(aside.front())) << "the message names the copy kept";
        QFile kept(m_dir.filePath(QStringLiteral("data/") + aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), spoiledBytes);

        EXPECT_TRUE(store.loadTasks().empty()) << "a fresh queue";
        // The fresh queue takes new songs at once, and the first name is free because the old
        // tasks went with the copy.
        EXPECT_EQ(store.addSongs({song(QStringLiteral("新"))}, folder()).front().fileName, QStringLiteral("新.m4a"));
        EXPECT_EQ(store.loadTasks().size(), 1u);
    }
}

}  // namespace
}  // namespace tb::downloads::queue
