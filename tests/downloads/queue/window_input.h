#pragma once
// Input for window tests delivered through the window system: each press or click goes to
// the top-level window's QWindow at the widget's place, as a user's would.

#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>

class QMessageBox;
class QWidget;

namespace tb::test_support {

// Clicks inside widget (at its centre unless a point in widget coordinates is given).
void clickWidget(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                 QPoint at = QPoint(-1, -1));
// Presses (without releasing) the button inside widget: a right press opens a context menu.
void pressWidget(QWidget* widget, Qt::MouseButton button, QPoint at);

// Once a popup menu is open, releases the right button that opened it and clicks the item
// with this text. Arm before the right press that opens it.
void whenPopupOpensClick(const QString& item);

// Once a message box is open, records its text and clicks its button of that standard kind.
// Arm before the action that opens it.
void whenMessageBoxAnswer(int standardButton, QString* text = nullptr);

// Spins the event loop until a message box is the active modal widget; null after timeoutMs.
QMessageBox* waitForMessageBox(int timeoutMs = 10000);
// Clicks the box's button of that standard kind.
void answerMessageBox(QMessageBox* box, int standardButton);

}  // namespace tb::test_support
