// The program's message box as the user meets it: shown on screen, answered with the mouse
// and the keyboard through the window system.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <future>

#include "platform/qt/message_box.h"
#include "platform/runtime.h"
#include "support/user_input.h"
#include "text/charset.h"

namespace tb::platform::qt {
namespace {

using test_support::clickThroughWindow;
using test_support::pressKeyThroughWindow;

// Runs act on the next message box that comes up on screen and takes the input: armed before
// the call that shows a box on the window thread, it runs inside that call's wait.
void whenBoxShows(std::function<void(QMessageBox&)> act)
{
    test_support::whenFound([] { return test_support::exposed(qobject_cast<QMessageBox*>(test_support::activeModalWidget())); },
                            [act = std::move(act)](QWidget& box) { act(static_cast<QMessageBox&>(box)); });
}

struct StyleCase {
    int style;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton pressed;
    int answer;
};

TEST(MessageBox, EachStyleShowsItsButtonsAndIconAndAnswersWithThePressedButtonsNumber)
{
    const StyleCase cases[] = {
        {0, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, 0},
        {1 | 0x10, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical, QMessageBox::Cancel, 1},
        {2 | 0x30, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Warning, QMessageBox::Abort, 2},
        {2, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::NoIcon, QMessageBox::Retry, 3},
        {2, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::NoIcon, QMessageBox::Ignore, 4},
        {3 | 0x20, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Question, QMessageBox::Yes, 5},
        {4, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, QMessageBox::No, 6},
        {5, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoIcon, QMessageBox::Retry, 3},
        {64, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, 0},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.style);
        QMessageBox::StandardButtons shownButtons;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        Qt::WindowModality modality = Qt::NonModal;
        whenBoxShows([&](QMessageBox& box) {
            shownButtons = box.standardButtons();
            shownIcon = box.icon();
            modality = box.windowModality();
            if (QAbstractButton* button = box.button(c.pressed))
                clickThroughWindow(button);
            else
                box.reject();  // the check on the buttons reports it
        });
        EXPECT_EQ(showMessageBox("x", c.style, "t"), c.answer);
        EXPECT_EQ(shownButtons, c.buttons);
        EXPECT_EQ(shownIcon, c.icon);
        EXPECT_EQ(modality, Qt::ApplicationModal);
    }
}

TEST(MessageBox, ShowsLocalTextAndTheDefaultCaption)
{
    std::string shownText;
    std::string shownCaption;
    whenBoxShows([&](QMessageBox& box) {
        shownText = box.text().toStdString();
        shownCaption = box.windowTitle().toStdString();
        clickThroughWindow(box.button(QMessageBox::Yes));
    });
    EXPECT_EQ(platform::showMessageBox(text::utf8ToLocal("文件已存在,继续下载吗?"), 4, ""), 5);
    EXPECT_EQ(shownText, "文件已存在,继续下载吗?");
    EXPECT_EQ(shownCaption, "信息：");
}

// The download engine asks from its own thread while the download window is open modally:
// the box is modal like any other and takes the input over that window, the windows keep
// running behind it, and only the asking thread waits.
TEST(MessageBox, FromAnotherThreadTheBoxTakesInputOverAModalWindowWhileOnlyThatThreadWaits)
{
    QDialog modalWindow;
    modalWindow.setModal(true);
    modalWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modalWindow));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    auto answer = std::async(std::launch::async, [] { return platform::showMessageBox("ask", 4, "caption"); });
    const QPointer<QMessageBox> box = test_support::waitForMessageBox(QStringLiteral("ask"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box.data());
    // The window thread goes on dispatching while the box waits for its answer.
    const int ticksWhenShown = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= ticksWhenShown + 3; }, 30000));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // 是, not the 否 that a box closed unanswered gives.
    clickThroughWindow(box->button(QMessageBox::Yes));
    const bool closed = test_support::waitUntilClosed(box);
    EXPECT_TRUE(closed) << "the click did not reach the box";
    if (!closed && box)
        box->close();  // lets the asking thread go
    EXPECT_EQ(answer.get(), 5);
}

// True when the asking thread has its answer within the limit, while the window thread runs.
// A thread still waiting then has its box closed, so that it returns and the test can end.
bool answeredWithin(const std::future<int>& answer, int limitMs)
{
    if (QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limitMs))
        return true;
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (QMessageBox* box = test_support::waitForMessageBox({}, 100))
            box->close();
    }
    return false;
}

TEST(MessageBox, AThreadWaitingWhenTheProgramQuitsGetsTheCancelAnswerAtOnce)
{
    auto answer = std::async(std::launch::async, [] { return platform::showMessageBox("ask", 4, ""); });
    const QPointer<QMessageBox> box = test_support::waitForMessageBox(QStringLiteral("ask"));
    ASSERT_NE(box, nullptr);

    setCrossThreadBoxesStopped(true);
    // The waiting thread looks every 50 ms; one that waited for the unanswered box would
    // never return. The limit lies far from both.
    EXPECT_TRUE(answeredWithin(answer, 10000)) << "the thread waited for the box";
    EXPECT_EQ(answer.get(), 6);
    // Later questions from other threads do not wait either.
    auto later = std::async(std::launch::async, [] { return platform::showMessageBox("ask", 1, ""); });
    EXPECT_TRUE(answeredWithin(later, 10000)) << "a later question waited for its box";
    EXPECT_EQ(later.get(), 1);

    setCrossThreadBoxesStopped(false);
    if (box) {
        pressKeyThroughWindow(box, Qt::Key_Escape);
        EXPECT_TRUE(test_support::waitUntilClosed(box));
    }
}

}  // namespace
}  // namespace tb::platform::qt
