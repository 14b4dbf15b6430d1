#include "program.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "cache_folder.h"
#include "platform/qt/runtime_hooks.h"
#include "platform/runtime.h"
#include "memory_exhaustion.h"
#include "program_options.h"
#include "shared_state.h"
#include "skin.h"
#include "text/charset.h"

// At global scope, as the resource registration function it names is.
static QIcon carriedProgramIcon()
{
    // The icon lives in this static library; make sure its registration is linked in.
    Q_INIT_RESOURCE(program_icon);
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/shell/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace tb::shell {
namespace {

std::vector<std::function<void()>>& exitCallbacks()
{
    static std::vector<std::function<void()>> callbacks;
    return callbacks;
}

void runExitCallbacks()
{
    // Taken out first, so each runs once even if one of them registers another.
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(exitCallbacks());
    for (auto& callback : callbacks)
        callback();
}

// Settings that must be in place before the QApplication exists.
void prepareWindowSystem()
{
    // The browser view's sandbox cannot start for root; ordinary users keep it.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Every window shows the program's own icon, and the desktop matches the windows to the
// desktop entry of the same name.
void identifyProgram()
{
    QApplication::setWindowIcon(carriedProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(TUNEBASKET_APP_ID));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNEBASKET_VERSION));
}

// A folder that cannot be entered ends the program with the run-time error box rather
// than letting the skin files fall into the home folder.
void enterCacheFolder()
{
    const std::string folder = cacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    const std::string reason = enterFolder(folder);
    if (!reason.empty())
        platform::fatalRuntimeError(std::nullopt, text::utf8ToLocal("无法进入缓存文件夹“" + folder + "”：" + reason));
}

}  // namespace

void loadToolkitTranslation(QApplication& application, QTranslator& translator)
{
    if (translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&translator);
}

void registerExitCallback(std::function<void()> callback)
{
    exitCallbacks().push_back(std::move(callback));
}

int runProgram(int& argc, char** argv, const MainWindowFactory& createMainWindow)
{
    // Answered before anything starts: these need no display and write no file.
    const ProgramOptions options = readProgramOptions(argc, argv);
    if (options.showHelp || options.showVersion) {
        std::fputs((options.showHelp ? helpText() : versionText()).c_str(), stdout);
        return 0;
    }
    prepareWindowSystem();
    QApplication application(argc, argv);
    QTranslator translator;
    loadToolkitTranslation(application, translator);
    platform::qt::installRuntimeHooks();
    setStopOnMemoryExhaustion(true);
    identifyProgram();
    if (options.useCacheFolder)
        enterCacheFolder();

    globalInitialiser();
    registerExitCallback(&exitCallback);

    std::unique_ptr<QWidget> mainWindow = createMainWindow(&applySkin);
    if (!mainWindow)
        platform::fatalRuntimeError(std::nullopt, text::utf8ToLocal("载入启动窗口失败"));
    mainWindow->show();
    // Ends when the last window closes (the application's default quit-on-last-window).
    QApplication::exec();

    mainWindow.reset();
    runExitCallbacks();
    return 0;
}

}  // namespace tb::shell
