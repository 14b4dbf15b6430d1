#include "runtime_hooks.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "event_wait.h"
#include "local_text.h"
#include "message_box.h"
#include "platform/runtime.h"

namespace tb::platform::qt {

void presentFatalError(const std::string& text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), fromLocal(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void installRuntimeHooks()
{
    setFatalErrorPresenter(&presentFatalError);
    setMessageBoxHandler(&qt::showMessageBox);
    setEventPump([] { QCoreApplication::processEvents(); });
    installEventWaiter();
    // Threads still asking when the loop has ended must not wait for a box nobody can answer.
    setCrossThreadBoxesStopped(false);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { setCrossThreadBoxesStopped(true); });
}

}  // namespace tb::platform::qt
