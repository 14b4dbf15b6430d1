#include "platform/qt/runtime_hooks.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

#include "platform/qt/event_wait.h"
#include "platform/qt/local_text.h"
#include "platform/qt/message_box.h"
#include "platform/runtime.h"

namespace tb::platform::qt {

namespace {

void showFatalBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), fromLocal(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void presentFatalError(const std::string& text)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application && QThread::currentThread() == application->thread()) {
        showFatalBox(text);
    } else if (application && !crossThreadBoxesStopped()) {
        // Boxes belong to the window thread; this thread waits there until it is closed.
        QMetaObject::invokeMethod(
            application, [&text] { showFatalBox(text); }, Qt::BlockingQueuedConnection);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);  // no window system to show it
    }
}

void installRuntimeHooks()
{
    setFatalErrorPresenter(&presentFatalError);
    setMessageBoxHandler(&qt::showMessageBox);
    setEventPump([] { QCoreApplication::processEvents(); });
    installEventWaiter();
    // Threads still asking when the loop has ended must not wait for a box nobody can answer.
    setCrossThreadBoxesStopped(false);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { setCrossThreadBoxesStopped(true); });
}

}  // namespace tb::platform::qt
