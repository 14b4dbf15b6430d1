#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "local_text.h"

namespace tb::platform::qt {
namespace {

std::atomic<bool> stoppedCrossThreadBoxes{false};

enum Answer : int { kOk = 0, kCancel = 1, kAbort = 2, kRetry = 3, kIgnore = 4, kYes = 5, kNo = 6 };

QMessageBox::StandardButtons buttonsFor(int style)
{
    switch (style & 0x0F) {
    case 1: return QMessageBox::Ok | QMessageBox::Cancel;
    case 2: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 3: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 4: return QMessageBox::Yes | QMessageBox::No;
    case 5: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconFor(int style)
{
    switch (style & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int answerFor(int button, int style)
{
    switch (button) {
    case QMessageBox::Ok: return kOk;
    case QMessageBox::Cancel: return kCancel;
    case QMessageBox::Abort: return kAbort;
    case QMessageBox::Retry: return kRetry;
    case QMessageBox::Ignore: return kIgnore;
    case QMessageBox::Yes: return kYes;
    case QMessageBox::No: return kNo;
    default: return cancelAnswer(style);
    }
}

// Built on the window thread only.
std::unique_ptr<QMessageBox> makeBox(const std::string& content, int style, const std::string& caption)
{
    const QString title = caption.empty() ? QStringLiteral("信息：") : fromLocal(caption);
    auto box = std::make_unique<QMessageBox>(iconFor(style), title, fromLocal(content), buttonsFor(style));
    box->setTextFormat(Qt::PlainText);
    return box;
}

bool onWindowThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

int showOnWindowThread(const std::string& content, int style, const std::string& caption)
{
    auto box = makeBox(content, style, caption);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    return answerFor(box->standardButton(box->clickedButton()), style);
}

int showFromOtherThread(const std::string& content, int style, const std::string& caption)
{
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> answered = answer->get_future();
    // The box lives on the window thread and is not modal: the windows go on working while
    // only this thread waits. It deletes itself once answered.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [content, style, caption, answer] {
            QMessageBox* box = makeBox(content, style, caption).release();
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            QObject::connect(box, &QMessageBox::finished, box, [box, style, answer] {
                answer->set_value(answerFor(box->standardButton(box->clickedButton()), style));
            });
            box->show();
        },
        Qt::QueuedConnection);
    using namespace std::chrono_literals;
    while (answered.wait_for(50ms) != std::future_status::ready) {
        if (stoppedCrossThreadBoxes.load())
            return cancelAnswer(style);
    }
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return cancelAnswer(style);  // the box went away unanswered (the application ended)
    }
}

}  // namespace

int cancelAnswer(int style)
{
    switch (style & 0x0F) {
    case 1: case 3: case 5: return kCancel;
    case 2: return kAbort;
    case 4: return kNo;
    default: return kOk;
    }
}

void setCrossThreadBoxesStopped(bool stopped)
{
    stoppedCrossThreadBoxes.store(stopped);
}

bool crossThreadBoxesStopped()
{
    return stoppedCrossThreadBoxes.load();
}

int showMessageBox(const std::string& content, int style, const std::string& caption)
{
    if (!QCoreApplication::instance())
        return cancelAnswer(style);
    if (onWindowThread())
        return showOnWindowThread(content, style, caption);
    if (stoppedCrossThreadBoxes.load())
        return cancelAnswer(style);
    return showFromOtherThread(content, style, caption);
}

}  // namespace tb::platform::qt
