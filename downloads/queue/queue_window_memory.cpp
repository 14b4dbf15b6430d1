#include "downloads/queue/queue_window_memory.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <numeric>

#include "downloads/queue/queue_settings.h"

namespace tb::downloads::queue {
namespace {

// No one drags a column wider than this; a wider one is a damaged value.
constexpr int kWidestColumn = 4000;
// How much of the window must be on a screen for the user to reach its title and drag it.
constexpr QSize kGraspable(120, 40);

// The screen's free area where the window's top strip is in reach, if any is.
const QScreen* screenHolding(const QRect& frame)
{
    const QRect topStrip(frame.topLeft(), QSize(frame.width(), kGraspable.height()));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry() & topStrip;
        if (shared.width() >= kGraspable.width() && shared.height() >= kGraspable.height())
            return screen;
    }
    return nullptr;
}

void restorePlacement(QWidget& window, const WindowLayout& layout)
{
    if (layout.size && layout.size->isValid()) {
        QSize size = layout.size->expandedTo(window.minimumSize());
        // A window larger than every screen (a value no one could have dragged) is cut to one.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size()).expandedTo(window.minimumSize());
        window.resize(size);
    }
    if (layout.position && screenHolding(QRect(*layout.position, window.size())))
        window.move(*layout.position);
    if (layout.maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

bool isOrderOf(QList<int> order, int count)
{
    if (order.size() != count)
        return false;
    std::sort(order.begin(), order.end());
    QList<int> expected(count);
    std::iota(expected.begin(), expected.end(), 0);
    return order == expected;
}

void restoreColumns(QHeaderView& columns, const WindowLayout& layout)
{
    const int count = columns.count();
    if (layout.columnWidths.size() == count)
        for (int column = 0; column < count; ++column) {
            const int width = layout.columnWidths[column];
            if (width >= columns.minimumSectionSize() && width <= kWidestColumn)
                columns.resizeSection(column, width);
        }
    if (isOrderOf(layout.columnOrder, count))
        for (int visual = 0; visual < count; ++visual)
            columns.moveSection(columns.visualIndex(layout.columnOrder[visual]), visual);
}

}  // namespace

void restoreWindowLayout(QWidget& window, QHeaderView& columns)
{
    const WindowLayout layout = queueWindowLayout();
    restorePlacement(window, layout);
    restoreColumns(columns, layout);
}

void rememberWindowLayout(const QWidget& window, const QHeaderView& columns)
{
    WindowLayout layout;
    layout.maximized = window.isMaximized();
    // A maximised or minimised window keeps the place it had before.
    if (!window.isMaximized() && !window.isMinimized()) {
        layout.position = window.pos();
        layout.size = window.size();
    }
    for (int column = 0; column < columns.count(); ++column)
        layout.columnWidths << columns.sectionSize(column);
    for (int visual = 0; visual < columns.count(); ++visual)
        layout.columnOrder << columns.logicalIndex(visual);
    setQueueWindowLayout(layout);
}

}  // namespace tb::downloads::queue
