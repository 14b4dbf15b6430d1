// The main window's keys: every action of the window reachable from the keyboard, as on any
// desktop, with the keys shown in the menus and tooltips.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>

#include "catalogue/catalogue_actions.h"
#include "catalogue/keyword_search.h"
#include "catalogue/main_window.h"
#include "catalogue/site_addresses.h"
#include "catalogue/song_list.h"
#include "downloads/queue/download_queue.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"

namespace tb::catalogue {
namespace {

constexpr int kSongNameColumn = 2;
constexpr int kSongKeyColumn = 7;

void showKeyInTooltip(QWidget* control, const QKeySequence& keys)
{
    QString caption = control->toolTip();
    if (caption.isEmpty())
        if (const auto* button = qobject_cast<QAbstractButton*>(control))
            caption = button->text();
    control->setToolTip(QStringLiteral("%1 (%2)").arg(caption, keys.toString(QKeySequence::NativeText)));
}

// A key that clicks a page button while it is shown, as a click on it would.
void clickWhileShown(QWidget* window, QPushButton* button, const QKeySequence& keys)
{
    auto* shortcut = new QShortcut(keys, window);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isVisible())
            button->click();
    });
    showKeyInTooltip(button, keys);
}

QAction* songAction(QMenu* menu, const char* caption)
{
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8(caption))
            return action;
    return nullptr;
}

}  // namespace

void MainWindow::buildShortcuts()
{
    connect(m_keywordBox, &QLineEdit::returnPressed, this, &MainWindow::search);
    connect(m_pageBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (m_jumpButton->isVisible())
            m_jumpButton->click();
    });
    showKeyInTooltip(m_searchButton, QKeySequence(Qt::Key_Return));
    clickWhileShown(this, m_previousPageButton, QKeySequence(Qt::ALT | Qt::Key_Left));
    clickWhileShown(this, m_nextPageButton, QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this, &MainWindow::reload);
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, &MainWindow::openFilter);
    auto* closeFilterKey = new QShortcut(QKeySequence(Qt::Key_Escape), m_filterBox, nullptr, nullptr, Qt::WidgetShortcut);
    connect(closeFilterKey, &QShortcut::activated, this, &MainWindow::closeFilter);
    // Down from the filter field goes on to the rows it left.
    auto* toList = new QShortcut(QKeySequence(Qt::Key_Down), m_filterBox, nullptr, nullptr, Qt::WidgetShortcut);
    connect(toList, &QShortcut::activated, m_songList, [this] { m_songList->setFocus(Qt::ShortcutFocusReason); });

    // The row actions keep their places in the list's menu; the menu shows their keys.
    // Return belongs to the list alone: in the fields it searches or jumps.
    const struct {
        const char* caption;
        QKeySequence keys;
        QWidget* scope;
    } rowKeys[] = {
        {"播放歌曲", QKeySequence(Qt::Key_Return), m_songList},
        {"下载歌曲", QKeySequence(Qt::CTRL | Qt::Key_D), this},
        {"加入下载队列", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this},
    };
    for (const auto& rowKey : rowKeys) {
        QAction* action = songAction(m_songMenu, rowKey.caption);
        action->setShortcut(rowKey.keys);
        action->setShortcutContext(rowKey.scope == this ? Qt::WindowShortcut : Qt::WidgetShortcut);
        rowKey.scope->addAction(action);
    }
    auto* enterPlays = new QShortcut(QKeySequence(Qt::Key_Enter), m_songList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(enterPlays, &QShortcut::activated, this, &MainWindow::playSelectedSong);

    auto* copy = new QShortcut(QKeySequence::Copy, m_songList, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &MainWindow::copySelectedSongs);
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* menuKey = new QShortcut(keys, m_songList, nullptr, nullptr, Qt::WidgetShortcut);
        connect(menuKey, &QShortcut::activated, this, &MainWindow::showSongMenuAtRow);
    }
    // The queue window, as a browser's downloads open.
    auto* showQueue = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
    connect(showQueue, &QShortcut::activated, m_downloadQueue, &downloads::queue::DownloadQueue::showWindow);
    // Quits from any of the program's windows, as the desktop's programs do.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this, nullptr, nullptr, Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, this, &MainWindow::quitProgram);
}

// Left to right along the top strip, then the filter, the list and the author link.
void MainWindow::setTabOrder()
{
    const QList<QWidget*> order{m_keywordBox,         m_searchButton,   m_pageBox,     m_jumpButton,
                                m_previousPageButton, m_nextPageButton, m_clearButton, m_fetchButton,
                                m_filterButton,       m_filterBox,      m_songList,    m_authorLabel};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// The page shown, requested again: what 跳转 asks for with the box untouched, or the last
// search again. Nothing listed yet: nothing to reload.
void MainWindow::reload()
{
    switch (shell::sharedState().listMode) {
    case 1: runAction(loadCataloguePage); break;
    case 2: runAction(repeatSearch); break;
    default: break;
    }
}

// At the current row (or the list's top when there is none), where the keyboard user looks.
void MainWindow::showSongMenuAtRow()
{
    QRect row = m_songList->visualItemRect(m_songList->currentItem());
    if (!row.isValid() || !m_songList->viewport()->rect().intersects(row))
        row = QRect(0, 0, 1, 1);
    showSongMenu(m_songList->viewport()->mapToGlobal(QPoint(row.left() + 16, row.bottom())));
}

// One line per selected row: the song's name and its page's address, tab between.
void MainWindow::copySelectedSongs()
{
    const int listMode = shell::sharedState().listMode;
    QString lines;
    for (const int row : selectedRows(m_songList)) {
        lines += platform::qt::fromLocal(cellText(m_songList, row, kSongNameColumn)) + QLatin1Char('\t')
                 + QString::fromStdString(listedSongPageAddress(cellText(m_songList, row, kSongKeyColumn), listMode))
                 + QLatin1Char('\n');
    }
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines);
}

}  // namespace tb::catalogue
