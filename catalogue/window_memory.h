#pragma once
// What the main window remembers between starts, in the user's settings file: where it was
// and how big, and the song list's column widths, column order and sort. Each value is
// checked as it is read; a missing, damaged or foreign one leaves that part at its default.

class QTreeWidget;
class QWidget;

namespace tb::catalogue {

// False when no usable geometry was stored: the window keeps its first-start place.
bool restoreWindowGeometry(QWidget& window);
void saveWindowGeometry(const QWidget& window);

// Columns the list hides stay hidden and keep their width of 0 whatever the file says.
void restoreListColumns(QTreeWidget* list);
void saveListColumns(const QTreeWidget* list);

}  // namespace tb::catalogue
