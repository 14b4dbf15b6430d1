#include "downloads/queue/history_marks.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "catalogue/site_addresses.h"
#include "downloads/queue/download_queue.h"
#include "platform/qt/icons.h"
#include "platform/qt/local_text.h"

namespace tb::downloads::queue {
namespace {

// A green disc with a white tick, drawn here so it looks the same under every style, and
// drawn for each device pixel ratio so it stays sharp on scaled screens.
void paintTick(QPainter& painter)
{
    constexpr qreal kSize = 16;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2e, 0x9d, 0x4f));
    painter.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
    QPainterPath tick;
    tick.moveTo(4.5, 8.5);
    tick.lineTo(7, 11);
    tick.lineTo(11.5, 5.5);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

QByteArray keyOf(const std::string& localName) { return QByteArray(localName.data(), static_cast<qsizetype>(localName.size())); }

}  // namespace

HistoryMarks::HistoryMarks(QTreeWidget* list, int nameColumn, SongNameOf songNameOf, DownloadQueue& queue)
    : QObject(list),
      m_list(list),
      m_nameColumn(nameColumn),
      m_songNameOf(std::move(songNameOf)),
      m_queue(queue),
      m_icon(platform::qt::drawnIcon(16, paintTick))
{
    QAbstractItemModel* model = list->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &HistoryMarks::scheduleMarking);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // Our own marks change these roles only.
                const bool ownMark = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
                    return role == Qt::DecorationRole || role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole
                           || role == kMarkedRole;
                });
                if (!ownMark)
                    scheduleMarking();
            });
    // A new page: files may have gone since the history was last looked at.
    connect(model, &QAbstractItemModel::modelReset, &queue, &DownloadQueue::refreshHistory);
    connect(&queue, &DownloadQueue::historyChanged, this, &HistoryMarks::scheduleMarking);
}

void HistoryMarks::scheduleMarking()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        markRows();
    });
}

void HistoryMarks::markRows()
{
    if (m_marking) {
        scheduleMarking();  // a pass is yielding below: look again after it
        return;
    }
    m_marking = true;
    // Building an address lets window events through, and the list may change meanwhile:
    // first the addresses of the names not seen before, then the marks on the rows as they are.
    std::vector<std::string> names;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        names.push_back(m_songNameOf(row));
    for (const std::string& name : names)
        if (!name.empty() && !m_addresses.contains(keyOf(name)))
            m_addresses.insert(keyOf(name), platform::qt::fromLocal(catalogue::songFileAddress(name)));
    bool unknownLeft = false;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const std::string name = m_songNameOf(row);
        const auto address = m_addresses.constFind(keyOf(name));
        if (!name.empty() && address == m_addresses.constEnd()) {
            unknownLeft = true;
            continue;
        }
        const bool downloaded = !name.empty() && m_queue.downloadedBefore(*address);
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (item->data(m_nameColumn, kMarkedRole).toBool() == downloaded)
            continue;
        item->setData(m_nameColumn, kMarkedRole, downloaded);
        item->setIcon(m_nameColumn, downloaded ? m_icon : QIcon());
        item->setToolTip(m_nameColumn, downloaded ? QStringLiteral("已下载过") : QString());
        // Assistive technology reads the cell's text, not its icon: the mark goes with it.
        item->setData(m_nameColumn, Qt::AccessibleDescriptionRole, downloaded ? QStringLiteral("已下载过") : QVariant());
    }
    m_marking = false;
    if (unknownLeft)
        scheduleMarking();
}

}  // namespace tb::downloads::queue
