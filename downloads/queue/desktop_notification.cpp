/*
 * Builds the queue-finished text and sends it as a Notify call to the freedesktop notification
 * service on the session bus, returning without waiting for a reply.
 */
#include "downloads/queue/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tb::downloads::queue {

void notifyQueueFinished(int finished, int failed)
{
    const QString body = failed > 0 ? QStringLiteral("%1 首歌曲下载完成，%2 首失败。").arg(finished).arg(failed)
                                    : QStringLiteral("%1 首歌曲下载完成。").arg(finished);
    notifyDesktop(QStringLiteral("下载队列已完成"), body, QStringLiteral("folder-download"));
}

void notifyDesktop(const QString& summary, const QString& body, const QString& icon)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    constexpr int kServerDefaultTimeout = -1;
    // Notify's arguments in order: application name, 0 as the id to replace (a new notification),
    // icon, summary, body, no actions, no hints, and -1 so the server picks how long it shows.
    notify << QStringLiteral("Tunebasket") << 0u << icon << summary << body << QStringList() << QVariantMap()
           << kServerDefaultTimeout;
    bus.send(notify);
}

}  // namespace tb::downloads::queue
