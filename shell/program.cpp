#include "shell/program.h"

#include <unistd.h>
#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/qt/icons.h"
#include "platform/qt/runtime_hooks.h"
#include "platform/runtime.h"
#include "shell/cache_folder.h"
#include "shell/host_connections.h"
#include "shell/memory_exhaustion.h"
#include "shell/program_options.h"
#include "shell/shared_state.h"
#include "shell/single_instance.h"
#include "shell/skin.h"
#include "text/charset.h"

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
    QApplication::setWindowIcon(platform::qt::appIcon());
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

// A later start hands over to the running program, which shows its window as it was before
// it was minimised and brings it to the front; a dialog the user has to answer comes first.
void bringForward(QWidget& mainWindow)
{
    mainWindow.setWindowState(mainWindow.windowState() & ~Qt::WindowMinimized);
    mainWindow.show();
    mainWindow.raise();
    mainWindow.activateWindow();
    if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog != &mainWindow) {
        dialog->raise();
        dialog->activateWindow();
    }
}

// The user asked for the program and gets nothing but this: at least say why.
void tellRunningCopyDoesNotAnswer()
{
    const QString text = QStringLiteral(
        "Tunebasket 已经在运行，但没有响应……\n"
        "请稍候再试；若它一直没有响应，请先结束它，再重新启动。");
    std::fprintf(stderr, "tunebasket: %s\n", qPrintable(text));
    QMessageBox::warning(nullptr, QStringLiteral("Tunebasket"), text);
}

}  // namespace

void loadToolkitTranslation(QApplication& application, QTranslator& translator)
{
    if (translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&translator);
}

void registerExitCallback(std::function<void()> callback) { exitCallbacks().push_back(std::move(callback)); }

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
    // One program per user, keyed to the folder that holds the download queue: two copies
    // would each take the other's downloads for failed ones.
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance.claim(QCoreApplication::arguments())) {
    case SingleInstance::Start::HandedOver: return 0;
    case SingleInstance::Start::Unanswered: tellRunningCopyDoesNotAnswer(); return 1;
    case SingleInstance::Start::First: break;
    }
    if (options.useCacheFolder)
        enterCacheFolder();

    // Before anything can start a download: the queue and the download window share it.
    applyHostConnectionsSetting();
    globalInitialiser();
    registerExitCallback(&exitCallback);

    std::unique_ptr<QWidget> mainWindow = createMainWindow(&applySkin);
    if (!mainWindow)
        platform::fatalRuntimeError(std::nullopt, text::utf8ToLocal("载入启动窗口失败"));
    QObject::connect(&instance, &SingleInstance::startedAgain, mainWindow.get(),
                     [window = mainWindow.get()] { bringForward(*window); });
    mainWindow->show();
    // Ends when the last window closes (the application's default quit-on-last-window).
    QApplication::exec();

    // Nobody would answer a later start any more; it waits for the lock, released only once
    // the queue has let go of its database.
    instance.stopListening();
    mainWindow.reset();
    runExitCallbacks();
    return 0;
}

}  // namespace tb::shell
