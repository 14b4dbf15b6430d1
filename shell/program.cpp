#include "program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/qt/runtime_hooks.h"
#include "platform/runtime.h"
#include "memory_exhaustion.h"
#include "shared_state.h"
#include "skin.h"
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
    prepareWindowSystem();
    QApplication application(argc, argv);
    QTranslator translator;
    loadToolkitTranslation(application, translator);
    platform::qt::installRuntimeHooks();
    setStopOnMemoryExhaustion(true);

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
