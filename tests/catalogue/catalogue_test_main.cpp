// The catalogue tests run inside a QApplication on the offscreen platform with the
// program's run-time hooks (event pump, page-fetch wait) installed.

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/qt/runtime_hooks.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tb::platform::qt::installRuntimeHooks();
    return RUN_ALL_TESTS();
}
