// The user's name template (文件名格式): fields replaced by what the list showed, "/" making
// folders, and whatever the song names hold, every file stays inside the chosen folder and
// never takes the place of a file already there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include "downloads/queue/file_naming.h"
#include "downloads/queue/name_template.h"
#include "downloads/queue/queue_store.h"

namespace tb::downloads::queue {
namespace {

struct TemplateCase {
    const char* nameTemplate;
    TemplateFields fields;
    const char* expectedPath;
};

TEST(NameTemplate, FieldsAndFoldersComeOutAsTheTemplateSays)
{
    const TemplateFields song{"赵一鸣 - 夜空中的星", "音乐小站", "2016-12-05 13:20"};
    const TemplateCase cases[] = {
        {"{歌曲名称}", song, "赵一鸣 - 夜空中的星.m4a"},
        {"  ", song, "赵一鸣 - 夜空中的星.m4a"},  // nothing typed: today's names
        {"{歌手}/{歌名}", song, "赵一鸣/夜空中的星.m4a"},
        {"{用户}/{日期} {歌名}", song, "音乐小站/2016-12-05 夜空中的星.m4a"},
        {"{歌手} - {歌名} [{未知}]", song, "赵一鸣 - 夜空中的星 [{未知}].m4a"},
        {"{歌手}/{歌名", song, "赵一鸣/{歌名.m4a"},
        // No separator: no artist, so no folder for it; a search result has no uploader.
        {"{歌手}/{歌名}", {"小幸运", "", ""}, "小幸运.m4a"},
        {"{用户}/{歌曲名称}", {"小幸运", "", ""}, "小幸运.m4a"},
        // A value never makes a folder, and dots never climb out.
        {"{歌手}/{歌名}", {"AC/DC - Back/Black", "", ""}, "AC_DC/Back_Black.m4a"},
        {"{歌手}/{歌名}", {".. - ..", "", ""}, "未命名歌曲.m4a"},
        {"../{歌名}/../x", song, "夜空中的星/x.m4a"},
        {"/{歌手}//{歌名}", song, "赵一鸣/夜空中的星.m4a"},
        {"{歌手}/", song, "赵一鸣/未命名歌曲.m4a"},
    };
    for (const TemplateCase& c : cases)
        EXPECT_EQ(templatedPath(c.nameTemplate, c.fields, ".m4a"), c.expectedPath)
            << c.nameTemplate << " / " << c.fields.songName;
}

TEST(NameTemplate, AFolderIsCutAtACharacterAndTheSongKeepsItsExtension)
{
    std::string longArtist;
    for (int i = 0; i < 100; ++i)
        longArtist += "歌";  // 300 bytes
    const TemplatedName name = applyNameTemplate("{歌手}/{歌名}", {longArtist + " - " + longArtist, "", ""});
    ASSERT_EQ(name.folders.size(), 1u);
    EXPECT_EQ(name.folders[0], longArtist.substr(0, 78)) << "26 whole characters within 80 bytes";
    const std::string path = templatedPath("{歌手}/{歌名}", {longArtist + " - " + longArtist, "", ""}, ".m4a");
    EXPECT_TRUE(path.ends_with("歌.m4a")) << path;
    EXPECT_LE(path.size() - path.find('/') - 1, 255u) << path;
}

// Names a hostile or careless site could list, queued with a template that makes folders.
TEST(NameTemplate, HostileSongNamesStayInsideTheChosenFolderAndNeverOverwrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath(QStringLiteral("songs"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(chosen + QStringLiteral("/赵一鸣")) && QDir().mkpath(outside));
    // A song already there under the name a queued one would get, and a folder name that is
    // a link leading out of the chosen folder.
    QFile existing(chosen + QStringLiteral("/赵一鸣/夜空中的星.m4a"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly) && existing.write("kept") == 4);
    existing.close();
    ASSERT_TRUE(QFile::link(outside, chosen + QStringLiteral("/歌手链接")));

    const QString longName = QString(150, QChar(0x6B4C)) + QStringLiteral(" - ") + QString(150, QChar(0x66F2));
    const QStringList hostile = {
        QStringLiteral("赵一鸣 - 夜空中的星"),
        QStringLiteral("../x - ../y"),
        QStringLiteral(".. - .."),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("/etc - passwd"),
        QStringLiteral("a/../../b - c/../../d"),
        QStringLiteral("歌手链接 - 穿出去"),
        QStringLiteral("\u202Egnp.exe - \u202Etxt.m4a"),
        QStringLiteral("😀 - 🎵"),
        QStringLiteral("\t\n - \r"),
        longName,
    };
    std::vector<NewSong> songs;
    for (int i = 0; i < hostile.size(); ++i)
        songs.push_back({hostile[i], QStringLiteral("http://127.0.0.1/2016/%1.m4a").arg(i)});
    QueueStore store(dir.filePath(QStringLiteral("data/queue.sqlite")));
    const std::vector<QueueTask> tasks = store.addSongs(songs, chosen, "{歌手}/{歌名}");
    ASSERT_EQ(tasks.size(), songs.size());

    const QString within = QFileInfo(chosen).canonicalFilePath();
    QSet<QString> paths;
    for (const QueueTask& task : tasks) {
        SCOPED_TRACE(task.songName.toStdString());
        ASSERT_FALSE(task.fileName.isEmpty());
        EXPECT_FALSE(task.fileName.contains(QLatin1Char('/')));
        const QString folder = QFileInfo(task.folder).canonicalFilePath();
        EXPECT_TRUE(folder == within || folder.startsWith(within + QLatin1Char('/'))) << folder.toStdString();
        EXPECT_FALSE(QFileInfo::exists(task.filePath())) << "a file already there is never the target";
        EXPECT_FALSE(paths.contains(task.filePath())) << "two songs never share a file";
        paths.insert(task.filePath());
    }
    EXPECT_EQ(tasks[0].filePath(), chosen + QStringLiteral("/赵一鸣/夜空中的星 (2).m4a"));
    EXPECT_EQ(tasks[6].folder, chosen) << "the link is not followed out";
    EXPECT_TRUE(QDir(outside).isEmpty());
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    beside.removeAll(QStringLiteral("data"));  // the queue's database, when it was made there
    EXPECT_EQ(beside, QStringList({QStringLiteral("outside"), QStringLiteral("songs")}));
}

// A name of any length is cut to its limit with a few looks at it, not one per character: the
// limit's test (the engine's path, the file system) runs a handful of times, whatever the length.
TEST(FileNaming, ALongTitleIsCutWithAFewTriesOfTheLimitWhateverItsLength)
{
    for (const std::size_t titleBytes : {std::size_t{300}, std::size_t{64} << 10, std::size_t{1} << 20}) {
        std::string title = "赵一鸣 - ";
        while (title.size() < titleBytes)
            title += "星";
        SCOPED_TRACE(title.size());
        int tries = 0;
        const NameFits fits = [&](const std::string& name) {
            ++tries;
            return name.size() <= 100;
        };
        int takenTries = 0;
        const std::string name = freeReadableFileName(title, ".m4a", fits, [&](const std::string&) { return ++takenTries < 3; });
        EXPECT_EQ(name.size(), 98u) << name;  // " (3).m4a" and as many 星 as fit in 100 bytes
        EXPECT_TRUE(name.ends_with("星 (3).m4a")) << name;
        EXPECT_LE(tries, 3 * 16) << "three numbers, each a handful of tries";
    }
}

// A link inside the chosen folder, where a template's folder would go, leads nowhere: nothing
// at all is made outside through it, not even an empty folder, and the song goes into the
// chosen folder itself.
TEST(NameTemplate, FoldersAreNeverMadeThroughALinkInsideTheChosenFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath(QStringLiteral("songs"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(chosen) && QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, chosen + QStringLiteral("/赵一鸣")));
    ASSERT_TRUE(QFile::link(outside, chosen + QStringLiteral("/音乐小站")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), chosen + QStringLiteral("/王雨桐")));
    const struct {
        const char* nameTemplate;
        const char* songName;
    } cases[] = {
        {"{歌手}/{歌名}", "赵一鸣 - 夜空中的星"},          // the folder itself is the link
        {"{用户}/{歌手}/{歌名}", "张子墨 - 老街的故事"},   // a folder beneath the link
        {"{歌手}/{日期}/{歌名}", "王雨桐 - 离人歌"},       // a link to nothing
        {"{用户}/{歌手}/{日期}/{歌名}", "赵一鸣 - 星空"},  // two links on the way
    };
    QueueStore store(dir.filePath(QStringLiteral("data/queue.sqlite")));
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        const NewSong song{QString::fromUtf8(c.songName), QStringLiteral("http://127.0.0.1/2016/%1.m4a").arg(++number),
                           SongFacts{QStringLiteral("音乐小站"), QStringLiteral("2016-12-05 13:20"), {}}};
        const std::vector<QueueTask> tasks = store.addSongs({song}, chosen, c.nameTemplate);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].folder, chosen) << tasks[0].folder.toStdString();
        EXPECT_FALSE(tasks[0].fileName.isEmpty());
        EXPECT_TRUE(QDir(outside).isEmpty())
            << QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
    }
}

}  // namespace
}  // namespace tb::downloads::queue
