#pragma once
// The desktop's session bus for tests that watch what the program tells the desktop: a bus of
// the test's own (dbus-daemon, ended with the test) and a stand-in for the notification
// server that keeps what it is sent.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tb::test_support {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when dbus-daemon could not start.
    const QString& address() const { return m_address; }

private:
    QString m_address;
    int m_pid = 0;
};

// Registered as org.freedesktop.Notifications on a bus, it keeps each notification's summary
// and body in the order they came.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeoutMs);
};

}  // namespace tb::test_support
