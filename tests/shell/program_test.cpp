#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shell/program_options.h"
#include "shell/skin.h"
#include "text/charset.h"

namespace tb::shell {
namespace {

struct ChildRun {
    int exitCode = -1000;
    std::string out;
    std::string err;
};

// Runs the test program through sh, so that the command can first arrange its directory.
ChildRun runChild(const QString& shellCommand, const QStringList& arguments)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), shellCommand, QStringLiteral("sh"), QStringLiteral(SHELL_PROGRAM_CHILD)} + arguments);
    if (!child.waitForFinished(30000))
        child.kill();
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1000, child.readAllStandardOutput().toStdString(),
            child.readAllStandardError().toStdString()};
}

std::size_t occurrences(const std::string& text, const std::string& sought)
{
    std::size_t count = 0;
    for (auto at = text.find(sought); at != std::string::npos; at = text.find(sought, at + 1))
        ++count;
    return count;
}

// Names of the entries in a directory, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void expectSkinFilesIn(const std::filesystem::path& directory)
{
    EXPECT_EQ(entriesOf(directory), (std::vector<std::string>{"1.she", "jedata.dll"})) << directory;
    EXPECT_EQ(std::filesystem::file_size(directory / "jedata.dll"), carriedSkinEngine().size());
    EXPECT_EQ(std::filesystem::file_size(directory / "1.she"), carriedSkinFile().size());
}

TEST(Program, ANormalEndRunsTheExitCallbacksOnceAfterTheSkinWasAttachedInTheCurrentDirectory)
{
    QTemporaryDir directory;
    const ChildRun run = runChild(QStringLiteral("cd \"$2\" && exec \"$1\" normal"), {directory.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(occurrences(run.out, "skin attached"), 1u);
    EXPECT_EQ(occurrences(run.out, "exit callback ran"), 1u);
    expectSkinFilesIn(directory.path().toStdString());
}

TEST(Program, EveryWindowShowsTheProgramIconAndBelongsToItsDesktopEntry)
{
    QTemporaryDir directory;
    const ChildRun run = runChild(QStringLiteral("cd \"$2\" && exec \"$1\" normal"), {directory.path()});
    EXPECT_NE(run.out.find("window icon drawn at: 16x16 512x512\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("desktop entry " TUNEBASKET_APP_ID "\n"), std::string::npos) << run.out;
}

// "downloads/hostConnections" in the settings file reaches the engine at start; a value that
// is not a whole number from 1 to 64 leaves the default.
TEST(Program, TheCapOnConnectionsToOneServerComesFromTheSettingsFile)
{
    const struct {
        const char* stored;  // nullptr: no such line
        int applied;
    } cases[] = {{"3", 3}, {"64", 64}, {nullptr, 8}, {"0", 8}, {"65", 8}, {"three", 8}, {"2.5", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        QTemporaryDir root;
        std::filesystem::create_directories(root.path().toStdString() + "/config/tunebasket");
        std::ofstream(root.path().toStdString() + "/config/tunebasket/tunebasket.ini")
            << (c.stored ? std::string("[downloads]\nhostConnections=") + c.stored + "\n"
                         : std::string("[queue]\nmaxRunning=3\n"));
        const ChildRun run =
            runChild(QStringLiteral("export XDG_CONFIG_HOME=\"$2/config\" && cd \"$2\" && exec \"$1\" normal"), {root.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("host connections " + std::to_string(c.applied) + "\n"), std::string::npos) << run.out;
    }
}

// The desktop menu starts the program in the home folder with --cache-folder: the skin
// files then go to the user's cache folder and nothing else is written into the home folder.
TEST(Program, StartedWithCacheFolderItWorksInTheUsersCacheFolder)
{
    struct Case {
        const char* name;
        QString environment;
        const char* skinFolder;  // under the temporary root
    };
    const Case cases[] = {
        {"XDG_CACHE_HOME unset", QStringLiteral("unset XDG_CACHE_HOME"), "home/.cache/tunebasket"},
        {"XDG_CACHE_HOME relative", QStringLiteral("export XDG_CACHE_HOME=cache"), "home/.cache/tunebasket"},
        {"XDG_CACHE_HOME set", QStringLiteral("export XDG_CACHE_HOME=\"$2/xdg\""), "xdg/tunebasket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const std::filesystem::path home = root.path().toStdString() + "/home";
        std::filesystem::create_directory(home);
        const ChildRun run =
            runChild(QStringLiteral("export HOME=\"$2/home\" && %1 && cd \"$HOME\" && exec \"$1\" normal --cache-folder")
                         .arg(c.environment),
                     {root.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(occurrences(run.out, "skin attached"), 1u);
        expectSkinFilesIn(root.path().toStdString() + "/" + c.skinFolder);
        for (const std::string& entry : entriesOf(home))
            EXPECT_EQ(entry, ".cache") << "written into the home folder";
    }
}

// --version and --help need no display (the window system would end the process without
// one) and write no skin file. The version comes from the build's project version; the help
// names every option the program takes.
TEST(Program, AnswersVersionAndHelpBeforeAnythingStarts)
{
    struct InfoCase {
        const char* option;
        std::string expected;               // the whole output, when no mentions are listed
        std::vector<std::string> mentions;  // else: texts the help must contain
    };
    const InfoCase cases[] = {
        {"--version", "tunebasket " TUNEBASKET_PROJECT_VERSION "\n", {}},
        {"--help",
         "usage: tunebasket [--cache-folder] [Qt options]\n",
         {"\n  --cache-folder ", "\n  -h, --help ", "\n  --version "}},
    };
    for (const auto& [option, expected, mentions] : cases) {
        SCOPED_TRACE(option);
        QTemporaryDir directory;
        const ChildRun run = runChild(
            QStringLiteral("cd \"$2\" && unset DISPLAY WAYLAND_DISPLAY && QT_QPA_PLATFORM=xcb exec \"$1\" normal \"$3\""),
            {directory.path(), QString::fromLatin1(option)});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (mentions.empty())
            EXPECT_EQ(run.out, expected);
        else
            EXPECT_TRUE(run.out.starts_with(expected)) << run.out;
        for (const std::string& mention : mentions)
            EXPECT_NE(run.out.find(mention), std::string::npos) << mention << " in " << run.out;
        EXPECT_TRUE(entriesOf(directory.path().toStdString()).empty());
    }
}

struct FatalCase {
    const char* name;
    QString shellCommand;
    const char* message;  // UTF-8
};

TEST(Program, AFatalErrorEndsWithExitCodeMinusOneWithoutTheExitCallbacks)
{
    const FatalCase cases[] = {
        // Nowhere to write the engine: the current directory no longer exists.
        {"engine cannot be bound",
         QStringLiteral("mkdir \"$2/gone\" && cd \"$2/gone\" && rmdir \"$2/gone\" && exec \"$1\" normal"),
         "无法找到指定DLL库文件“jedata.dll”中的输出命令“SkinH_AttachEx”"},
        {"start-up window not loaded", QStringLiteral("cd \"$2\" && exec \"$1\" no-window"), "载入启动窗口失败"},
        {"memory exhausted", QStringLiteral("cd \"$2\" && exec \"$1\" out-of-memory"), "分配 1125899906842624 字节内存失败!"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir directory;
        const ChildRun run = runChild(c.shellCommand, {directory.path()});
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_NE(run.err.find(text::utf8ToLocal(std::string("运行时出错!\r\n\r\n错误信息：") + c.message)), std::string::npos);
        EXPECT_EQ(occurrences(run.out, "exit callback ran"), 0u);
    }
}

// The download engine's threads may meet a fatal error too: the box still shows, on the
// window thread, and the process ends once it is closed.
TEST(Program, AFatalErrorOnAnotherThreadShowsTheErrorBoxOnTheWindowThread)
{
    QTemporaryDir directory;
    const ChildRun run = runChild(QStringLiteral("cd \"$2\" && exec \"$1\" thread-fatal"), {directory.path()});
    EXPECT_EQ(run.exitCode, 255) << run.err;
    EXPECT_NE(run.out.find("box 错误: 运行时出错!"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("错误代码：4"), std::string::npos);
    EXPECT_EQ(occurrences(run.out, "exit callback ran"), 0u);
}

}  // namespace
}  // namespace tb::shell
