#include "catalogue/song_list.h"

#include <QHeaderView>
#include <algorithm>
#include <compare>
#include <memory>

#include "platform/qt/local_text.h"
#include "text/sort_keys.h"

namespace tb::catalogue {
namespace {

// The cell's original local text, beside the converted text on show.
constexpr int kLocalTextRole = Qt::UserRole + 1;
// What the cell sorts by, worked out once as the cell is written: its size in bytes and its
// time when its text reads as one, and its collation key.
constexpr int kSizeRole = Qt::UserRole + 2;
constexpr int kTimeRole = Qt::UserRole + 3;
constexpr int kCollationKeyRole = Qt::UserRole + 4;
// On column 0: the row's place in the listing, which decides between rows of equal value.
constexpr int kListingIndexRole = Qt::UserRole + 5;

const text::ChineseCollator& collator()
{
    static const text::ChineseCollator instance;
    return instance;
}

template <typename Value>
std::strong_ordering compareOptional(const QVariant& a, const QVariant& b)
{
    // A cell with a value goes before a cell without one, so that a column holding both
    // still has one order.
    if (a.isValid() != b.isValid())
        return a.isValid() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!a.isValid())
        return std::strong_ordering::equal;
    const Value x = a.value<Value>(), y = b.value<Value>();
    return x < y ? std::strong_ordering::less : y < x ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compareCells(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column)
{
    if (const auto order = compareOptional<double>(a.data(column, kSizeRole), b.data(column, kSizeRole)); order != 0)
        return order;
    if (const auto order = compareOptional<qint64>(a.data(column, kTimeRole), b.data(column, kTimeRole)); order != 0)
        return order;
    // Byte by byte, unsigned, as the collation keys are made to be compared.
    const int keys = a.data(column, kCollationKeyRole).toByteArray().compare(b.data(column, kCollationKeyRole).toByteArray());
    return keys <=> 0;
}

int listingIndex(const QTreeWidgetItem& row) { return row.data(0, kListingIndexRole).toInt(); }

// A row of the list, ordered by the value of the cell in the column the list sorts by.
class SongRow : public QTreeWidgetItem {
public:
    explicit SongRow(int listed) { setData(0, kListingIndexRole, listed); }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const QTreeWidget* list = treeWidget();
        const int column = list ? list->sortColumn() : -1;
        if (column >= 0 && column < kSongListColumns)
            if (const auto order = compareCells(*this, other, column); order != 0)
                return order < 0;
        // The view sorts descending with the operands swapped; comparing the listing
        // places the other way round then keeps equal rows in listing order both ways.
        const bool descending = list && list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        return descending ? listingIndex(*this) > listingIndex(other) : listingIndex(*this) < listingIndex(other);
    }
};

void storeSortKeys(QTreeWidgetItem& item, int column, const QString& shown)
{
    const QByteArray utf8 = shown.toUtf8();
    const std::string_view text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const std::optional<double> size = text::sizeInBytes(text);
    const std::optional<std::int64_t> time = text::timeValue(text);
    item.setData(column, kSizeRole, size ? QVariant(*size) : QVariant());
    item.setData(column, kTimeRole, time ? QVariant(static_cast<qint64>(*time)) : QVariant());
    // An empty cell sorts like a cell never written.
    const std::string key = text.empty() ? std::string() : collator().sortKey(text);
    item.setData(column, kCollationKeyRole, QByteArray(key.data(), static_cast<qsizetype>(key.size())));
}

QTreeWidgetItem* rowItem(const QTreeWidget* list, int row)
{
    if (row < 0 || row >= list->topLevelItemCount())
        return nullptr;
    return list->topLevelItem(row);
}

bool isColumn(int column) { return column >= 0 && column < kSongListColumns; }

// The view sorts by columns only; going back to no column puts the rows back by hand.
void putInListingOrder(QTreeWidget* list)
{
    // A sorting view inserts a batch of rows one by one at the same place, reversing it.
    const SortingSuspended unsorted(list);
    QList<QTreeWidgetItem*> rows;
    while (list->topLevelItemCount() > 0)
        rows.append(list->takeTopLevelItem(list->topLevelItemCount() - 1));
    std::stable_sort(rows.begin(), rows.end(),
                     [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return listingIndex(*a) < listingIndex(*b); });
    list->addTopLevelItems(rows);
}

bool isPickedRow(const QTreeWidgetItem* item) { return item && item->isSelected() && !item->isHidden(); }

}  // namespace

void deleteAllRows(QTreeWidget* list) { list->clear(); }

int appendRow(QTreeWidget* list)
{
    const int row = list->topLevelItemCount();
    list->addTopLevelItem(std::make_unique<SongRow>(row).release());  // owned by the list
    return row;
}

void setCellText(QTreeWidget* list, int row, int column, std::string_view localText)
{
    QTreeWidgetItem* item = rowItem(list, row);
    if (!item || !isColumn(column))
        return;
    const QString shown = platform::qt::fromLocal(localText);
    item->setText(column, shown);
    item->setData(column, kLocalTextRole, QByteArray(localText.data(), static_cast<qsizetype>(localText.size())));
    storeSortKeys(*item, column, shown);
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
    if (QTreeWidgetItem* current = list->currentItem(); isPickedRow(current))
        return list->indexOfTopLevelItem(current);
    for (QTreeWidgetItem* item : list->selectedItems())
        if (isPickedRow(item))
            return list->indexOfTopLevelItem(item);
    return -1;
}

std::vector<int> selectedRows(const QTreeWidget* list)
{
    std::vector<int> rows;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (isPickedRow(list->topLevelItem(row)))
            rows.push_back(row);
    return rows;
}

void makeSortableByValue(QTreeWidget* list)
{
    // The first click sorts ascending whatever the style prefers.
    for (int column = 0; column < kSongListColumns; ++column)
        list->headerItem()->setData(column, Qt::InitialSortOrderRole, QVariant::fromValue(Qt::AscendingOrder));
    list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    list->setSortingEnabled(true);
}

SortState sortState(const QTreeWidget* list)
{
    return {list->header()->sortIndicatorSection(), list->header()->sortIndicatorOrder()};
}

void restoreSortState(QTreeWidget* list, SortState state)
{
    if (!isColumn(state.column) || list->isColumnHidden(state.column))
        state = {};
    const bool wasSorted = sortState(list).column >= 0;
    list->header()->setSortIndicator(state.column, state.order);
    if (state.column < 0 && wasSorted)
        putInListingOrder(list);
}

SortingSuspended::SortingSuspended(QTreeWidget* list) : m_list(list), m_wasSorting(list->isSortingEnabled())
{
    list->setSortingEnabled(false);
}

SortingSuspended::~SortingSuspended()
{
    if (m_list && m_wasSorting)
        m_list->setSortingEnabled(true);  // sorts by the indicator's column
}

}  // namespace tb::catalogue
