/*
 * Starts the accessibility bus launcher and talks to accessible objects over its bus the way a
 * screen reader does. AtSpiDesktop::start() runs the launcher and polls it for the bus address,
 * which a client then connects to; the desktop object has to outlive that client, since its
 * destructor stops the launcher. Every client query goes through call(), which waits in a nested
 * event loop. find() is built on the single queries, so a walk costs several round trips for each
 * node.
 */
#include "support/AtSpiDesktop.h"

#include "support/ChildProcess.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace orvanta::test {

namespace {

constexpr int kCallMs = 20000;
// AT-SPI's state bit for "showing" (ATSPI_STATE_SHOWING), in the first of the two state words.
constexpr int kStateShowing = 25;

// The a(so) of GetChildren and the registry's desktop.
QList<AtSpiNode> nodesOf(const QDBusMessage& reply)
{
    QList<AtSpiNode> nodes;
    // An error, a timeout and an empty reply all give an empty list, so callers cannot tell a
    // failed call from a node without children.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nodes;
    // The const is needed: QDBusArgument overloads beginArray() and beginStructure(), and the
    // const versions read while the others write.
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        AtSpiNode node;
        argument.beginStructure();
        argument >> node.service >> node.path;
        argument.endStructure();
        nodes.append(node);
    }
    argument.endArray();
    return nodes;
}

} // namespace

// Also runs when start() failed or was never called, so stopChild() has to accept a process that
// is not running.
AtSpiDesktop::~AtSpiDesktop() { stopChild(m_launcher); }

bool AtSpiDesktop::start(QString* error)
{
    // The caller builds the text first, so errorString() is read before the launcher is stopped.
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stopChild(m_launcher);
        return false;
    };
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return fail(QStringLiteral("no session bus for the accessibility service"));
    m_launcher.setProgram(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    m_launcher.setArguments({ QStringLiteral("--launch-immediately") });
    // The launcher's error output appears in the test's own, while its standard output stays
    // captured.
    m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher.start();
    if (!m_launcher.waitForStarted(5000))
        return fail(QStringLiteral("at-spi-bus-launcher did not start: ") + m_launcher.errorString());
    // No event loop runs yet: ask the launcher with dbus-send until its bus is up.
    QElapsedTimer timer;
    // The limit is checked only between attempts, so a query begun just before 15 s can add up to
    // 5 s more.
    timer.start();
    while (timer.elapsed() < 15000 && m_launcher.state() == QProcess::Running) {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress") });
        if (ask.waitForFinished(5000) && ask.exitCode() == 0) {
            const QString out = QString::fromUtf8(ask.readAllStandardOutput());
            // The address is the quoted part of the reply. For the line string "unix:abstract=x"
            // the quotes are at 7 and 23, so mid(8, 15) takes what lies between. An empty pair, at
            // 7 and 8, fails the test below and the query is repeated.
            const int open = out.indexOf(QLatin1Char('"'));
            const int close = out.lastIndexOf(QLatin1Char('"'));
            if (open >= 0 && close > open + 1) {
                m_address = out.mid(open + 1, close - open - 1);
                // Set only once an address is known, so a failed start leaves the environment as
                // it was.
                qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
                return true;
            }
        }
        QThread::msleep(50);
    }
    return fail(QStringLiteral("at-spi-bus-launcher gave no accessibility bus"));
}

// The name must be unique because Qt returns the existing connection when a name is reused. It is
// declared before m_bus, so it is ready when the connection is made.
AtSpiClient::AtSpiClient(const QString& address)
    : m_connectionName(QStringLiteral("atspi-client-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_bus(QDBusConnection::connectToBus(address, m_connectionName))
{
}

// This only drops Qt's named reference; the connection closes when m_bus is destroyed right after.
AtSpiClient::~AtSpiClient() { QDBusConnection::disconnectFromBus(m_connectionName); }

QDBusMessage AtSpiClient::call(const AtSpiNode& node, const QString& interface, const QString& method,
                               const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path.path(), interface, method);
    message.setArguments(arguments);
    // A blocking call would deadlock until the timeout when the application asked lives on this
    // thread. The nested loop lets it answer, but also delivers timers and other events, so the
    // interface may change during any query.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, kCallMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

QList<AtSpiNode> AtSpiClient::applications()
{
    return children({ QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root")) });
}

QList<AtSpiNode> AtSpiClient::children(const AtSpiNode& node)
{
    return nodesOf(call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
}

QString AtSpiClient::name(const AtSpiNode& node)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name") });
    // Properties.Get wraps its value in a D-Bus variant, so it is unwrapped twice: to the QVariant
    // inside, then to the string.
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString AtSpiClient::roleName(const AtSpiNode& node)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

bool AtSpiClient::showing(const AtSpiNode& node)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    if (reply.arguments().isEmpty())
        return false;
    // The states come as 32-bit words, lowest states first. State 25 is therefore tested in the
    // first word with 1u << 25, which is 0x2000000.
    QList<uint> words;
    reply.arguments().first().value<QDBusArgument>() >> words;
    return !words.isEmpty() && (words.first() & (1u << kStateShowing));
}

QStringList AtSpiClient::actions(const AtSpiNode& node)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    QStringList names;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return names;
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keyBinding;
        argument.beginStructure();
        // All three strings have to be read to reach the end of the structure, though only the
        // name is kept. Each action adds one name, so a position in the result is the index for
        // doAction().
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        names << name;
    }
    argument.endArray();
    return names;
}

bool AtSpiClient::doAction(const AtSpiNode& node, int index)
{
    const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), { index });
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

AtSpiNode AtSpiClient::find(const AtSpiNode& root, const QString& role, const QString& wanted)
{
    QList<AtSpiNode> queue { root };
    // Nodes already seen are not recorded, so this limit is what ends the walk if the tree loops
    // or keeps growing. Null nodes count towards it too.
    for (int visited = 0; !queue.isEmpty() && visited < 20000; ++visited) {
        const AtSpiNode node = queue.takeFirst();
        if (node.isNull())
            continue;
        const QString nodeRole = roleName(node);
        // The name is asked for only when the role fits, which saves a round trip on other nodes.
        // This test precedes the skip below, so a list or table can itself be the result.
        if (nodeRole == role && name(node) == wanted)
            return node;
        // Rows of other lists and tables are not walked: what is sought is a list or above.
        if (nodeRole == QLatin1String("list") || nodeRole == QLatin1String("table"))
            continue;
        // Appending at the end while taking from the front makes the walk breadth-first, so the
        // match nearest to the root wins.
        queue << children(node);
    }
    return {};
}

} // namespace orvanta::test
