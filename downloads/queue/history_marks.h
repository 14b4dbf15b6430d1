#pragma once
// Marks the rows of the song list whose song was downloaded before (the same address, the
// file still there) with an icon in the song-name column, told to assistive technology in the
// cell's description. Only the icon, tooltip and description change: the cells'
// texts, which other windows read, stay as they are.

#include <QHash>
#include <QIcon>
#include <QObject>
#include <functional>
#include <string>

class QTreeWidget;

namespace tb::downloads::queue {

class DownloadQueue;

class HistoryMarks : public QObject {
    Q_OBJECT
public:
    // songNameOf gives a row's song name as local text, as the download window reads it.
    using SongNameOf = std::function<std::string(int row)>;

    HistoryMarks(QTreeWidget* list, int nameColumn, SongNameOf songNameOf, DownloadQueue& queue);

    static constexpr int kMarkedRole = Qt::UserRole + 40;  // true on a marked name cell

private:
    void scheduleMarking();
    void markRows();

    QTreeWidget* m_list;
    const int m_nameColumn;
    SongNameOf m_songNameOf;
    DownloadQueue& m_queue;
    QHash<QByteArray, QString> m_addresses;  // song name (local text) -> file address
    QIcon m_icon;
    bool m_scheduled = false;
    bool m_marking = false;
};

}  // namespace tb::downloads::queue
