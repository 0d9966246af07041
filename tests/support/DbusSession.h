#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace orvanta::test {

// A private D-Bus session bus for one test process, optionally with a Secret Service
// (gnome-keyring-daemon, secrets component only, login keyring unlocked with an empty password).
// The bus has no service-activation folders, so nothing is started behind the test's back.
// start() sets DBUS_SESSION_BUS_ADDRESS for this process; make a TestEnv first so the keyring
// files land in the private HOME.
class DbusSession {
public:
    DbusSession() = default;
    ~DbusSession();
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    // Empty when dbus-daemon (and, with `withKeyring`, gnome-keyring-daemon) is installed;
    // otherwise the names of the missing programs.
    static QString missingPrograms(bool withKeyring);

    bool start(QString* error = nullptr);
    // Starts the Secret Service inside the bus and waits until it owns org.freedesktop.secrets.
    // With `unlockLogin` false the daemon runs as in a headless session: nothing creates or
    // unlocks the login keyring.
    bool startKeyring(QString* error = nullptr, bool unlockLogin = true);
    void stopKeyring();
    void stop();

    QString address() const { return m_address; }
    // Whether `name` currently has an owner on the bus (asked with dbus-send).
    bool nameHasOwner(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QString m_address;
    QProcess m_bus;
    QProcess m_keyring;
};

} // namespace orvanta::test
