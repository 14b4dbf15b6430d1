#include "catalogue/song_list.h"

#include <QHeaderView>
#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/qt/local_text.h"
#include "text/sort_keys.h"

namespace tb::catalogue {
namespace {

// The cell's original local text, beside the converted text on show.
constexpr int kLocalTextRole = Qt::UserRole + 1;
constexpr int kSongRowType = QTreeWidgetItem::UserType + 1;

const text::ChineseCollator& collator()
{
    static const text::ChineseCollator instance;
    return instance;
}

// What a cell sorts by, worked out once as the cell is written: its size in bytes and its time
// when its text reads as one, and its collation key (empty for an empty cell).
struct CellSortKey {
    std::optional<double> bytes;
    std::optional<std::int64_t> time;
    std::string collation;

    explicit CellSortKey(std::string_view utf8 = {})
        : bytes(text::sizeInBytes(utf8)),
          time(text::timeValue(utf8)),
          collation(utf8.empty() ? std::string() : collator().sortKey(utf8))
    {
    }
};

// A cell with a value goes before a cell without one, so that a column holding both still has
// one order.
template <typename Value>
std::strong_ordering compareValues(const std::optional<Value>& a, const std::optional<Value>& b)
{
    if (a.has_value() != b.has_value())
        return a ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!a || *a == *b)
        return std::strong_ordering::equal;
    return *a < *b ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::strong_ordering compareCells(const CellSortKey& a, const CellSortKey& b)
{
    if (const auto order = compareValues(a.bytes, b.bytes); order != 0)
        return order;
    if (const auto order = compareValues(a.time, b.time); order != 0)
        return order;
    return a.collation <=> b.collation;  // std::string compares its bytes unsigned
}

// A row of the list, ordered by the value of its cell in the column the list sorts by. The
// keys live in the row rather than in item data, as writing data tells the view each time.
class SongRow : public QTreeWidgetItem {
public:
    explicit SongRow(int listed) : QTreeWidgetItem(kSongRowType), m_listed(listed) {}

    void setSortKey(int column, CellSortKey key) { m_keys[static_cast<std::size_t>(column)] = std::move(key); }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        if (other.type() != kSongRowType)
            return QTreeWidgetItem::operator<(other);
        const auto& row = static_cast<const SongRow&>(other);
        const QTreeWidget* list = treeWidget();
        const int column = list ? list->sortColumn() : -1;
        if (column >= 0 && column < kSongListColumns) {
            const auto at = static_cast<std::size_t>(column);
            if (const auto order = compareCells(m_keys[at], row.m_keys[at]); order != 0)
                return order < 0;
        }
        // The view sorts descending with the operands swapped; comparing the listing places
        // the other way round then keeps equal rows in listing order both ways.
        const bool descending = list && list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        return descending ? m_listed > row.m_listed : m_listed < row.m_listed;
    }

private:
    int m_listed;  // the row's place in the listing
    std::array<CellSortKey, kSongListColumns> m_keys;
};

QTreeWidgetItem* rowItem(const QTreeWidget* list, int row)
{
    if (row < 0 || row >= list->topLevelItemCount())
        return nullptr;
    return list->topLevelItem(row);
}

bool isColumn(int column) { return column >= 0 && column < kSongListColumns; }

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
    // The key first: a sorting view places the row anew as its text changes.
    if (item->type() == kSongRowType)
        static_cast<SongRow*>(item)->setSortKey(column, CellSortKey(shown.toUtf8().toStdString()));
    item->setText(column, shown);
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
