#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <future>
#include <thread>

#include "platform/qt/message_box.h"
#include "platform/runtime.h"
#include "text/charset.h"

namespace tb::platform::qt {
namespace {

QMessageBox* openBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Runs the window thread's events until a message box is open, or 5 s pass.
QMessageBox* waitForBox()
{
    QElapsedTimer clock;
    clock.start();
    while (!openBox() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return openBox();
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
        QTimer::singleShot(0, [&] {
            QMessageBox* box = waitForBox();
            ASSERT_NE(box, nullptr);
            shownButtons = box->standardButtons();
            shownIcon = box->icon();
            modality = box->windowModality();
            box->button(c.pressed)->click();
        });
        EXPECT_EQ(showMessageBox("x", c.style, "t"), c.answer);
        EXPECT_EQ(shownButtons, c.buttons);
        EXPECT_EQ(shownIcon, c.icon);
        EXPECT_EQ(modality, Qt::ApplicationModal);
    }
}

TEST(MessageBox, ShowsLocalTextAndTheDefaultCaption)
{
    QString shownText;
    QString shownCaption;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = waitForBox();
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        shownCaption = box->windowTitle();
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(platform::showMessageBox(text::utf8ToLocal("文件已存在,继续下载吗?"), 4, ""), 5);
    EXPECT_EQ(shownText, QStringLiteral("文件已存在,继续下载吗?"));
    EXPECT_EQ(shownCaption, QStringLiteral("信息："));
}

// The download engine asks from its own thread: the box is modal like any other, the windows
// keep running behind it, and only the asking thread waits.
TEST(MessageBox, FromAnotherThreadTheWindowsKeepWorkingWhileThatThreadWaits)
{
    QWidget mainWindow;
    mainWindow.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    auto answer = std::async(std::launch::async, [] { return platform::showMessageBox("ask", 4, "caption"); });
    QMessageBox* box = waitForBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    const int ticksWhenShown = ticks;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(ticks, ticksWhenShown);
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    box->button(QMessageBox::No)->click();
    EXPECT_EQ(answer.get(), 6);
}

TEST(MessageBox, AThreadWaitingWhenTheProgramQuitsGetsTheCancelAnswerAtOnce)
{
    auto answer = std::async(std::launch::async, [] { return platform::showMessageBox("ask", 4, ""); });
    QMessageBox* box = waitForBox();
    ASSERT_NE(box, nullptr);

    setCrossThreadBoxesStopped(true);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 6);
    // Later questions from other threads do not wait either.
    EXPECT_EQ(std::async(std::launch::async, [] { return platform::showMessageBox("ask", 1, ""); }).get(), 1);

    setCrossThreadBoxesStopped(false);
    box->close();
    QApplication::processEvents();
}

}  // namespace
}  // namespace tb::platform::qt
