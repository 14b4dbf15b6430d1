#pragma once
// Input for window tests that goes the way a user's input goes: mouse and keys are handed to
// the window system's entry (QTest on a top-level window's QWindow), so modal blocking,
// focus and shortcuts apply exactly as they do for a person at the keyboard. A box that a
// modal window blocks does not get the input, and the test sees that.

#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class QTreeWidget;
class QWidget;

namespace tb::test_support {

// A mouse click on widget (at its centre unless given), delivered to its top-level window.
void clickThroughWindow(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                        QPoint at = QPoint(-1, -1));
// A key press and release delivered to the top-level window that holds widget.
void pressKeyThroughWindow(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = {});
// Focuses the edit control with a click, selects what it holds and types text over it (an
// empty text deletes it).
void typeThroughWindow(QWidget* edit, const QString& text);

// A right press on a list row through the window system: the row is selected and the
// list's context menu opens at the press; the button is let go over the menu, as a hand
// does, and the item with this caption is clicked. Returns when the menu and whatever it
// opened have closed, so arm the steps that answer those first.
void chooseFromContextMenu(QTreeWidget* list, int row, const QString& caption);

// Polls from the event loop (so it also runs inside nested loops of modal windows and
// menus) until found() gives a widget, then runs act on it once.
void whenFound(std::function<QWidget*()> found, std::function<void(QWidget&)> act);
// Runs act once a modal window of type Window is the active modal widget and on screen.
template <typename Window>
void whenModalWindow(std::function<void(Window&)> act);

// The visible message box whose text starts with prefix (any box for an empty prefix),
// whatever its modality; waits up to timeoutMs while the event loop runs.
QMessageBox* waitForMessageBox(const QString& prefix = {}, int timeoutMs = 15000);
// Spins the event loop until the box is gone (closed or deleted); false on time-out. Take
// the pointer before answering the box: a box may delete itself as it closes.
bool waitUntilClosed(const QPointer<QMessageBox>& box, int timeoutMs = 30000);

QWidget* activeModalWidget();
// widget when its window is on screen (so input can reach it), else null.
QWidget* exposed(QWidget* widget);

template <typename Window>
void whenModalWindow(std::function<void(Window&)> act)
{
    whenFound([] { return exposed(qobject_cast<Window*>(activeModalWidget())); },
              [act = std::move(act)](QWidget& widget) { act(static_cast<Window&>(widget)); });
}

}  // namespace tb::test_support
