/*
 * Sends test mouse input to a widget's top-level QWindow, with points mapped by windowPlace.
 * whenPopupOpensClick and whenMessageBoxAnswer arm an unparented timer that polls every kPollMs
 * until a visible, exposed popup menu or message box is active. Each timer then acts once, stops
 * and deletes itself. waitForMessageBox spins the event loop instead.
 */
#include "window_input.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace tb::test_support {
namespace {

constexpr int kPollMs = 20;

// The point in the top-level window's coordinates, and that window's QWindow.
std::pair<QWindow*, QPoint> windowPlace(QWidget* widget, QPoint at)
{
    // (-1, -1) is the header's default, meaning no point was given, so the centre is used instead:
    // (49, 19) for a 100 by 40 widget.
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    QWidget* top = widget->window();
    // Events go to the top-level's QWindow, so the point is mapped from widget coordinates to the
    // top-level's.
    return {top->windowHandle(), widget->mapTo(top, at)};
}

}  // namespace

void clickWidget(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)
{
    const auto [window, point] = windowPlace(widget, at);
    QTest::mouseClick(window, button, modifiers, point);
}

void pressWidget(QWidget* widget, Qt::MouseButton button, QPoint at)
{
    const auto [window, point] = windowPlace(widget, at);
    QTest::mousePress(window, button, {}, point);
}

void whenPopupOpensClick(const QString& item)
{
    auto* poll = new QTimer;
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, [poll, item] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Until the menu's window is exposed, each tick returns and the timer polls again.
        if (!menu || !menu->isVisible() || !menu->windowHandle() || !menu->windowHandle()->isExposed())
            return;
        poll->stop();
        poll->deleteLater();
        // The right button that opened the menu comes up first, as a user's would; the menu
        // takes a release without its own press as nothing.
        QTest::mouseRelease(menu->windowHandle(), Qt::RightButton, {}, QPoint(1, 1));
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                const QPoint centre = menu->actionGeometry(action).center();
                QTest::mouseMove(menu->windowHandle(), centre);
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, centre);
                return;
            }
        }
        // When no action has that text, the menu is closed so the test is not left inside an open
        // popup.
        menu->close();
    });
    poll->start();
}

void whenMessageBoxAnswer(int standardButton, QString* text)
{
    auto* poll = new QTimer;
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, [poll, standardButton, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        poll->stop();
        poll->deleteLater();
        if (text)
            *text = box->text();
        answerMessageBox(box, standardButton);
    });
    poll->start();
}

QMessageBox* waitForMessageBox(int timeoutMs)
{
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed();
        },
        timeoutMs);
    return box && box->isVisible() ? box : nullptr;
}

void answerMessageBox(QMessageBox* box, int standardButton)
{
    // If the box has no button of that kind, button() gives null and nothing is clicked.
    QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(standardButton));
    if (button)
        clickWidget(button);
}

}  // namespace tb::test_support
