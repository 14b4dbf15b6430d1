/*
 * Gives a window's controls the accessible names and descriptions from a table, finding each
 * control by object name and skipping names that no control carries. A line edit also names its
 * icon-only clear button after itself. An editable combo box passes the same texts to its inner
 * edit line and its drop-down list.
 */
#include "platform/qt/accessible_text.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace tb::platform::qt {
namespace {

void describe(QWidget& control, const QString& name, const QString& description)
{
    control.setAccessibleName(name);
    control.setAccessibleDescription(description);
}

// The button an edit box shows to clear itself has an icon only.
void describeClearButton(QLineEdit& edit, const QString& editName)
{
    // Only direct children are searched, so tool buttons nested deeper are left alone; an edit
    // without a clear button gets nothing.
    for (QToolButton* button : edit.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        describe(*button, QStringLiteral("清除"), QStringLiteral("清空“%1”中的文字").arg(editName));
}

}  // namespace

void describeControls(QWidget& window, std::span<const AccessibleText> texts)
{
    for (const AccessibleText& text : texts) {
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(text.objectName));
        if (!control)
            continue;
        const QString name = QString::fromUtf8(text.name);
        const QString description = QString::fromUtf8(text.description);
        describe(*control, name, description);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            describeClearButton(*edit, name);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            if (QLineEdit* edit = combo->lineEdit())
                describe(*edit, name, description);
            describe(*combo->view(), name, description);
        }
    }
}

}  // namespace tb::platform::qt
