/*
 * Two timers owned by their objects watch a window while it works: BoxAnswerer polls every 20 ms
 * for a new modal message box, clicks its OK button and logs its text, and AnswerProbe clicks into
 * and types in an edit on each tick while it records the tick times. longestSilence turns those
 * times into the longest gap. Each timer runs for as long as its object lives.
 */
#include "support/window_watch.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "support/user_input.h"

namespace tb::test_support {

BoxAnswerer::BoxAnswerer()
{
    m_poll.setInterval(20);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box is marked, not remembered by address: the next one may be built at the same one.
        if (!box || box->property("answered").toBool())
            return;
        // The property stays on the box, so later polls skip it even while it stays the active
        // modal widget until the click closes it.
        box->setProperty("answered", true);
        texts.push_back(box->text().toStdString());
        clickThroughWindow(box->button(QMessageBox::Ok));
    });
    m_poll.start();
}

AnswerProbe::AnswerProbe(QLineEdit* edit, std::chrono::milliseconds tick)
    : m_edit(edit), m_started(std::chrono::steady_clock::now())
{
    m_ticks.setInterval(static_cast<int>(tick.count()));
    QObject::connect(&m_ticks, &QTimer::timeout, [this] {
        // The time is recorded before the modal check, so a tick counts toward longestSilence even
        // when it types nothing.
        m_moments.push_back(std::chrono::steady_clock::now());
        if (QApplication::activeModalWidget())
            return;  // the window behind takes no input meanwhile
        ++m_typed;
        clickThroughWindow(m_edit);
        pressKeyThroughWindow(m_edit, Qt::Key_X);
    });
    m_ticks.start();
}

std::chrono::milliseconds AnswerProbe::longestSilence() const
{
    using std::chrono::duration_cast;
    const auto now = std::chrono::steady_clock::now();
    // Worked example: started at 0, ticks at 100 and 350, asked at 400; the gaps are 100, 250 and
    // 50, so the result is 250 ms.
    auto previous = m_started;
    std::chrono::milliseconds longest{0};
    for (const auto& moment : m_moments) {
        longest = std::max(longest, duration_cast<std::chrono::milliseconds>(moment - previous));
        previous = moment;
    }
    // The gap from the last tick, or from the start when there are no ticks, up to now is included
    // last.
    return std::max(longest, duration_cast<std::chrono::milliseconds>(now - previous));
}

}  // namespace tb::test_support
