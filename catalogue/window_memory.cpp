/*
 * Saves and restores the main window's geometry and the song list's column widths, column order
 * and sort through the user's settings. Widths and order are stored as lists of whole numbers, one
 * per column, and each list is checked for length and content before any of it is applied.
 * Restoring works column by column and skips any value outside its allowed range.
 */
#include "catalogue/window_memory.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/qt/user_settings.h"

namespace tb::catalogue {
namespace {

const QString kGeometryKey = QStringLiteral("mainWindow/geometry");
const QString kWidthsKey = QStringLiteral("mainWindow/columnWidths");
const QString kOrderKey = QStringLiteral("mainWindow/columnOrder");
const QString kSortColumnKey = QStringLiteral("mainWindow/sortColumn");
const QString kSortOrderKey = QStringLiteral("mainWindow/sortOrder");

constexpr int kNarrowestColumn = 20;
constexpr int kWidestColumn = 4000;

// A stored list of exactly count whole numbers, or nothing.
std::optional<std::vector<int>> storedNumbers(const QString& key, int count)
{
    const QStringList stored = platform::qt::userSettings().value(key).toStringList();
    // A length that differs from the list's column count, such as a list saved when the list had
    // another number of columns, rejects the whole list.
    if (stored.size() != count)
        return std::nullopt;
    std::vector<int> numbers;
    for (const QString& entry : stored) {
        bool ok = false;
        numbers.push_back(entry.toInt(&ok));
        // A single entry that is not a whole number rejects the list, so a list is never applied
        // in part.
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

void storeNumbers(const QString& key, const std::vector<int>& numbers)
{
    QStringList entries;
    for (const int number : numbers)
        entries << QString::number(number);
    platform::qt::userSettings().setValue(key, entries);
}

bool isPermutation(std::vector<int> order)
{
    // Sorting a copy and comparing it with 0,1,2… rejects duplicates, negative numbers and
    // out-of-range columns: [2,0,1] passes, [0,0,2] does not.
    std::sort(order.begin(), order.end());
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        if (order[i] != i)
            return false;
    return true;
}

void restoreWidths(QTreeWidget* list, int columns)
{
    const auto widths = storedNumbers(kWidthsKey, columns);
    if (!widths)
        return;
    for (int column = 0; column < columns; ++column) {
        const int width = (*widths)[column];
        // Hidden columns keep their width. A width outside 20…4000 pixels is skipped, and that
        // column keeps its default width.
        if (!list->isColumnHidden(column) && width >= kNarrowestColumn && width <= kWidestColumn)
            list->setColumnWidth(column, width);
    }
}

// The stored order lists the column shown at each place, left to right.
void restoreOrder(QTreeWidget* list, int columns)
{
    const auto order = storedNumbers(kOrderKey, columns);
    if (!order || !isPermutation(*order))
        return;
    QHeaderView* header = list->header();
    // Once a place is filled it never changes, so moving each column from where it is now into its
    // place builds the stored order. For [2,0,1], column 2 moves from place 2 to place 0, and
    // columns 0 and 1 are then already in their places.
    for (int place = 0; place < columns; ++place)
        header->moveSection(header->visualIndex((*order)[place]), place);
}

void restoreSort(QTreeWidget* list, int columns)
{
    bool columnOk = false;
    bool orderOk = false;
    const auto settings = platform::qt::userSettings();
    const int column = settings.value(kSortColumnKey).toInt(&columnOk);
    const int order = settings.value(kSortOrderKey).toInt(&orderOk);
    // A missing value leaves toInt's ok flag false. The column must exist and be shown, and the
    // order must be Qt's ascending or descending value. Setting the indicator then sorts the list
    // by that column.
    if (!columnOk || !orderOk || column < 0 || column >= columns || list->isColumnHidden(column)
        || (order != Qt::AscendingOrder && order != Qt::DescendingOrder))
        return;
    list->header()->setSortIndicator(column, static_cast<Qt::SortOrder>(order));
}

}  // namespace

bool restoreWindowGeometry(QWidget& window)
{
    const QVariant stored = platform::qt::userSettings().value(kGeometryKey);
    // A value of any other type is refused before restoreGeometry sees it. A false from
    // restoreGeometry for damaged data also gives false.
    return stored.typeId() == QMetaType::QByteArray && window.restoreGeometry(stored.toByteArray());
}

void saveWindowGeometry(const QWidget& window) { platform::qt::userSettings().setValue(kGeometryKey, window.saveGeometry()); }

void restoreListColumns(QTreeWidget* list)
{
    const int columns = list->columnCount();
    restoreWidths(list, columns);
    restoreOrder(list, columns);
    restoreSort(list, columns);
}

void saveListColumns(const QTreeWidget* list)
{
    const int columns = list->columnCount();
    const QHeaderView* header = list->header();
    std::vector<int> widths;
    std::vector<int> order;
    for (int column = 0; column < columns; ++column) {
        widths.push_back(list->columnWidth(column));
        // logicalIndex(place) gives the column shown at each place, left to right, which is the
        // form restoreOrder reads back. Widths are stored by column, hidden ones included.
        order.push_back(header->logicalIndex(column));
    }
    storeNumbers(kWidthsKey, widths);
    storeNumbers(kOrderKey, order);
    platform::qt::userSettings().setValue(kSortColumnKey, header->sortIndicatorSection());
    platform::qt::userSettings().setValue(kSortOrderKey, static_cast<int>(header->sortIndicatorOrder()));
}

}  // namespace tb::catalogue
