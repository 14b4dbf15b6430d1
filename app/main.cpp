// Tunebasket: the shell runs the program with the catalogue's main window as its start-up
// window.

#include <QCoreApplication>
#include <memory>

#include "catalogue/main_window.h"
#include "shell/program.h"

int main(int argc, char** argv)
{
    // The download queue's data folder is named after the application, whatever the binary is called.
    QCoreApplication::setApplicationName(QStringLiteral("tunebasket"));
    return tb::shell::runProgram(argc, argv, [](const std::function<void()>& creationHandler) {
        return std::make_unique<tb::catalogue::MainWindow>(creationHandler);
    });
}
