// Entry of the shell and catalogue test executables: a QApplication on the offscreen
// platform (unless the caller chose one) with the program's run-time hooks installed (the
// message box, the event pump and the wait for a page fetch), in a private home folder.

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/runtime_hooks.h"
#include "support/private_home.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tb::test_support::PrivateHome home;  // the main window keeps a queue and settings there
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tb::platform::qt::installRuntimeHooks();
    return RUN_ALL_TESTS();
}
