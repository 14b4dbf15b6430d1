#pragma once
// Sorting without the mouse: a menu-bar entry "排序(&S)" listing the list's shown columns in
// their order on screen, and Ctrl+1… for the first columns. Each acts as a click on that
// column's header: by that column ascending, or reversed when it already sorts the list.

class QMainWindow;
class QTreeWidget;

namespace tb::catalogue {

void addSortMenu(QMainWindow& window, QTreeWidget* list);

}  // namespace tb::catalogue
