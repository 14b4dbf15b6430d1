// The queue's settings as a damaged or hand-edited settings file holds them: a value outside
// its range or of another kind counts as the default, never as the nearest bound or as "yes".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <optional>
#include <string>

#include "downloads/queue/queue_settings.h"
#include "platform/qt/user_settings.h"
#include "support/private_home.h"

namespace tb::downloads::queue {
namespace {

std::optional<test_support::PrivateHome> s_home;

// The settings file holding exactly these lines (INI text, as a user's editor leaves it).
void writeSettingsFile(const std::string& lines)
{
    const QString path = platform::qt::userSettings().fileName();
    ASSERT_TRUE(path.startsWith(QString::fromStdString(s_home->path()))) << "not the private home's: " << path.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Qt reads a settings file again only when its size or time changed: each file is longer
    // than the one before (by more than any value differs), written within the same second.
    static std::size_t written = 0;
    file.write(QByteArray::fromStdString(lines + "[filler]\nfiller=" + std::string(100 * ++written, 'x') + "\n"));
}

class QueueSettingsFile : public ::testing::Test {
protected:
    // Before the first QSettings of the process: Qt fixes the settings folder then.
    static void SetUpTestSuite() { s_home.emplace(); }
    static void TearDownTestSuite() { s_home.reset(); }
};

TEST_F(QueueSettingsFile, TasksAtOnceOutsideOneToTenAreTheDefault)
{
    const struct {
        const char* stored;
        int read;
    } cases[] = {{"4", 4},   {"1", 1},   {"10", 10},         {"0", 3}, {"11", 3},  {"-1", 3},
                 {"2.5", 3}, {"two", 3}, {"99999999999", 3}, {"", 3},  {"1, 2", 3}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(writeSettingsFile(std::string("[queue]\nmaxRunning=") + c.stored + "\n"));
        EXPECT_EQ(maxRunning(), c.read) << c.stored;
    }
}

TEST_F(QueueSettingsFile, ALimitOutsideWhatTheLimitBoxOffersIsNoLimit)
{
    const struct {
        const char* stored;
        qint64 read;
    } cases[] = {
        {"102400", 102400},          {"0", 0},    {"1023998976", kMostDownloadLimit},
        {"1023998977", 0},           {"-1", 0},   {"9223372036854775807", 0},
        {"99999999999999999999", 0}, {"fast", 0},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(writeSettingsFile(std::string("[queue]\ndownloadLimit=") + c.stored + "\n"));
        EXPECT_EQ(downloadLimit(), c.read) << c.stored;
    }
}

TEST_F(QueueSettingsFile, OnlyTrueOrFalseSwitchesAFlag)
{
    const struct {
        const char* stored;        // nullptr: no such line
        std::optional<bool> read;  // nothing: the default
    } cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"false", false}, {"False", false}, {"0", false},
                 {"yes", {}},    {"2", {}},      {"", {}},    {"a, b", {}},     {nullptr, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        ASSERT_NO_FATAL_FAILURE(
            writeSettingsFile(c.stored ? std::string("[queue]\nwriteTags=") + c.stored + "\n" : std::string("[queue]\n")));
        EXPECT_EQ(tagsOnCompletion(), c.read.value_or(true));
        EXPECT_EQ(platform::qt::settingsFlag(platform::qt::userSettings(), QStringLiteral("queue/writeTags"), false),
                  c.read.value_or(false));
    }
}

}  // namespace
}  // namespace tb::downloads::queue
