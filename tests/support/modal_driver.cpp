/*
 * Arms steps for modal windows and popup menus by handing whenFound a finder and an action.
 * openContextMenuOnRow then opens the kind of menu such a step waits for.
 */
#include "support/modal_driver.h"

#include "support/user_input.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace tb::test_support {

void whenModal(std::function<bool(QWidget*)> matches, std::function<void(QWidget&)> act)
{
    whenFound(
        [matches = std::move(matches)]() -> QWidget* {
            // Only the active modal widget is tried, so a matching window that is not the active
            // modal one gives nullptr and is not acted on.
            QWidget* modal = QApplication::activeModalWidget();
            return modal && matches(modal) ? modal : nullptr;
        },
        std::move(act));
}

void whenMenuOpens(const QString& item)
{
    whenFound([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
              [item](QWidget& widget) {
                  auto& menu = static_cast<QMenu&>(widget);
                  // When several actions share the text, the last one stays active. When none has
                  // it, the active action is left as it was before Return is pressed.
                  for (QAction* action : menu.actions())
                      if (action->text() == item)
                          menu.setActiveAction(action);
                  QTest::keyClick(&menu, Qt::Key_Return);
              });
}

void openContextMenuOnRow(QTreeWidget* list, int row)
{
    const QPoint point = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QContextMenuEvent request(QContextMenuEvent::Mouse, point, list->viewport()->mapToGlobal(point));
    // sendEvent delivers the event synchronously, so the call returns only after the list's menu
    // handling, and any loop it started, has ended.
    QApplication::sendEvent(list->viewport(), &request);
}

}  // namespace tb::test_support
