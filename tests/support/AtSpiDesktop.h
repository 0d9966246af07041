#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvanta::test {

// The accessibility service of a desktop session, as a screen-reader user runs it: at-spi2-core's
// bus launcher on the test's private session bus (start a DbusSession, inside a TestEnv, first),
// its accessibility bus and the AT-SPI registry. start() also turns Qt's AT-SPI bridge on for
// every application made after it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), so the bridge is on before
// any window is built; wait for QAccessible::isActive() once the application exists.
class AtSpiDesktop {
public:
    AtSpiDesktop() = default;
    ~AtSpiDesktop();
    AtSpiDesktop(const AtSpiDesktop&) = delete;
    AtSpiDesktop& operator=(const AtSpiDesktop&) = delete;

    bool start(QString* error = nullptr);
    // The accessibility bus's address, once started.
    QString address() const { return m_address; }

private:
    QProcess m_launcher;
    QString m_address;
};

// One accessible object as AT-SPI names it: the bus name of its application and its path.
struct AtSpiNode {
    QString service;
    QDBusObjectPath path;
    bool isNull() const { return service.isEmpty() || path.path().isEmpty() || path.path() == QLatin1String("/org/a11y/atspi/null"); }
};

// A screen reader's side of AT-SPI, for a test that runs the application in its own process:
// a connection of its own to the accessibility bus, whose calls wait in a local event loop, so
// the application's bridge answers on this same GUI thread. Each call gives up after 20 s.
class AtSpiClient {
public:
    explicit AtSpiClient(const QString& address);
    ~AtSpiClient();
    AtSpiClient(const AtSpiClient&) = delete;
    AtSpiClient& operator=(const AtSpiClient&) = delete;

    bool isConnected() const { return m_bus.isConnected(); }
    // The applications the registry knows, as its desktop's children.
    QList<AtSpiNode> applications();
    QList<AtSpiNode> children(const AtSpiNode& node);
    QString name(const AtSpiNode& node);
    QString roleName(const AtSpiNode& node);
    // The node's state set's "showing" bit: the object is drawn on the screen.
    bool showing(const AtSpiNode& node);
    // The names of the node's actions, in the order DoAction counts them.
    QStringList actions(const AtSpiNode& node);
    bool doAction(const AtSpiNode& node, int index);
    // The first node in a breadth-first walk below `root` whose role and name are these; a null
    // node when there is none.
    AtSpiNode find(const AtSpiNode& root, const QString& roleName, const QString& name);

private:
    QDBusMessage call(const AtSpiNode& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});

    QString m_connectionName;
    QDBusConnection m_bus;
};

} // namespace orvanta::test
