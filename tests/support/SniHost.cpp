/*
 * Plays the desktop's side of tray icons and notifications on the session bus and passes on to the
 * test what applications send. Two objects on a worker thread answer the D-Bus calls, and their
 * signals carry the data back to SniHost, which records it and emits its own signals. start()
 * brings up the connection, the thread, the objects and then the names; stop() takes the names and
 * objects off the bus before it ends the thread. Records reach SniHost through its thread's event
 * loop, so a test has to let that loop run before it looks for them.
 */
#include "support/SniHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QThread>
#include <QVariantMap>

namespace orvanta::test {

namespace {

const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kNotificationsService[] = "org.freedesktop.Notifications";
const char kNotificationsPath[] = "/org/freedesktop/Notifications";

} // namespace

// The watcher as the StatusNotifierItem protocol describes it, with one host always registered.
class SniWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList registeredItems() const { return m_items; }
    // Applications may ask this before they choose the tray protocol, so it has to be true from
    // the first call.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // Given "/StatusNotifierItem" from the caller ":1.42", the item becomes
    // ":1.42/StatusNotifierItem"; other text is kept as it is. A repeated registration is listed
    // once but signalled again.
    void RegisterStatusNotifierItem(const QString& service)
    {
        // A path alone names an object of the caller.
        const QString item = service.startsWith(QLatin1Char('/')) ? message().service() + service : service;
        if (!m_items.contains(item))
            m_items.append(item);
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    // Kept off the bus (the relay of D-Bus signals from another thread is not needed here).
    void StatusNotifierItemRegistered(const QString& item);

private:
    // Used on the worker thread; SniHost fills a list of its own from the signal, so the two need
    // no lock.
    QStringList m_items;
};

// Answers as a notification server without showing anything: Notify() packs its arguments into a
// Notification and signals it to SniHost, and closing is accepted without effect.
class SniNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(hints);
        SniHost::Notification n;
        n.appName = appName;
        n.appIcon = appIcon;
        n.summary = summary;
        n.body = body;
        n.actions = actions;
        n.expireTimeout = expireTimeout;
        // Ids start at 1, since 0 in replacesId means a new notification. A first call gets 1, a
        // call that replaces 1 gets 1 again, and the next new one gets 2.
        n.id = replacesId != 0 ? replacesId : ++m_lastId;
        emit received(n);
        return n.id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("Orvanta tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("sni-host");
    }
    void CloseNotification(uint) {}

signals:
    // Not on the bus: for the SniHost.
    void received(const orvanta::test::SniHost::Notification& notification);

private:
    uint m_lastId = 0;
};

SniHost::SniHost() = default;

SniHost::~SniHost() { stop(); }

bool SniHost::start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    // The notification crosses threads in a queued signal, which stores a copy and needs the type
    // known to the meta-object system.
    qRegisterMetaType<SniHost::Notification>();
    // The object's address in the name gives two hosts alive at once separate connections.
    m_connectionName = QStringLiteral("orvanta-sni-host-%1").arg(quintptr(this));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus: ") + bus.lastError().message());

    // With a thread of their own the objects can answer while the test's thread is blocked in a
    // synchronous D-Bus call to them; on the same thread that call would wait for itself.
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("SniHost"));
    m_watcher = new SniWatcher;
    m_notifier = new SniNotifications;
    // With this as the context the lambda runs on SniHost's thread, so its lists are touched there
    // and not on the worker.
    connect(m_watcher, &SniWatcher::StatusNotifierItemRegistered, this, [this](const QString& item) {
        if (!m_items.contains(item))
            m_items.append(item);
        emit itemRegistered(item);
    });
    connect(m_notifier, &SniNotifications::received, this, [this](const Notification& n) {
        m_notifications.append(n);
        emit notified(n.summary, n.body);
    });
    // Both objects were made without a parent, as moveToThread() refuses an object that has one.
    m_watcher->moveToThread(m_thread.get());
    m_notifier->moveToThread(m_thread.get());
    // Deferred deletes are still carried out as the thread finishes, so both objects are destroyed
    // on the thread they live in.
    connect(m_thread.get(), &QThread::finished, m_watcher, &QObject::deleteLater);
    connect(m_thread.get(), &QThread::finished, m_notifier, &QObject::deleteLater);
    m_thread->start();

    const auto options = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    // Objects are exported before the names are claimed, so a client that sees a name appear finds
    // its object there.
    if (!bus.registerObject(QLatin1String(kWatcherPath), m_watcher, options)
        || !bus.registerObject(QLatin1String(kNotificationsPath), m_notifier, options))
        return fail(QStringLiteral("cannot register the stand-ins: ") + bus.lastError().message());
    if (!bus.registerService(QLatin1String(kWatcherService)) || !bus.registerService(QLatin1String(kNotificationsService)))
        return fail(QStringLiteral("cannot own the service names: ") + bus.lastError().message());
    return true;
}

void SniHost::stop()
{
    // An empty name means there is no connection to close, which lets the destructor call stop()
    // again after an explicit one.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(QLatin1String(kWatcherService));
        bus.unregisterService(QLatin1String(kNotificationsService));
        bus.unregisterObject(QLatin1String(kWatcherPath));
        bus.unregisterObject(QLatin1String(kNotificationsPath));
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    if (m_thread) {
        m_thread->quit();
        // Waiting is needed because destroying a QThread that still runs aborts the program. Once
        // it returns the two objects are gone, so their pointers are only cleared.
        m_thread->wait();
        m_thread.reset();
    }
    m_watcher = nullptr;
    m_notifier = nullptr;
}

} // namespace orvanta::test

#include "SniHost.moc"
