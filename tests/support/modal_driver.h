#pragma once
// Driving modal windows and popup menus from a test: each step is armed before the call that
// opens the window or menu, and runs inside the nested event loop that call starts.

#include <QString>
#include <functional>

class QTreeWidget;
class QWidget;

namespace tb::test_support {

// Runs act once a widget accepted by matches is the active modal widget.
void whenModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget&)> act);

template <typename Window>
void whenModal(std::function<void(Window&)> act)
{
    whenModal([](QWidget* widget) { return qobject_cast<Window*>(widget) != nullptr; },
              [act = std::move(act)](QWidget& widget) { act(*qobject_cast<Window*>(&widget)); });
}

// Chooses the item with this text, by keyboard, in the next popup menu that opens.
void whenMenuOpens(const QString& item);

// Selects the row with a mouse click and asks for the list's context menu over it; returns
// when the menu (and whatever it opened) has closed.
void openContextMenuOnRow(QTreeWidget* list, int row);

}  // namespace tb::test_support
