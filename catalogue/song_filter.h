#pragma once
// Narrowing the song list to the rows that hold what the user typed into the filter field.

#include <QString>

class QTreeWidget;

namespace tb::catalogue {

// Shows the rows in which some column on show contains typed, ignoring case and the
// difference between full-width and half-width forms ("ＡＢＣ" finds "abc"); hides and
// deselects the others. Empty text shows every row.
void showRowsMatching(QTreeWidget* list, const QString& typed);

}  // namespace tb::catalogue
