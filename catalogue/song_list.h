#pragma once
// The song list `超级列表框1` as the catalogue and search use it: rows of eight cells
// holding local text (GBK). Each cell keeps its original bytes beside the text it shows,
// so reading a cell back gives exactly what was written. Rows and columns count from 0;
// reading or writing a cell that does not exist does nothing and reads as "".

#include <QString>
#include <string>
#include <string_view>
#include <vector>

class QTreeWidget;

namespace tb::catalogue {

inline constexpr int kSongListColumns = 8;

void deleteAllRows(QTreeWidget* list);
int appendRow(QTreeWidget* list);  // the new, empty row's number
void setCellText(QTreeWidget* list, int row, int column, std::string_view localText);
std::string cellText(const QTreeWidget* list, int row, int column);
void setColumnTitle(QTreeWidget* list, int column, const QString& title);
// The row the user acted on last among the selected rows (the current row when it is
// selected, else the first selected); -1 when no row is selected.
int selectedRow(const QTreeWidget* list);
// Every selected row, from the top.
std::vector<int> selectedRows(const QTreeWidget* list);

}  // namespace tb::catalogue
