#pragma once
// The main window: the song list, the buttons that fill and page it, the search field, the
// menu bar with the author link, and the list's context menu that opens the player and the
// download window. Every control carries its layout name as its Qt object name.
// Beyond those: keys for every action (main_window_keys.cpp), a filter field over the list,
// a list that grows with the window, and the window's place, columns and keywords kept
// between starts.
// Following uploaders and keywords: the 关注 menu, the list's 关注此用户, the 新 marks of rows
// never listed before, and the tray the window hides to when closed (main_window_follow.cpp).

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QToolButton;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace tb::downloads::queue {
class DownloadQueue;
}

namespace tb::catalogue {

namespace follow {
class FollowService;
}
class FollowWindow;
class KeywordHistory;
class TrayPresence;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // creationHandler runs once the window is built, before it is first shown.
    explicit MainWindow(const std::function<void()>& creationHandler = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    QTreeWidget* songList() const { return m_songList; }
    QComboBox* pageBox() const { return m_pageBox; }
    QPushButton* nextPageButton() const { return m_nextPageButton; }
    QPushButton* previousPageButton() const { return m_previousPageButton; }
    QPushButton* jumpButton() const { return m_jumpButton; }
    QLineEdit* keywordBox() const { return m_keywordBox; }
    // The filter field `筛选框`, hidden until Ctrl+F or the small search button.
    QLineEdit* filterBox() const { return m_filterBox; }
    // The hidden menu "菜单" whose items form the list's context menu.
    QMenu* songMenu() const { return m_songMenu; }
    downloads::queue::DownloadQueue* downloadQueue() const { return m_downloadQueue; }
    follow::FollowService* followService() const { return m_followService.get(); }
    // The 关注 window, made on first use.
    FollowWindow* followWindow();
    // Ends the program whatever the tray: 退出 and Ctrl+Q.
    void quitProgram();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls(QWidget* area);
    void buildSongList(QWidget* area);
    void buildFilter(QWidget* area);
    void buildMenus();
    void buildShortcuts();
    void setTabOrder();
    void connectPageAction(QPushButton* button, void (*action)(MainWindow&));
    void runAction(void (*action)(MainWindow&));
    void search();
    void reload();
    void showSongMenu(const QPoint& at);
    void showSongMenuAtRow();
    void copySelectedSongs();
    void openFilter();
    void closeFilter();
    void placeResizingControls();
    void playSelectedSong();
    void downloadSelectedSong();
    void queueSelectedSongs();
    void fitOuterSize();
    // Follow (main_window_follow.cpp).
    void buildFollowing();
    void showFollowWindow();
    void followSelectedUploader();
    void askForKeyword();
    void noteListedRows();
    void showFromTray();
    bool hideToTray();

    QLabel* m_authorLabel = nullptr;
    QPushButton* m_fetchButton = nullptr;
    QPushButton* m_nextPageButton = nullptr;
    QPushButton* m_previousPageButton = nullptr;
    QPushButton* m_jumpButton = nullptr;
    QComboBox* m_pageBox = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLineEdit* m_keywordBox = nullptr;
    QPushButton* m_clearButton = nullptr;
    QTreeWidget* m_songList = nullptr;
    QLineEdit* m_filterBox = nullptr;
    QToolButton* m_filterButton = nullptr;
    QMenu* m_songMenu = nullptr;
    KeywordHistory* m_keywordHistory = nullptr;
    downloads::queue::DownloadQueue* m_downloadQueue = nullptr;
    // Not children: the service's check thread and the tray use the download queue, so both
    // end before the window's children (the queue among them) go.
    std::unique_ptr<follow::FollowService> m_followService;
    std::unique_ptr<TrayPresence> m_tray;  // after the service: it watches the service
    FollowWindow* m_followWindow = nullptr;
    QAction* m_followUploaderAction = nullptr;
    bool m_quitting = false;
    bool m_outerSizeFitted = false;
    bool m_geometryRestored = false;
};

}  // namespace tb::catalogue
