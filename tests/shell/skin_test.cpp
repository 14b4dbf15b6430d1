/*
 * Checks the skin step: which files the program carries, how it writes them, attaches the skin and
 * binds the engine, and how it reads the current directory. Each test runs inside its own fresh
 * temporary directory, because `applySkin` writes into whatever directory is current. The engine
 * tests go through `bindVerifiedSkinEngine`, which is handed both a path and the bytes the file
 * there must hold.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/skin.h"

namespace tb::shell {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// fails and the iterator starts at its end.
std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A new file under the name (the old one may be the engine this process has mapped, and
// must not be truncated under it).
void plant(const fs::path& path, const std::string& contents)
{
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << contents;
}

// Each test runs with a fresh, empty current directory.
class InTemporaryDirectory : public ::testing::Test {
protected:
    // Changes into the temporary directory and keeps the old one, so that TearDown can go back
    // before the `QTemporaryDir` member is destroyed and removes it.
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        m_previous = fs::current_path();
        fs::current_path(here());
    }
    void TearDown() override { fs::current_path(m_previous); }
    fs::path here() const { return fs::path(m_directory.path().toStdString()); }

private:
    QTemporaryDir m_directory;
    fs::path m_previous;
};

using SkinStep = InTemporaryDirectory;

TEST_F(SkinStep, CarriesAnEngineLibraryAndASkinFile)
{
    // The engine must begin with the ELF magic bytes, so it is a loadable library for this
    // platform.
    EXPECT_EQ(carriedSkinEngine().substr(0, 4),
              "\x7f"
              "ELF");
    EXPECT_EQ(carriedSkinFile().substr(0, 4), ".SHE");
    EXPECT_NE(carriedSkinFile().find("QPushButton"), std::string::npos);
}

TEST_F(SkinStep, WritesBothFilesIntoTheCurrentDirectoryReplacingEarlierOnesAndAttachesTheSkin)
{
    // Two rounds, so applying the skin a second time also replaces files and attaches again.
    for (int start = 0; start < 2; ++start) {
        plant(here() / "jedata.dll", "stale engine");
        plant(here() / "1.she", ".SHE stale skin");
        // Clearing the style sheet first means the check on it below proves that this round
        // attached the skin.
        qApp->setStyleSheet(QString());

        applySkin();

        EXPECT_EQ(contentsOf(here() / "jedata.dll"), carriedSkinEngine());
        EXPECT_EQ(contentsOf(here() / "1.she"), carriedSkinFile());
        EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QPushButton"))) << "start " << start;
        // Nothing but the two files is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(here()), fs::directory_iterator()), 2);
    }
    qApp->setStyleSheet(QString());
}

TEST_F(SkinStep, AForeignEngineFileIsNeverLoaded)
{
    const fs::path planted = here() / "jedata.dll";
    // The planted library's bytes differ from the carried engine. Clearing the variable lets the
    // check below tell whether any code of the library ran when it was loaded.
    fs::copy_file(PLANTED_SKIN_ENGINE, planted);
    ::unsetenv("TUNEBASKET_PLANTED_ENGINE_LOADED");

    EXPECT_EQ(bindVerifiedSkinEngine(planted.string(), carriedSkinEngine()), nullptr);
    EXPECT_EQ(std::getenv("TUNEBASKET_PLANTED_ENGINE_LOADED"), nullptr);

    // The same file is loadable: only the byte check kept it out.
    SkinAttachFunction attach = bindVerifiedSkinEngine(planted.string(), contentsOf(planted));
    ASSERT_NE(attach, nullptr);
    EXPECT_NE(std::getenv("TUNEBASKET_PLANTED_ENGINE_LOADED"), nullptr);
    // The planted library's function answers 42 with empty arguments, which shows the returned
    // pointer really is its code.
    EXPECT_EQ(attach("", ""), 42);
}

TEST_F(SkinStep, MissingOrTruncatedEngineFilesAreNotBound)
{
    // No file at the path, then only the first 1000 bytes of the engine, then an empty path: each
    // is refused.
    EXPECT_EQ(bindVerifiedSkinEngine((here() / "jedata.dll").string(), carriedSkinEngine()), nullptr);
    plant(here() / "jedata.dll", carriedSkinEngine().substr(0, 1000));
    EXPECT_EQ(bindVerifiedSkinEngine((here() / "jedata.dll").string(), carriedSkinEngine()), nullptr);
    EXPECT_EQ(bindVerifiedSkinEngine("", carriedSkinEngine()), nullptr);
}

using WriteFile = InTemporaryDirectory;

TEST_F(WriteFile, WritesThePartsInOrderAndFailsWithoutAPathOrFolder)
{
    const std::string path = (here() / "out.bin").string();
    // Parts are joined in order, and an empty part adds nothing. The string_view's explicit length
    // 3 keeps the embedded NUL, so the file holds the 5 bytes "abc\0d".
    EXPECT_TRUE(writeFile(path, {"ab", "", std::string_view("c\0d", 3)}));
    EXPECT_EQ(contentsOf(path), std::string("abc\0d", 5));
    // An empty list still succeeds and leaves an empty file.
    EXPECT_TRUE(writeFile(path, {}));
    EXPECT_EQ(contentsOf(path), "");

    EXPECT_FALSE(writeFile("", {"x"}));
    // The folder is not created, so the write fails.
    EXPECT_FALSE(writeFile((here() / "no-such-folder" / "out.bin").string(), {"x"}));
}

// A second copy of the program rewrites the engine while the first has it mapped: the first
// copy's mapping must keep its bytes (truncating the file in place would crash it).
TEST_F(WriteFile, ReplacingAFileLeavesAnExistingMappingIntact)
{
    const std::string path = (here() / "jedata.dll").string();
    // 8192 bytes, two pages where pages are 4 KiB. Closing the descriptor afterwards does not end
    // the mapping.
    const std::string first(8192, 'A');
    ASSERT_TRUE(writeFile(path, {first}));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, first.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);

    ASSERT_TRUE(writeFile(path, {"B"}));

    // Had the file been truncated in place, reading the mapping beyond the new 1-byte end would
    // raise SIGBUS instead of returning the old bytes.
    EXPECT_EQ(std::string(static_cast<const char*>(mapped), first.size()), first);
    EXPECT_EQ(contentsOf(path), "B");
    ::munmap(mapped, first.size());
}

using CurrentDirectory = InTemporaryDirectory;

TEST_F(CurrentDirectory, IsTheWorkingDirectoryOrEmptyWhenUnreadableOrLongerThan259Bytes)
{
    EXPECT_EQ(currentDirectory(), fs::current_path().string());

    fs::path deep = here();
    // Adds 41 bytes per round: a slash and 40 characters. For example, a 19-byte temporary path
    // grows to 60, 101, 142, 183, 224 and then 265 bytes, and the loop stops there.
    while (deep.string().size() <= 259)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    fs::current_path(deep);
    EXPECT_EQ(currentDirectory(), "");

    fs::current_path(here());
    fs::create_directory(here() / "gone");
    // The directory is removed while it is current, so reading the working directory fails from
    // then on. TearDown goes back to the saved path all the same.
    fs::current_path(here() / "gone");
    fs::remove(here() / "gone");
    EXPECT_EQ(currentDirectory(), "");
}

}  // namespace
}  // namespace tb::shell
