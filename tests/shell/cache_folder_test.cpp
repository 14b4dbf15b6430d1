/*
 * Tests cacheFolder, which picks the cache folder from the XDG_CACHE_HOME and HOME values, and
 * enterFolder, which makes that folder and moves into it, answering an empty string on success and
 * a reason otherwise. The EnterFolder fixture gives each test a fresh temporary directory and puts
 * the working directory back afterwards.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "shell/cache_folder.h"

namespace tb::shell {
namespace {

namespace fs = std::filesystem;

TEST(CacheFolder, IsTunebasketInTheCacheFolderTheEnvironmentNames)
{
    struct Case {
        const char* xdgCacheHome;
        const char* home;
        std::string expected;
    };
    // An absolute XDG_CACHE_HOME wins and gets "tunebasket" appended. An unset, empty or relative
    // one falls back to HOME plus "/.cache/tunebasket". When neither value is absolute, as with
    // {"cache", "home"}, the answer is "" for no folder known.
    const Case cases[] = {
        {"/var/cache/user", "/home/user", "/var/cache/user/tunebasket"},
        {nullptr, "/home/user", "/home/user/.cache/tunebasket"},
        {"", "/home/user", "/home/user/.cache/tunebasket"},
        {"cache", "/home/user", "/home/user/.cache/tunebasket"},  // relative: ignored
        {"/var/cache/user", nullptr, "/var/cache/user/tunebasket"},
        {nullptr, nullptr, ""},
        {"cache", "home", ""},
    };
    for (const Case& c : cases) {
        // Null pointers cannot be streamed, so unset values are labelled "(unset)" in the trace.
        SCOPED_TRACE(std::string(c.xdgCacheHome ? c.xdgCacheHome : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(cacheFolder(c.xdgCacheHome, c.home), c.expected);
    }
}

// Each test starts in a fresh temporary directory and returns to where it was.
class EnterFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        // enterFolder changes the working directory for the whole process. Without restoring it in
        // TearDown, later tests would run inside a directory that QTemporaryDir removes when the
        // fixture is destroyed.
        m_previous = fs::current_path();
    }
    void TearDown() override { fs::current_path(m_previous); }
    fs::path root() const { return fs::path(m_directory.path().toStdString()); }
    const fs::path& previous() const { return m_previous; }

private:
    QTemporaryDir m_directory;
    fs::path m_previous;
};

TEST_F(EnterFolder, MakesMissingFoldersPrivateToTheUserAndMovesIntoThem)
{
    const fs::path folder = root() / "home" / ".cache" / "tunebasket";
    ASSERT_EQ(enterFolder(folder.string()), "");
    EXPECT_EQ(fs::current_path(), folder);
    // Every folder made on the way, not only the last, must end up with permissions 0700
    // (owner_all).
    for (const fs::path& made : {root() / "home", root() / "home" / ".cache", folder})
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;

    // An existing folder is entered as it is, its files kept.
    std::ofstream(folder / "1.she") << "kept";
    // Moving back out makes the second call really enter the folder rather than find itself
    // already there.
    fs::current_path(previous());
    ASSERT_EQ(enterFolder(folder.string()), "");
    EXPECT_EQ(fs::current_path(), folder);
    EXPECT_TRUE(fs::exists(folder / "1.she"));
}

TEST_F(EnterFolder, FailsWithAReasonAndStaysWhereItWasWhenTheFolderCannotBeMade)
{
    // A regular file where a folder is needed makes creation fail, both for the folder itself and
    // for a folder below it.
    std::ofstream(root() / "file") << "not a folder";
    const std::string folders[] = {
        (root() / "file").string(),                 // a file in the folder's place
        (root() / "file" / "tunebasket").string(),  // a file in place of the folder above it
        "",                                         // no cache folder known
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        EXPECT_NE(enterFolder(folder), "");
        // A failing call must leave the working directory unchanged.
        EXPECT_EQ(fs::current_path(), previous());
    }
}

}  // namespace
}  // namespace tb::shell
