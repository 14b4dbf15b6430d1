// The main window's part in following uploaders and keywords: the 关注 menu, 关注此用户 in the
// list's menu, the 新 marks of the rows never listed before, and hiding to the tray.

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include "catalogue/follow/follow_service.h"
#include "catalogue/follow_window.h"
#include "catalogue/main_window.h"
#include "catalogue/new_marks.h"
#include "catalogue/site_addresses.h"
#include "catalogue/song_list.h"
#include "catalogue/tray_presence.h"
#include "platform/qt/local_text.h"
#include "shell/shared_state.h"

namespace tb::catalogue {
namespace {

constexpr int kSongNameColumn = 2;
constexpr int kUploaderColumn = 5;
constexpr int kSongKeyColumn = 7;
constexpr int kCatalogueMode = 1;  // the list holds catalogue rows, which name their uploaders

QString rowPageAddress(const QTreeWidgetItem& row)
{
    const QByteArray key = row.text(kSongKeyColumn).toLatin1();
    return QString::fromStdString(listedSongPageAddress(key.toStdString(), kCatalogueMode));
}

}  // namespace

MainWindow::~MainWindow() = default;

void MainWindow::buildFollowing()
{
    m_followService = std::make_unique<follow::FollowService>(*m_downloadQueue);
    showNewMarks(m_songList, kSongNameColumn);

    m_followUploaderAction = m_songMenu->addAction(QStringLiteral("关注此用户"), this, [this] { followSelectedUploader(); });
    connect(m_songMenu, &QMenu::aboutToShow, this, [this] {
        const bool catalogueRow = shell::sharedState().listMode == kCatalogueMode && selectedRow(m_songList) >= 0;
        m_followUploaderAction->setVisible(catalogueRow);
    });

    QMenu* following = menuBar()->addMenu(QStringLiteral("关注"));
    following->addAction(QStringLiteral("关注关键词…"), this, [this] { askForKeyword(); });
    following->addAction(QStringLiteral("关注的用户和新歌…"), this, [this] { showFollowWindow(); });

    m_tray = std::make_unique<TrayPresence>(
        *this, *m_followService, *m_downloadQueue, [this] { showFromTray(); }, [this] { quitProgram(); });
}

FollowWindow* MainWindow::followWindow()
{
    if (!m_followWindow)
        m_followWindow = new FollowWindow(*m_followService, this);
    return m_followWindow;
}

void MainWindow::showFollowWindow()
{
    FollowWindow* window = followWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::followSelectedUploader()
{
    const int row = selectedRow(m_songList);
    if (row < 0 || shell::sharedState().listMode != kCatalogueMode)
        return;
    const QString uploader = platform::qt::fromLocal(cellText(m_songList, row, kUploaderColumn)).trimmed();
    if (!uploader.isEmpty())
        m_followService->followUploader(uploader);
}

void MainWindow::askForKeyword()
{
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("关注关键词"));
    dialog.setLabelText(QStringLiteral("有新歌的名称包含这个关键词时通知你(&K)："));
    dialog.setTextValue(m_keywordBox->text().trimmed());
    dialog.setOkButtonText(QStringLiteral("关注"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString keyword = dialog.textValue().trimmed();
    if (!keyword.isEmpty())
        m_followService->followKeyword(keyword);
}

// The rows now listed, as the user sees them; those listed for the first time get their mark
// when the answer comes, unless another listing came first.
void MainWindow::noteListedRows()
{
    static int listing = 0;
    const int thisListing = ++listing;
    if (shell::sharedState().listMode != kCatalogueMode)
        return;
    QStringList addresses;
    for (int row = 0; row < m_songList->topLevelItemCount(); ++row)
        addresses.push_back(rowPageAddress(*m_songList->topLevelItem(row)));
    QTreeWidget* list = m_songList;
    m_followService->noteListed(addresses, [list, thisListing](const QSet<QString>& firstTime) {
        if (thisListing == listing)
            markNewRows(list, kSongNameColumn, firstTime, rowPageAddress);
    });
}

void MainWindow::quitProgram()
{
    m_quitting = true;
    QApplication::setQuitOnLastWindowClosed(true);
    close();
    QCoreApplication::quit();
}

void MainWindow::showFromTray()
{
    QApplication::setQuitOnLastWindowClosed(true);
    showNormal();
    raise();
    activateWindow();
}

// With the tray on show, closing the window leaves the program running there, unless the user
// chose to quit on close; other windows closed meanwhile do not end it either.
bool MainWindow::hideToTray()
{
    if (m_quitting || !m_tray->isShown() || quitsOnClose())
        return false;
    QApplication::setQuitOnLastWindowClosed(false);
    hide();
    m_tray->tellStillRunning();
    return true;
}

}  // namespace tb::catalogue
