/*
 * Delivers test clicks and keys to a widget's top-level QWindow through QTest, so they pass the
 * window system's routing (modal blocking, focus) before any widget sees them. It also polls the
 * event loop for windows and message boxes that come up while a test runs. Clicks and key presses
 * both find their target through windowOf. Typing is a click, a select-all, then either a
 * Backspace or one key event that carries the whole text. chooseFromContextMenu arms a whenFound
 * poll for the popup before it presses, so the poll can answer the menu from inside the loop that
 * the press may start.
 */
#include "user_input.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

namespace tb::test_support {
namespace {

// Interval of the polling timer that whenFound starts, in milliseconds.
constexpr int kPollMs = 20;

QWindow* windowOf(QWidget* widget)
{
    // A widget whose top-level window has no native window yet gives null here, so the target of
    // the QTest call can be null.
    QWidget* top = widget->window();
    return top ? top->windowHandle() : nullptr;
}

}  // namespace

void clickThroughWindow(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)
{
    // (-1, -1) is the header's "not given" mark, so a caller cannot aim at that exact point.
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    // QTest on a QWindow takes window coordinates, so the point is mapped from the widget to its
    // top-level widget first.
    QTest::mouseClick(windowOf(widget), button, modifiers, widget->mapTo(widget->window(), at));
}

void pressKeyThroughWindow(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    // The key goes to whatever holds focus in that window, which is not necessarily widget itself.
    QTest::keyClick(windowOf(widget), static_cast<Qt::Key>(key), modifiers);
}

void typeThroughWindow(QWidget* edit, const QString& text)
{
    clickThroughWindow(edit);
    // Ctrl+A selects everything in the edit, so what follows replaces the old content instead of
    // being inserted into it.
    pressKeyThroughWindow(edit, Qt::Key_A, Qt::ControlModifier);
    // A key event with empty text would type nothing, so an empty text removes the selection with
    // Backspace instead.
    if (text.isEmpty())
        pressKeyThroughWindow(edit, Qt::Key_Backspace);
    else
        QTest::sendKeyEvent(QTest::Click, windowOf(edit), Qt::Key_unknown, text, Qt::NoModifier);
}

void chooseFromContextMenu(QTreeWidget* list, int row, const QString& caption)
{
    // The poll is armed before the press because the right press may run the menu's nested event
    // loop and not return until the menu closes; the timer fires inside that loop.
    whenFound([] { return exposed(qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
              [caption](QWidget& widget) {
                  auto& menu = static_cast<QMenu&>(widget);
                  QTest::mouseRelease(windowOf(&menu), Qt::RightButton, {}, QPoint(1, 1));
                  for (QAction* action : menu.actions()) {
                      if (action->text() == caption) {
                          // The click lands on the centre of the action's rectangle, given in menu
                          // coordinates.
                          clickThroughWindow(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
                          return;
                      }
                  }
                  menu.close();  // no such item: the test's own checks report it
              });
    // row indexes top-level items only; the point is the centre of that item's rectangle in
    // viewport coordinates.
    const QPoint point = list->visualItemRect(list->topLevelItem(row)).center();
    QWidget* viewport = list->viewport();
    QTest::mousePress(windowOf(viewport), Qt::RightButton, {}, viewport->mapTo(viewport->window(), point));
}

void whenFound(std::function<QWidget*()> found, std::function<void(QWidget&)> act)
{
    // Parented to the application object, so the timer outlives this call; it deletes itself once
    // something is found.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, [poll, found = std::move(found), act = std::move(act)] {
        QWidget* widget = found();
        if (!widget)
            return;
        // Stopped before act runs, so a nested event loop inside act cannot fire the timer again;
        // deleteLater waits until control returns to an event loop.
        poll->stop();
        poll->deleteLater();
        act(*widget);
    });
    poll->start();
}

QWidget* activeModalWidget() { return QApplication::activeModalWidget(); }

QWidget* exposed(QWidget* widget)
{
    // A null widget, a widget without a native window and an unexposed window all give null, so
    // whenFound keeps polling until input can arrive.
    return widget && widget->windowHandle() && widget->windowHandle()->isExposed() ? widget : nullptr;
}

QMessageBox* waitForMessageBox(const QString& prefix, int timeoutMs)
{
    QMessageBox* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Every top-level widget is scanned each turn, so a non-modal box is found too, and
            // the first match in list order wins; an empty prefix matches any box.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible() && box->text().startsWith(prefix)) {
                    found = box;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    // Still null when no box showed within timeoutMs.
    return found;
}

bool waitUntilClosed(const QPointer<QMessageBox>& box, int timeoutMs)
{
    // The QPointer turns null when the box is deleted, so deletion counts as closed, just as
    // hiding does.
    return QTest::qWaitFor([&] { return !box || !box->isVisible(); }, timeoutMs);
}

}  // namespace tb::test_support
