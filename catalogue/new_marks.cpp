#include "catalogue/new_marks.h"

#include <QFont>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "catalogue/song_list.h"

namespace tb::catalogue {
namespace {

constexpr int kPublishedColumn = 6;

const QString& mark()
{
    static const QString text = QStringLiteral("新 ");
    return text;
}

// The mark is drawn, not written into the cell: sorting, the filter and every reader of the
// cell's text see the song's name alone.
class NewMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(kNewSongRole).toBool())
            option->text = mark() + option->text;
    }
};

void setNew(QTreeWidgetItem& item, int nameColumn, bool isNew)
{
    if (item.data(nameColumn, kNewSongRole).toBool() == isNew)
        return;
    item.setData(nameColumn, kNewSongRole, isNew);
    QFont font = item.font(nameColumn);
    font.setBold(isNew);
    for (int column = 0; column < item.columnCount(); ++column)
        item.setFont(column, font);
    // The name cell's description tells of a download before (HistoryMarks); the time cell
    // tells assistive technology what the bold type shows.
    item.setData(kPublishedColumn, Qt::AccessibleDescriptionRole, isNew ? QStringLiteral("新歌：第一次列出") : QVariant());
}

}  // namespace

void showNewMarks(QTreeWidget* list, int nameColumn) { list->setItemDelegateForColumn(nameColumn, new NewMarkDelegate(list)); }

void markNewRows(QTreeWidget* list, int nameColumn, const QSet<QString>& firstTime,
                 const std::function<QString(const QTreeWidgetItem&)>& addressOf)
{
    const SortingSuspended rowsStay(list);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem& item = *list->topLevelItem(row);
        setNew(item, nameColumn, firstTime.contains(addressOf(item)));
    }
}

}  // namespace tb::catalogue
