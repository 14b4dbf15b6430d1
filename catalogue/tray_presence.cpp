/*
 * Keeps a tray icon with a 显示/退出 menu on show while anything is followed or the download queue has
 * waiting or running tasks, and keeps it while the main window is hidden. Every follow-rule change
 * and every change of the queue's model reruns update(), which decides the icon's visibility.
 * Without a system tray nothing is wired and the icon stays null.
 */
#include "catalogue/tray_presence.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "catalogue/follow/follow_service.h"
#include "downloads/queue/download_queue.h"
#include "downloads/queue/queue_model.h"
#include "platform/qt/icons.h"
#include "platform/qt/user_settings.h"

namespace tb::catalogue {
namespace {

const QString kToldKey = QStringLiteral("tray/toldStillRunning");

}  // namespace

TrayPresence::TrayPresence(QWidget& window, follow::FollowService& service, downloads::queue::DownloadQueue& queue,
                           std::function<void()> show, std::function<void()> quit)
    : m_window(window), m_service(service), m_queue(queue), m_menu(std::make_unique<QMenu>())
{
    // Without a tray the object stays inert: isShown is false and tellStillRunning returns at
    // once.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_menu->addAction(QStringLiteral("显示"), this, show);
    m_menu->addAction(QStringLiteral("退出"), this, quit);
    m_icon = new QSystemTrayIcon(platform::qt::appIcon(), this);
    m_icon->setToolTip(QStringLiteral("Tunebasket"));
    // The menu has no Qt parent and the icon does not own it, so m_menu keeps it alive as long as
    // this object.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [show](QSystemTrayIcon::ActivationReason reason) {
        // A right click is left to the context menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            show();
    });
    connect(&m_service, &follow::FollowService::rulesChanged, this, &TrayPresence::update);
    QAbstractItemModel* tasks = m_queue.model();
    // Insertions, removals, resets and data changes all rerun update, so a task leaving Waiting or
    // Running can drop the icon.
    connect(tasks, &QAbstractItemModel::rowsInserted, this, &TrayPresence::update);
    connect(tasks, &QAbstractItemModel::rowsRemoved, this, &TrayPresence::update);
    connect(tasks, &QAbstractItemModel::modelReset, this, &TrayPresence::update);
    connect(tasks, &QAbstractItemModel::dataChanged, this, &TrayPresence::update);
    update();
}

TrayPresence::~TrayPresence() = default;

bool TrayPresence::isShown() const { return m_icon && m_icon->isVisible(); }

void TrayPresence::tellStillRunning()
{
    QSettings settings = platform::qt::userSettings();
    if (!m_icon || platform::qt::settingsFlag(settings, kToldKey, false))
        return;
    // The flag is written before the message shows, so a later call stays silent.
    settings.setValue(kToldKey, true);
    m_icon->showMessage(QStringLiteral("Tunebasket 仍在运行"),
                        QStringLiteral("程序在系统托盘中继续检查关注和下载。点击托盘图标的“显示”回到窗口，"
                                       "“退出”结束程序；也可在“关注”窗口中选择关闭窗口时退出程序。"));
}

bool TrayPresence::queueBusy() const
{
    const auto& tasks = m_queue.model()->tasks();
    return std::any_of(tasks.begin(), tasks.end(), [](const downloads::queue::QueueTask& task) {
        return task.state == downloads::queue::TaskState::Waiting || task.state == downloads::queue::TaskState::Running;
    });
}

// While the window is hidden to the tray the icon stays, or the user could not get it back.
void TrayPresence::update()
{
    // Example: nothing followed and the last task finished while the window is visible gives
    // false, and the icon goes; with the window hidden it stays.
    const bool wanted = m_service.followsAnything() || queueBusy();
    if (wanted)
        m_icon->show();
    else if (m_window.isVisible())
        m_icon->hide();
}

}  // namespace tb::catalogue
