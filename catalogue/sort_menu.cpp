#include "catalogue/sort_menu.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTreeWidget>
#include <vector>

namespace tb::catalogue {
namespace {

// As many as the list shows columns when it starts.
constexpr int kNumberedColumns = 4;

// The shown columns, left to right as the user arranged them.
std::vector<int> shownColumns(const QTreeWidget* list)
{
    std::vector<int> columns;
    const QHeaderView* header = list->header();
    for (int place = 0; place < header->count(); ++place) {
        const int column = header->logicalIndex(place);
        if (!header->isSectionHidden(column))
            columns.push_back(column);
    }
    return columns;
}

void sortBy(QTreeWidget* list, int column)
{
    QHeaderView* header = list->header();
    const bool reverse = header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder;
    header->setSortIndicator(column, reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void sortByShownColumn(QTreeWidget* list, int number)
{
    const std::vector<int> columns = shownColumns(list);
    if (number < static_cast<int>(columns.size()))
        sortBy(list, columns[static_cast<std::size_t>(number)]);
}

QKeySequence numberedKey(int number) { return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + number)); }

QString columnCaption(const QTreeWidget* list, int column)
{
    const QString title = list->headerItem()->text(column);
    return title.isEmpty() ? QStringLiteral("第 %1 列").arg(column + 1) : title;
}

// Built as it opens: the titles change between the newest uploads and the search results.
void fillMenu(QMenu* menu, QTreeWidget* list)
{
    menu->clear();
    const QHeaderView* header = list->header();
    int number = 0;
    for (const int column : shownColumns(list)) {
        QString caption = columnCaption(list, column);
        if (header->sortIndicatorSection() == column)
            caption += header->sortIndicatorOrder() == Qt::AscendingOrder ? QStringLiteral(" ↑") : QStringLiteral(" ↓");
        // The key is shown after a tab; the window's shortcuts below carry it.
        if (number < kNumberedColumns)
            caption += QLatin1Char('\t') + numberedKey(number).toString(QKeySequence::NativeText);
        menu->addAction(caption, list, [list, column] { sortBy(list, column); });
        ++number;
    }
}

}  // namespace

void addSortMenu(QMainWindow& window, QTreeWidget* list)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("排序(&S)"));
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, list] { fillMenu(menu, list); });
    fillMenu(menu, list);
    // The menu's items are rebuilt as it opens; the keys stay with the window and find their
    // column when pressed.
    for (int number = 0; number < kNumberedColumns; ++number) {
        auto* key = new QShortcut(numberedKey(number), &window);
        QObject::connect(key, &QShortcut::activated, list, [list, number] { sortByShownColumn(list, number); });
    }
}

}  // namespace tb::catalogue
