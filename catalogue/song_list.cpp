#include "catalogue/song_list.h"

#include <QTreeWidget>

#include "platform/qt/local_text.h"

namespace tb::catalogue {
namespace {

// The cell's original local text, beside the converted text on show.
constexpr int kLocalTextRole = Qt::UserRole + 1;

QTreeWidgetItem* rowItem(const QTreeWidget* list, int row)
{
    if (row < 0 || row >= list->topLevelItemCount())
        return nullptr;
    return list->topLevelItem(row);
}

bool isColumn(int column) { return column >= 0 && column < kSongListColumns; }

}  // namespace

void deleteAllRows(QTreeWidget* list) { list->clear(); }

int appendRow(QTreeWidget* list)
{
    list->addTopLevelItem(new QTreeWidgetItem());  // owned by the list
    return list->topLevelItemCount() - 1;
}

void setCellText(QTreeWidget* list, int row, int column, std::string_view localText)
{
    QTreeWidgetItem* item = rowItem(list, row);
    if (!item || !isColumn(column))
        return;
    item->setText(column, platform::qt::fromLocal(localText));
    item->setData(column, kLocalTextRole, QByteArray(localText.data(), static_cast<qsizetype>(localText.size())));
}

std::string cellText(const QTreeWidget* list, int row, int column)
{
    const QTreeWidgetItem* item = rowItem(list, row);
    if (!item || !isColumn(column))
        return {};
    const QByteArray local = item->data(column, kLocalTextRole).toByteArray();
    return std::string(local.constData(), static_cast<std::size_t>(local.size()));
}

void setColumnTitle(QTreeWidget* list, int column, const QString& title)
{
    if (isColumn(column))
        list->headerItem()->setText(column, title);
}

int selectedRow(const QTreeWidget* list)
{
    if (QTreeWidgetItem* current = list->currentItem(); current && current->isSelected())
        return list->indexOfTopLevelItem(current);
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

std::vector<int> selectedRows(const QTreeWidget* list)
{
    std::vector<int> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->isSelected())
            rows.push_back(row);
    return rows;
}

}  // namespace tb::catalogue
