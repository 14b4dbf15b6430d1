#include "platform/qt/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "platform/qt/local_text.h"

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

// Built on the window thread only. The box stands above the window the user is working in
// (a modal window when one is open, since only that one takes input), so it is stacked over
// it and is never one that the modal window blocks.
std::unique_ptr<QMessageBox> makeBox(const std::string& content, int style, const std::string& caption)
{
    const QString title = caption.empty() ? QStringLiteral("信息：") : fromLocal(caption);
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    auto box = std::make_unique<QMessageBox>(iconFor(style), title, fromLocal(content), buttonsFor(style), owner);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

bool onWindowThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

int showOnWindowThread(const std::string& content, int style, const std::string& caption)
{
    auto box = makeBox(content, style, caption);
    box->exec();
    return answerFor(box->standardButton(box->clickedButton()), style);
}

// The answer of a box shown for another thread: given once, by the box's end or, when the
// box goes away unanswered (its window or the application was destroyed), as cancel.
class CrossThreadAnswer {
public:
    explicit CrossThreadAnswer(int style) : m_style(style) {}
    void give(int answer)
    {
        if (!m_given.exchange(true))
            m_answer.set_value(answer);
    }
    void giveUp() { give(cancelAnswer(m_style)); }
    std::future<int> future() { return m_answer.get_future(); }

private:
    int m_style;
    std::atomic<bool> m_given{false};
    std::promise<int> m_answer;
};

int showFromOtherThread(const std::string& content, int style, const std::string& caption)
{
    auto answer = std::make_shared<CrossThreadAnswer>(style);
    std::future<int> answered = answer->future();
    // The box lives on the window thread and is modal like any other message box: the
    // windows go on repainting while only the asking thread waits. It deletes itself once
    // answered.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [content, style, caption, answer] {
            QMessageBox* box = makeBox(content, style, caption).release();
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QMessageBox::finished, box,
                             [box, style, answer] { answer->give(answerFor(box->standardButton(box->clickedButton()), style)); });
            QObject::connect(box, &QObject::destroyed, [answer] { answer->giveUp(); });
            box->show();
        },
        Qt::QueuedConnection);
    using namespace std::chrono_literals;
    while (answered.wait_for(50ms) != std::future_status::ready) {
        if (stoppedCrossThreadBoxes.load())
            return cancelAnswer(style);
    }
    return answered.get();
}

}  // namespace

int cancelAnswer(int style)
{
    switch (style & 0x0F) {
    case 1:
    case 3:
    case 5: return kCancel;
    case 2: return kAbort;
    case 4: return kNo;
    default: return kOk;
    }
}

void setCrossThreadBoxesStopped(bool stopped) { stoppedCrossThreadBoxes.store(stopped); }

bool crossThreadBoxesStopped() { return stoppedCrossThreadBoxes.load(); }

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
