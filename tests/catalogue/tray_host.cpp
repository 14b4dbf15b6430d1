// The desktop's side of the tray for window tests on a private session bus, as a panel plays
// it: `tray_host watch LOG` owns org.kde.StatusNotifierWatcher (Qt then shows tray icons
// through it) and writes each icon's bus name to LOG as it registers; `tray_host click NAME
// LABEL` clicks the item with that label in the icon's menu, as a user does in the panel.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QObject>
#include <QVariantMap>
#include <cstdio>
#include <optional>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit Watcher(QString logPath) : m_logPath(std::move(logPath)) {}
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // A path instead of a name means the caller's own connection.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        m_items << name;
        QFile log(m_logPath);
        if (log.open(QIODevice::Append))
            log.write((name + QLatin1Char('\n')).toUtf8());
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QString m_logPath;
    QStringList m_items;
};

// The id of the item labelled label in a dbusmenu layout (id, properties, children).
std::optional<int> findItem(const QDBusArgument& layout, const QString& label)
{
    int id = 0;
    QVariantMap properties;
    std::optional<int> found;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')) == label)
        found = id;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        if (!found)
            found = findItem(child.variant().value<QDBusArgument>(), label);
    }
    layout.endArray();
    layout.endStructure();
    return found;
}

int click(const QString& service, const QString& label)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString path = QStringLiteral("/MenuBar");
    const QString menu = QStringLiteral("com.canonical.dbusmenu");
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, menu, QStringLiteral("GetLayout"));
    get << 0 << -1 << QStringList();
    const QDBusMessage layout = bus.call(get);
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
        std::fprintf(stderr, "GetLayout: %s\n", qPrintable(layout.errorMessage()));
        return 1;
    }
    const auto id = findItem(layout.arguments().at(1).value<QDBusArgument>(), label);
    if (!id) {
        std::fprintf(stderr, "no item %s\n", qPrintable(label));
        return 1;
    }
    QDBusMessage event = QDBusMessage::createMethodCall(service, path, menu, QStringLiteral("Event"));
    event << *id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    const QDBusMessage reply = bus.call(event);
    return reply.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("click"))
        return click(args[2], args[3]);
    if (args.size() != 3 || args[1] != QStringLiteral("watch")) {
        std::fprintf(stderr, "usage: tray_host watch LOG | tray_host click NAME LABEL\n");
        return 64;
    }
    Watcher watcher(args[2]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(
            QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties)
        || !bus.registerService(kWatcherService)) {
        std::fprintf(stderr, "cannot own %s\n", qPrintable(kWatcherService));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "tray_host.moc"
