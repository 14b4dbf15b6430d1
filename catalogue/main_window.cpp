#include "catalogue/main_window.h"

#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <array>

#include "catalogue/catalogue_actions.h"
#include "catalogue/follow/follow_service.h"
#include "catalogue/keyword_history.h"
#include "catalogue/keyword_search.h"
#include "catalogue/main_window_accessibility.h"
#include "catalogue/site_addresses.h"
#include "catalogue/song_filter.h"
#include "catalogue/song_list.h"
#include "catalogue/sort_menu.h"
#include "catalogue/tray_presence.h"
#include "catalogue/window_memory.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/history_marks.h"
#include "downloads/window/download_window.h"
#include "platform/config.h"
#include "platform/qt/icons.h"
#include "platform/qt/local_text.h"
#include "player/player_window.h"
#include "shell/shared_state.h"

namespace tb::catalogue {
namespace {

constexpr QPoint kWindowPosition(50, 50);
constexpr QSize kOuterSize(873, 524);

// Places at the first-start size; the list and the author link move with the window's
// bottom-right corner when it is made bigger, the top strip stays where it is.
constexpr QRect kSongListPlace(6, 78, 850, 370);
constexpr QRect kAuthorLabelPlace(704, 456, 152, 16);
constexpr QRect kFilterButtonPlace(834, 58, 22, 20);
constexpr int kFilterBoxWidth = 300;
constexpr int kFilterBoxHeight = 24;
constexpr int kFilterGap = 4;

constexpr int kSongNameColumn = 2;
constexpr int kUploaderColumn = 5;
constexpr int kPublishedColumn = 6;
constexpr int kSongKeyColumn = 7;

struct ColumnLayout {
    const char* title;  // UTF-8
    int width;          // 0: holds data the user does not see
};
constexpr std::array<ColumnLayout, kSongListColumns> kColumns{{
    {"", 0},
    {"", 0},
    {"歌曲名称", 500},
    {"文件大小", 100},
    {"歌曲地址", 0},
    {"用户名称", 120},
    {"发布时间", 100},
    {"歌曲链接", 0},
}};

template <typename Control>
Control* place(Control* control, const char* name, QRect geometry, bool visible = true)
{
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(geometry);
    control->setVisible(visible);
    return control;
}

QPushButton* makeButton(QWidget* area, const char* name, const char* caption, QRect geometry, bool visible)
{
    return place(new QPushButton(QString::fromUtf8(caption), area), name, geometry, visible);
}

// A left click on the author link, or Enter or Space while it has the focus.
bool opensLink(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<const QKeyEvent*>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    }
    return false;
}

}  // namespace

MainWindow::MainWindow(const std::function<void()>& creationHandler, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tunebasket"));
    auto* area = new QWidget(this);
    setCentralWidget(area);
    // The queue goes on with the downloads a previous run left unfinished.
    m_downloadQueue = new downloads::queue::DownloadQueue(this);
    buildControls(area);
    buildSongList(area);
    buildFilter(area);
    buildMenus();
    buildFollowing();
    buildShortcuts();
    setTabOrder();
    // Typing goes into the keyword field at once, as the first control of the window.
    m_keywordBox->setFocus(Qt::OtherFocusReason);
    describeMainWindowControls(*this);
    // Until the frame is known the window itself takes the outer size; showEvent corrects
    // it once the window manager has framed the window. A place kept from the last run wins.
    setGeometry(QRect(kWindowPosition, kOuterSize));
    m_geometryRestored = restoreWindowGeometry(*this);
    restoreListColumns(m_songList);
    if (creationHandler)
        creationHandler();
}

void MainWindow::buildControls(QWidget* area)
{
    m_authorLabel = place(new QLabel(area), "标签1", kAuthorLabelPlace);
    m_authorLabel->setText(
        QStringLiteral("<a href=\"#\">%1</a>").arg(QString::fromStdString(platform::config::authorLabel()).toHtmlEscaped()));
    m_authorLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_authorLabel->setProperty("link", true);
    m_authorLabel->setCursor(Qt::PointingHandCursor);
    m_authorLabel->setFocusPolicy(Qt::TabFocus);  // Enter or Space on it opens the page
    m_authorLabel->installEventFilter(this);

    m_fetchButton = makeButton(area, "按钮2", "获取", {760, 16, 88, 40}, true);
    m_nextPageButton = makeButton(area, "按钮3", "下一页", {575, 16, 56, 40}, false);
    m_previousPageButton = makeButton(area, "按钮4", "上一页", {496, 16, 56, 40}, false);
    m_jumpButton = makeButton(area, "按钮5", "跳转", {417, 16, 56, 40}, false);
    m_pageBox = place(new QComboBox(area), "组合框1", {312, 21, 88, 20}, false);
    m_pageBox->setEditable(true);
    m_pageBox->setInsertPolicy(QComboBox::NoInsert);  // entries come only from paging forward
    m_searchButton = makeButton(area, "按钮6", "搜索", {223, 18, 81, 40}, true);
    m_keywordBox = place(new QLineEdit(area), "编辑框1", {17, 21, 197, 32});
    m_keywordHistory = new KeywordHistory(m_keywordBox);
    m_clearButton = makeButton(area, "按钮1", "刷新", {654, 16, 80, 40}, true);

    connectPageAction(m_fetchButton, fetchCatalogue);
    connectPageAction(m_nextPageButton, nextPage);
    connectPageAction(m_previousPageButton, previousPage);
    connectPageAction(m_jumpButton, jumpToPage);
    connect(m_searchButton, &QPushButton::clicked, this, &MainWindow::search);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clearList(*this); });
}

void MainWindow::connectPageAction(QPushButton* button, void (*action)(MainWindow&))
{
    connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
}

// The filter is applied again to whatever the action listed.
void MainWindow::runAction(void (*action)(MainWindow&))
{
    runPageAction(*this, action);
    showRowsMatching(m_songList, m_filterBox->text());
    noteListedRows();
}

void MainWindow::search()
{
    m_keywordHistory->record(m_keywordBox->text());
    runAction(runSearch);
}

void MainWindow::buildSongList(QWidget* area)
{
    m_songList = place(new QTreeWidget(area), "超级列表框1", kSongListPlace);
    m_songList->setColumnCount(kSongListColumns);
    m_songList->setRootIsDecorated(false);
    m_songList->setItemsExpandable(false);
    m_songList->setUniformRowHeights(true);
    m_songList->setAllColumnsShowFocus(true);
    m_songList->setAlternatingRowColors(true);
    m_songList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_songList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_songList->header()->setStretchLastSection(false);
    m_songList->header()->setSectionsMovable(true);
    makeSortableByValue(m_songList);
    for (int column = 0; column < kSongListColumns; ++column) {
        setColumnTitle(m_songList, column, QString::fromUtf8(kColumns[column].title));
        m_songList->setColumnWidth(column, kColumns[column].width);
        m_songList->setColumnHidden(column, kColumns[column].width == 0);
    }
    // A right press selects the row under the mouse unless it is already among the selected
    // rows (the view does that on any press) before the menu opens.
    m_songList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_songList, &QWidget::customContextMenuRequested, this, [this] { showSongMenu(QCursor::pos()); });
    new downloads::queue::HistoryMarks(
        m_songList, kSongNameColumn, [this](int row) { return cellText(m_songList, row, kSongNameColumn); }, *m_downloadQueue);
}

void MainWindow::buildFilter(QWidget* area)
{
    m_filterBox =
        place(new QLineEdit(area), "筛选框", {kSongListPlace.topLeft(), QSize(kFilterBoxWidth, kFilterBoxHeight)}, false);
    m_filterBox->setPlaceholderText(QStringLiteral("筛选列表（Esc 关闭）"));
    m_filterBox->setClearButtonEnabled(true);
    connect(m_filterBox, &QLineEdit::textChanged, this, [this](const QString& typed) { showRowsMatching(m_songList, typed); });
    m_filterButton = place(new QToolButton(area), "筛选按钮", kFilterButtonPlace);
    m_filterButton->setIcon(platform::qt::searchIcon());
    m_filterButton->setAutoRaise(true);
    m_filterButton->setToolTip(QStringLiteral("筛选列表 (Ctrl+F)"));
    connect(m_filterButton, &QToolButton::clicked, this, [this] { m_filterBox->isVisible() ? closeFilter() : openFilter(); });
}

void MainWindow::openFilter()
{
    m_filterBox->show();
    placeResizingControls();
    m_filterBox->setFocus(Qt::ShortcutFocusReason);
    m_filterBox->selectAll();
}

// Closing the filter shows every row again.
void MainWindow::closeFilter()
{
    m_filterBox->clear();
    m_filterBox->hide();
    placeResizingControls();
    m_songList->setFocus(Qt::OtherFocusReason);
}

void MainWindow::buildMenus()
{
    QMenu* about = menuBar()->addMenu(QStringLiteral("软件说明"));
    about->addAction(QStringLiteral("作者主页"), this, [] { platform::qt::openUrl(platform::config::authorUrl()); });

    m_songMenu = menuBar()->addMenu(QStringLiteral("菜单"));
    m_songMenu->menuAction()->setVisible(false);
    m_songMenu->menuAction()->setEnabled(false);
    m_songMenu->addAction(QStringLiteral("播放歌曲"), this, [this] { playSelectedSong(); });
    m_songMenu->addAction(QStringLiteral("下载歌曲"), this, [this] { downloadSelectedSong(); });
    m_songMenu->addAction(QStringLiteral("加入下载队列"), this, [this] { queueSelectedSongs(); });
    menuBar()->addAction(QStringLiteral("下载队列"), m_downloadQueue, &downloads::queue::DownloadQueue::showWindow);
    addSortMenu(*this, m_songList);
}

void MainWindow::showSongMenu(const QPoint& at) { m_songMenu->exec(at); }

void MainWindow::playSelectedSong()
{
    // Empty text when no row is selected; the player window copes with it.
    player::openPlayerWindow(this, cellText(m_songList, selectedRow(m_songList), kSongKeyColumn), shell::sharedState().listMode);
}

void MainWindow::downloadSelectedSong()
{
    downloads::openDownloadWindow(this, cellText(m_songList, selectedRow(m_songList), kSongNameColumn));
}

void MainWindow::queueSelectedSongs()
{
    const int listMode = shell::sharedState().listMode;
    std::vector<downloads::queue::ListedSong> songs;
    for (const int row : selectedRows(m_songList)) {
        const std::string key = cellText(m_songList, row, kSongKeyColumn);
        songs.push_back({cellText(m_songList, row, kSongNameColumn), cellText(m_songList, row, kUploaderColumn),
                         cellText(m_songList, row, kPublishedColumn), listedSongPageAddress(key, listMode)});
    }
    m_downloadQueue->addSongs(songs);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_authorLabel && opensLink(event)) {
        platform::qt::openUrl(platform::config::authorUrl());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_outerSizeFitted) {
        m_outerSizeFitted = true;
        fitOuterSize();
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    placeResizingControls();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveWindowGeometry(*this);
    saveListColumns(m_songList);
    if (hideToTray()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// What the window has grown beyond its first-start outer size moves the author link and
// widens the list; the open filter field takes the top of the list's place.
void MainWindow::placeResizingControls()
{
    const QSize outer = frameGeometry().size();
    const QSize grown(std::max(0, outer.width() - kOuterSize.width()), std::max(0, outer.height() - kOuterSize.height()));
    QRect list = kSongListPlace.adjusted(0, 0, grown.width(), grown.height());
    if (m_filterBox->isVisible())
        list.setTop(list.top() + kFilterBoxHeight + kFilterGap);
    m_songList->setGeometry(list);
    m_authorLabel->setGeometry(kAuthorLabelPlace.translated(grown.width(), grown.height()));
    m_filterButton->setGeometry(kFilterButtonPlace.translated(grown.width(), 0));
}

// The outer size includes the frame and title bar the window manager adds; it is also the
// smallest the window can be made. A place kept from the last run is left as it is.
void MainWindow::fitOuterSize()
{
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(kOuterSize - frame);
    if ((frame.width() <= 0 && frame.height() <= 0) || m_geometryRestored)
        return;
    resize(kOuterSize - frame);
    move(kWindowPosition);
}

}  // namespace tb::catalogue
