// The main window opened while another program (a python3 child) holds the queue's database
// for ten seconds and then lets go: the user is told the database is busy, the file is never
// set aside, and once it is free the stored songs are there, the waiting ones and those added
// meanwhile download from nginx, and the database hears that they finished, each song once
// under an ordinary id.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>

#include "catalogue/main_window.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_store.h"
#include "engine_test_support.h"
#include "platform/qt/local_text.h"
#include "song_request_path.h"
#include "stored_states.h"
#include "support/database_outside.h"
#include "support/user_input.h"

namespace tb::downloads::queue {
namespace {

using test::NginxServer;

// Another program that takes the database, says so, holds it for `seconds` and lets go.
// "whole": not even a reader gets in; "writes": readers go on (WAL), writers wait.
class TimedLock {
public:
    TimedLock(const QString& path, const char* mode, int seconds)
    {
        static const char* const kScript =
            "import sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)\n"
            "if sys.argv[2] == 'whole':\n"
            "    c.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
            "c.execute('BEGIN EXCLUSIVE')\n"
            "c.execute('SELECT count(*) FROM tasks').fetchall()\n"
            "print('locked', flush=True)\n"
            "time.sleep(float(sys.argv[3]))\n"
            "c.execute('COMMIT'); c.close()\n";
        m_process.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), path,
                                                    QString::fromUtf8(mode), QString::number(seconds)});
        m_locked = m_process.waitForReadyRead(10000) && m_process.readLine().startsWith("locked");
    }
    ~TimedLock() { m_process.waitForFinished(30000); }
    bool locked() const { return m_locked; }
    bool released() const { return m_process.state() == QProcess::NotRunning; }

private:
    QProcess m_process;
    bool m_locked = false;
};

QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
QString databasePath() { return dataFolder() + QStringLiteral("/queue.sqlite"); }
QString musicFolder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/Tunebasket"); }

TEST(QueueBusyDatabase, HeldAtTheStartTheQueueWaitsSaysSoAndGoesOnOnceFree)
{
    NginxServer nginx(NginxServer::Options{false, "rewrite ^/2016/jy/ok1/XII/(.*)$ /$1 break;"});
    ASSERT_TRUE(nginx.started());
    const std::string host = "127.0.0.1:" + std::to_string(nginx.port());
    ::setenv("TUNEBASKET_FILE_HOST", host.c_str(), 1);
    ::setenv("TUNEBASKET_CATALOGUE_HOST", host.c_str(), 1);
    ::setenv("TUNEBASKET_FILE_SUFFIX", kSongFileSuffix, 1);

    for (const char* lock : {"whole", "writes"}) {
        SCOPED_TRACE(lock);
        QDir(dataFolder()).removeRecursively();
        QDir(musicFolder()).removeRecursively();
        // Three waiting songs and a paused one, as an earlier run stored them.
        std::vector<NewSong> songs;
        std::vector<std::string> contents;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("%1 歌曲 %2").arg(QString::fromUtf8(lock)).arg(i);
            songs.push_back({name, QString::fromStdString("http://" + host + songRequestPath(name))});
            contents.push_back(test::randomBytes(300 * 1024));
            nginx.serve(name.toStdString() + kSongFileSuffix, contents.back());
        }
        {
            QueueStore store(databasePath());
            ASSERT_TRUE(store.open().isEmpty());
            std::vector<QueueTask> stored = store.addSongs({songs.begin(), songs.begin() + 4}, musicFolder());
            stored[3].state = TaskState::Paused;
            store.saveTask(stored[3]);
        }

        TimedLock holder(databasePath(), lock, 10);
        ASSERT_TRUE(holder.locked());
        catalogue::MainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QMessageBox* box = test_support::waitForMessageBox(QStringLiteral("下载队列的数据库正被其他程序使用"), 15000);
        ASSERT_NE(box, nullptr) << "the user is told the database is busy";
        EXPECT_FALSE(holder.released()) << "told while it is held";
        const QPointer<QMessageBox> shown = box;
        test_support::clickThroughWindow(box->button(QMessageBox::Ok));
        EXPECT_TRUE(test_support::waitUntilClosed(shown));

        // Two songs the user adds while the database is held.
        DownloadQueue& queue = *window.downloadQueue();
        queue.addSongs({platform::qt::toLocal(songs[4].songName), platform::qt::toLocal(songs[5].songName)});
        EXPECT_FALSE(holder.released()) << "added while it is held";
        const auto finished = [&] {
            const std::vector<TaskState> states = storedStates(databasePath(), 100);
            return states == std::vector{TaskState::Done,   TaskState::Done, TaskState::Done,
                                         TaskState::Paused, TaskState::Done, TaskState::Done};
        };
        EXPECT_TRUE(QTest::qWaitFor(finished, 60000)) << "saved once the database was free";
        EXPECT_TRUE(holder.released());
        ASSERT_EQ(queue.model()->tasks().size(), 6u) << "the stored songs and those added meanwhile, once each";
        EXPECT_EQ(queue.model()->tasks()[3].state, TaskState::Paused);
        EXPECT_TRUE(queue.saveProblem().isEmpty());
        EXPECT_EQ(test_support::valueOutside(databasePath(), QStringLiteral("SELECT count(*) FROM tasks WHERE id > 0")).toInt(),
                  6)
            << "stored under ordinary ids";
        for (int i : {0, 1, 2, 4, 5}) {
            EXPECT_TRUE(
                test::holdsExactly(musicFolder().toStdString() + "/" + songs[i].songName.toStdString() + ".m4a", contents[i]));
            EXPECT_TRUE(loggedGet(nginx.accessLog(), songRequestPath(songs[i].songName))) << songRequestPath(songs[i].songName);
        }
        EXPECT_EQ(QDir(dataFolder()).entryList({QStringLiteral("queue.sqlite.*")}, QDir::Files), QStringList())
            << "nothing set aside";
    }
}

// A damaged database at the start: the user reads that it was set aside and where, the file
// is kept there byte for byte, and the queue starts empty.
TEST(QueueDamagedDatabase, AtTheStartTheUserIsToldItWasSetAsideAndWhere)
{
    QDir(dataFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    const QByteArray damaged = QByteArray("SQLite format 3").append('\0').append(QByteArray(4096, '\x5A'));
    {
        QFile file(databasePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(damaged), damaged.size());
    }

    catalogue::MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMessageBox* box = test_support::waitForMessageBox(QStringLiteral("下载队列的数据库已损坏"), 15000);
    ASSERT_NE(box, nullptr) << "the user is told the database is damaged";
    const QString text = box->text();
    const QPointer<QMessageBox> shown = box;
    test_support::clickThroughWindow(box->button(QMessageBox::Ok));
    EXPECT_TRUE(test_support::waitUntilClosed(shown));

    const QStringList aside = QDir(dataFolder()).entryList({QStringLiteral("queue.sqlite.*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_TRUE(text.contains(aside.front())) << text.toStdString();
    QFile kept(dataFolder() + "/" + aside.front());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(window.downloadQueue()->model()->tasks().empty());
}

}  // namespace
}  // namespace tb::downloads::queue
