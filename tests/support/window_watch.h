#pragma once
// Watching a window from inside the event loop while it works: message boxes answered as
// they come, and a probe that gives input every tick and keeps how long the window went
// without answering. Both act through the window system (support/user_input.h).

#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

namespace tb::test_support {

// Answers every modal message box that comes up with its OK button, clicked through the
// window system, and keeps the texts (UTF-8) in the order the boxes came.
class BoxAnswerer {
public:
    BoxAnswerer();

    std::vector<std::string> texts;

private:
    QTimer m_poll;
};

// Every tick clicks into the edit box and types a key there, through the window system, and
// keeps when each tick came. A tick that finds a modal window up types nothing.
class AnswerProbe {
public:
    explicit AnswerProbe(QLineEdit* edit, std::chrono::milliseconds tick = std::chrono::milliseconds(100));

    // How long the window went without answering: the longest stretch between the probe's
    // start, its ticks and the moment of asking, so a freeze before the first tick or after
    // the last one counts too. With no tick at all it is the whole time since the start.
    std::chrono::milliseconds longestSilence() const;
    int typed() const { return m_typed; }
    int ticks() const { return static_cast<int>(m_moments.size()); }

private:
    QLineEdit* m_edit;
    QTimer m_ticks;
    std::chrono::steady_clock::time_point m_started;
    std::vector<std::chrono::steady_clock::time_point> m_moments;
    int m_typed = 0;
};

}  // namespace tb::test_support
