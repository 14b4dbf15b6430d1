#pragma once
// The program's tray icon: on show while anything is followed or any song waits or downloads
// in the queue, where the desktop has a tray, and while the main window is hidden there. Its menu has 显示 (the main window back
// on top) and 退出; a click on the icon shows the window too.

#include <QObject>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tb::downloads::queue {
class DownloadQueue;
}

namespace tb::catalogue {

namespace follow {
class FollowService;
}

class TrayPresence : public QObject {
    Q_OBJECT
public:
    TrayPresence(QWidget& window, follow::FollowService& service, downloads::queue::DownloadQueue& queue,
                 std::function<void()> show, std::function<void()> quit);
    ~TrayPresence() override;

    // The icon is on show: closing the main window may hide it there.
    bool isShown() const;
    // Says once in the program's life on this account that the program goes on in the tray.
    void tellStillRunning();

private:
    void update();
    bool queueBusy() const;

    QWidget& m_window;
    follow::FollowService& m_service;
    downloads::queue::DownloadQueue& m_queue;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;  // null without a tray
};

}  // namespace tb::catalogue
