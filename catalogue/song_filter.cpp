#include "catalogue/song_filter.h"

#include <QTreeWidget>

namespace tb::catalogue {
namespace {

// Compatibility forms (full-width letters and digits, ideographic space) become their plain
// forms and case is folded, so text that looks alike to the user compares alike.
QString comparable(const QString& text) { return text.normalized(QString::NormalizationForm_KC).toCaseFolded(); }

bool rowContains(const QTreeWidget* list, const QTreeWidgetItem* row, const QString& wanted)
{
    for (int column = 0; column < list->columnCount(); ++column)
        if (!list->isColumnHidden(column) && comparable(row->text(column)).contains(wanted))
            return true;
    return false;
}

}  // namespace

void showRowsMatching(QTreeWidget* list, const QString& typed)
{
    const QString wanted = comparable(typed);
    for (int index = 0; index < list->topLevelItemCount(); ++index) {
        QTreeWidgetItem* row = list->topLevelItem(index);
        const bool shown = wanted.isEmpty() || rowContains(list, row, wanted);
        if (!shown)
            row->setSelected(false);
        row->setHidden(!shown);
    }
}

}  // namespace tb::catalogue
