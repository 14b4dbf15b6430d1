// Entry of the window test executables: a QApplication on the offscreen platform (unless the
// caller chose one, as the Xvfb wrapper does) around the shared program state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "shell/shared_state.h"
#include "support/private_home.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;  // the windows keep a queue and settings there
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser's sandbox cannot start as root (CI runs as root).
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    tb::shell::globalInitialiser();
    const int result = RUN_ALL_TESTS();
    tb::shell::exitCallback();
    return result;
}
