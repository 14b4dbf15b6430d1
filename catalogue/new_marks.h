#pragma once
// The 新 marks of the song list: rows whose song page was never listed before are shown bold
// with "新" before the song's name until the next listing. Only how the rows are drawn and
// described changes; the cells' texts, which other windows read, stay the site's bytes.

#include <QSet>
#include <QString>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace tb::catalogue {

inline constexpr int kNewSongRole = Qt::UserRole + 41;  // true on the name cell of a new row

// Draws the mark in front of the name column's text.
void showNewMarks(QTreeWidget* list, int nameColumn);

// Marks the rows whose address (addressOf gives a row's song page address) is among
// firstTime; the other rows lose their mark.
void markNewRows(QTreeWidget* list, int nameColumn, const QSet<QString>& firstTime,
                 const std::function<QString(const QTreeWidgetItem&)>& addressOf);

}  // namespace tb::catalogue
