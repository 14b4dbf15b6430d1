// Entry of every window test executable, built in three set-ups (tests/support/CMakeLists.txt):
//  - window tests (shell, catalogue, the download window): the program's run-time hooks (the
//    real message box, the event pump and the wait for a page fetch);
//  - widget tests (the player): the shared program state, without the run-time hooks;
//  - journeys: the program's own application set-up (the toolkit's Chinese translation, the
//    run-time hooks with the real message box, the shared state) on the X server that
//    tests/support/with-xvfb.sh starts.
// All run in a private home folder, on the offscreen platform unless the caller chose one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTranslator>

#include "platform/qt/runtime_hooks.h"
#include "shell/program.h"
#include "shell/shared_state.h"
#include "support/private_home.h"

namespace {

constexpr bool kRuntimeHooks = TB_TEST_RUNTIME_HOOKS;
constexpr bool kSharedState = TB_TEST_SHARED_STATE;
constexpr bool kProgramSetUp = TB_TEST_PROGRAM_SET_UP;

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;  // the windows keep a queue and settings there
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser's sandbox cannot start as root (CI runs as root).
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (kProgramSetUp)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QTranslator translator;
    if (kProgramSetUp)
        tb::shell::loadToolkitTranslation(application, translator);
    if (kRuntimeHooks)
        tb::platform::qt::installRuntimeHooks();
    if (kSharedState)
        tb::shell::globalInitialiser();
    const int result = RUN_ALL_TESTS();
    if (kSharedState)
        tb::shell::exitCallback();
    return result;
}
