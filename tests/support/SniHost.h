#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace orvanta::test {

class SniWatcher;
class SniNotifications;

// Our own stand-ins for a desktop's tray and notification server on the session bus of
// $DBUS_SESSION_BUS_ADDRESS (a private DbusSession): an org.kde.StatusNotifierWatcher that
// reports a registered host (so Qt's tray icons become StatusNotifierItems over D-Bus) and an
// org.freedesktop.Notifications that records each Notify. They answer on a thread and a
// connection of their own, so the test's GUI thread may call into its own tray icon meanwhile;
// what they record is read on the thread that made the SniHost.
class SniHost : public QObject {
    Q_OBJECT
public:
    struct Notification {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        int expireTimeout = 0;
        quint32 id = 0;
    };

    SniHost();
    ~SniHost() override;

    // Owns both service names; make a QCoreApplication first.
    bool start(QString* error = nullptr);
    void stop();

    // The items registered so far, as "<service>" or "<sender><path>".
    QStringList registeredItems() const { return m_items; }
    QList<Notification> notifications() const { return m_notifications; }

signals:
    void itemRegistered(const QString& item);
    void notified(const QString& summary, const QString& body);

private:
    std::unique_ptr<QThread> m_thread;
    SniWatcher* m_watcher = nullptr;
    SniNotifications* m_notifier = nullptr;
    QString m_connectionName;
    QStringList m_items;
    QList<Notification> m_notifications;
};

} // namespace orvanta::test

Q_DECLARE_METATYPE(orvanta::test::SniHost::Notification)
