// Entry of the user-journey test executables: the program's own application set-up (the
// toolkit's Chinese translation, the run-time hooks with the real message box, the shared
// state) on the X server that tests/support/with-xvfb.sh starts, in a private home folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTranslator>

#include "platform/qt/runtime_hooks.h"
#include "shell/program.h"
#include "shell/shared_state.h"
#include "support/private_home.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;  // the main window keeps its download queue there
    // The browser's sandbox cannot start as root (CI runs as root).
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QTranslator translator;
    tb::shell::loadToolkitTranslation(application, translator);
    tb::platform::qt::installRuntimeHooks();
    tb::shell::globalInitialiser();
    const int result = RUN_ALL_TESTS();
    tb::shell::exitCallback();
    return result;
}
