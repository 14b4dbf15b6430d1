#pragma once
// The song list `超级列表框1` as the catalogue and search use it: rows of eight cells
// holding local text (GBK). Each cell keeps its original bytes beside the text it shows,
// so reading a cell back gives exactly what was written. Rows and columns count from 0, in
// the order the user sees them (after sorting); reading or writing a cell that does not
// exist does nothing and reads as "".

#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <string>
#include <string_view>
#include <vector>

namespace tb::catalogue {

inline constexpr int kSongListColumns = 8;

void deleteAllRows(QTreeWidget* list);
int appendRow(QTreeWidget* list);  // the new, empty row's number
void setCellText(QTreeWidget* list, int row, int column, std::string_view localText);
std::string cellText(const QTreeWidget* list, int row, int column);
void setColumnTitle(QTreeWidget* list, int column, const QString& title);
// The row the user acted on last among the selected rows on show (the current row when it
// is selected, else the first selected); -1 when no row on show is selected. Rows a filter
// hides never count.
int selectedRow(const QTreeWidget* list);
// Every selected row on show, from the top.
std::vector<int> selectedRows(const QTreeWidget* list);

// A click on a column's header sorts the rows by the column's values, ascending with the
// indicator shown; the next click on it reverses them. Sizes ("980 KB" < "9.5 MB") go by
// bytes, times by time, other text by Chinese collation (pinyin), and rows of equal value
// keep the order they were listed in. Until the first click the rows stay in listing order.
// The header's sort indicator is the list's sort: setting it (as a restart does) sorts by it.
void makeSortableByValue(QTreeWidget* list);

// While one lives, rows stay where they are appended, so a fill can write a row's cells by
// the number appendRow gave; as it ends, the rows are sorted once. Nested ones sort at the
// outermost end.
class SortingSuspended {
public:
    explicit SortingSuspended(QTreeWidget* list);
    ~SortingSuspended();
    SortingSuspended(const SortingSuspended&) = delete;
    SortingSuspended& operator=(const SortingSuspended&) = delete;

private:
    QPointer<QTreeWidget> m_list;  // a handler run during the fill may close the window
    bool m_wasSorting;
};

}  // namespace tb::catalogue
