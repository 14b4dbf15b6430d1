// Songs queued from the main window arrive as music: the fixture site lists songs with the
// names the generated catalogue never has and serves a real M4A for each, the user queues them
// through the window system, and the tags in the files are read back by another program's
// reader (mutagen, tests/downloads/tagging/read_tags.py), not by our own code.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <map>

#include "catalogue/main_window.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_window.h"
#include "queue_test_support.h"
#include "support/fixture_site.h"
#include "support/tag_reader.h"

namespace tb::downloads::queue {
namespace {

using test_support::clickThroughWindow;
using test_support::readTags;

constexpr int kDownloadWaitMs = 60000;

// 30 characters of three UTF-8 bytes: a 300-byte name with the singer and separator.
const std::string kLongTitle = [] {
    std::string title;
    for (int i = 0; i < 6; ++i)
        title += "很长的歌名";
    return title;
}();

struct SongRow {
    std::string title;  // as the list shows it
    std::string user;
    std::string date;
    std::string expectedTitle;
    std::string expectedArtist;
    std::string expectedYear;
};

const std::vector<SongRow> kSongs = {
    {"赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20", "夜空中的星", "赵一鸣", "2016"},
    {"小幸运", "听歌的猫", "2015-03-08 09:00", "小幸运", "", "2015"},
    {"Lily Chen - Love Song - Live", "MusicFan88", "2016-01-02 00:00", "Love Song - Live", "Lily Chen", "2016"},
    {"周可欣－温柔的勇气", "清风徐来", "2014-07-01 12:00", "温柔的勇气", "周可欣", "2014"},
    {"Kevin Wang — Summer Rain", "老唱片", "2013-11-11 11:11", "Summer Rain", "Kevin Wang", "2013"},
    {"a-b", "k歌之王", "2012-02-02 02:02", "a-b", "", "2012"},
    {"王雨桐 - " + kLongTitle + kLongTitle, "夜雨听风", "2011-05-05 05:05", kLongTitle + kLongTitle, "王雨桐", "2011"},
};

// The fixture site's `audio` fault for a sample as it is.
std::string sampleAudio(const std::string& format) { return R"({"format": ")" + format + R"("})"; }

std::string listedSongsFaults(const std::string& audioFault)
{
    std::string songs;
    for (const SongRow& song : kSongs)
        songs += std::string(songs.empty() ? "" : ",") + R"({"title": ")" + song.title + R"(", "user": ")" + song.user
                 + R"(", "date": ")" + song.date + R"("})";
    std::string audio = audioFault;
    audio.insert(audio.rfind('}'), R"(, "path": "/2016/")");
    return R"({"hostile": {"page": "listed_songs", "path": "/up/", "songs": [)" + songs + R"(]}, "audio": )" + audio + "}";
}

class QueueTagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_site.started());
        ::setenv("TUNEBASKET_CATALOGUE_HOST", m_site.hostPort().c_str(), 1);
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
    }

    void TearDown() override { QFile::remove(settingsFile()); }

    static QString folder() { return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Tunebasket"; }
    static QString settingsFile()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tunebasket/tunebasket.ini";
    }

    // The main window as the program opens it, with the listed songs fetched by 获取; every
    // song file is what audioFault serves.
    void openAndFetch(const std::string& audioFault)
    {
        ASSERT_TRUE(m_site.setFaults(listedSongsFaults(audioFault)));
        m_window = std::make_unique<catalogue::MainWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->downloadQueue()->loaded(); }, 10000));
        clickThroughWindow(m_window->findChild<QPushButton*>(QStringLiteral("按钮2")));  // 获取
        ASSERT_TRUE(QTest::qWaitFor([&] { return list()->topLevelItemCount() == static_cast<int>(kSongs.size()); }, 20000))
            << list()->topLevelItemCount();
    }

    QTreeWidget* list() const { return m_window->songList(); }
    DownloadQueue& queue() const { return *m_window->downloadQueue(); }

    // Ctrl-clicks the rows (the first one plainly), then "加入下载队列" from the last row's menu.
    void queueRows(int count)
    {
        for (int row = 0; row < count; ++row)
            clickThroughWindow(list()->viewport(), Qt::LeftButton, row == 0 ? Qt::NoModifier : Qt::ControlModifier,
                               list()->visualItemRect(list()->topLevelItem(row)).center());
        test_support::chooseFromContextMenu(list(), count - 1, QStringLiteral("加入下载队列"));
    }

    bool allEnded(int count) const
    {
        int ended = 0;
        for (const QueueTask& task : queue().model()->tasks())
            ended += task.state == TaskState::Done || task.state == TaskState::Failed ? 1 : 0;
        return ended == count;
    }

    QString stateText(int row) const { return queue().model()->index(row, QueueModel::kStateColumn).data().toString(); }

    test_support::FixtureSite m_site;
    std::unique_ptr<catalogue::MainWindow> m_window;
};

TEST_F(QueueTagsTest, QueuedSongsArriveWithTheirTitleArtistYearPageAndUploader)
{
    openAndFetch(sampleAudio("m4a"));
    const int count = static_cast<int>(kSongs.size());
    queueRows(count);
    ASSERT_TRUE(QTest::qWaitFor([&] { return allEnded(count); }, kDownloadWaitMs));

    QStringList paths;
    for (int row = 0; row < count; ++row) {
        const QueueTask& task = queue().model()->tasks()[static_cast<std::size_t>(row)];
        EXPECT_EQ(stateText(row), QStringLiteral("已完成")) << row;
        paths << task.filePath();
    }
    const auto files = readTags(paths);
    ASSERT_EQ(files.size(), kSongs.size());
    const std::string host = "http://" + m_site.hostPort();
    for (std::size_t i = 0; i < kSongs.size(); ++i) {
        const SongRow& song = kSongs[i];
        const auto& tags = files[i];
        SCOPED_TRACE(song.title);
        EXPECT_EQ(tags.at("format"), "MP4");
        EXPECT_EQ(tags.at("title"), song.expectedTitle);
        EXPECT_EQ(tags.at("artist"), song.expectedArtist);
        EXPECT_EQ(tags.at("date"), song.expectedYear);
        EXPECT_EQ(tags.at("uploader"), song.user);
        // The newest uploads link each song's page by its key, counting down from 172787.
        EXPECT_EQ(tags.at("comment"), host + "/up/" + std::to_string(172787 - i));
    }
    // The audio is the site's, untouched: every file carries the same stream as the sample.
    const auto sample = readTags({QStringLiteral(AUDIO_SAMPLES "/song.m4a")});
    ASSERT_EQ(sample.size(), 1u);
    for (const auto& tags : files)
        EXPECT_EQ(tags.at("audio"), sample[0].at("audio"));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), kSongs.size()) << "no partial file or record is left";
}

// 写入歌曲信息 turned off in the queue window: the song is kept exactly as the server sent it;
// a format without tags we write is said in the state, and its bytes stay as they came too.
TEST_F(QueueTagsTest, WithTagsTurnedOffOrAnUnknownFormatTheFileStaysAsServed)
{
    for (const char* format : {"m4a", "bin"}) {
        SCOPED_TRACE(format);
        const bool unknown = std::string(format) == "bin";
        QFile::remove(settingsFile());
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
        openAndFetch(sampleAudio(format));
        queue().showWindow();
        QCheckBox* tagsBox = queue().window()->findChild<QCheckBox*>(QStringLiteral("写入歌曲信息"));
        ASSERT_NE(tagsBox, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(queue().window()));
        EXPECT_TRUE(tagsBox->isChecked()) << "on by default";
        if (!unknown) {
            clickThroughWindow(tagsBox);
            ASSERT_FALSE(tagsBox->isChecked());
        }
        queueRows(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allEnded(1); }, kDownloadWaitMs));
        EXPECT_EQ(stateText(0), unknown ? QStringLiteral("已完成（未写入歌曲信息）") : QStringLiteral("已完成"));

        QFile served(QStringLiteral(AUDIO_SAMPLES "/song.") + format);
        QFile arrived(queue().model()->tasks()[0].filePath());
        ASSERT_TRUE(served.open(QIODevice::ReadOnly) && arrived.open(QIODevice::ReadOnly));
        EXPECT_TRUE(arrived.readAll() == served.readAll()) << "byte for byte as served";
        m_window.reset();
    }
}

// A sample with bytes written over it at one offset, as the fixture site's `audio` fault
// serves it and as the test expects it back.
struct CraftedSong {
    std::string what;
    std::string format;
    std::size_t at = 0;
    std::string bytes;

    std::string fault() const
    {
        QByteArray hex = QByteArray::fromStdString(bytes).toHex();
        return R"({"format": ")" + format + R"(", "patch": [[)" + std::to_string(at) + R"(, ")" + hex.toStdString() + R"("]]})";
    }

    QByteArray served() const
    {
        QFile sample(QStringLiteral(AUDIO_SAMPLES "/song.") + QString::fromStdString(format));
        if (!sample.open(QIODevice::ReadOnly))
            return {};
        QByteArray song = sample.readAll();
        song.replace(static_cast<qsizetype>(at), static_cast<qsizetype>(bytes.size()), QByteArray::fromStdString(bytes));
        return song;
    }
};

// A song whose sizes lie (players play it; a tag written over the lie would cut the audio)
// arrives byte for byte as served, and its state says that it has no tags.
TEST_F(QueueTagsTest, ASongWhoseSizesLieArrivesAsServedWithoutTags)
{
    const auto littleEndian = [](std::uint32_t value) {
        std::string bytes;
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    const std::vector<CraftedSong> songs = {
        // 16502 bytes in the sample; the tag claims 17502 (synchsafe 0x00 0x01 0x08 0x5E).
        {"an ID3v2 size past the end", "mp3", 6, std::string("\x00\x01\x08\x5e", 4)},
        {"a data chunk larger than the file", "wav", 40, littleEndian(0x7d00 + 1000)},
    };
    for (const CraftedSong& song : songs) {
        SCOPED_TRACE(song.what);
        QFile::remove(settingsFile());
        queueFromSiteAfresh(m_site);
        QDir(folder()).removeRecursively();
        openAndFetch(song.fault());
        queueRows(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allEnded(1); }, kDownloadWaitMs));
        EXPECT_EQ(stateText(0), QStringLiteral("已完成（未写入歌曲信息）"));
        QFile arrived(queue().model()->tasks()[0].filePath());
        ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
        const QByteArray bytes = arrived.readAll();
        EXPECT_EQ(bytes.size(), song.served().size());
        EXPECT_TRUE(bytes == song.served()) << "byte for byte as served";
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no copy, partial file or record is left";
        m_window.reset();
    }
}

}  // namespace
}  // namespace tb::downloads::queue
