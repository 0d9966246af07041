/*
 * Runs a message bus daemon, and on request a keyring daemon, as child processes of the test.
 * start() writes a bus configuration into a temporary folder, reads the daemon's address from its
 * stdout and puts it in the environment, where dbus-send and the keyring find it. So start() must
 * succeed before startKeyring(), which then polls the bus until the keyring's name has an owner.
 * stop() ends both and also cleans up after a failed start().
 */
#include "support/DbusSession.h"

#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

namespace orvanta::test {

DbusSession::~DbusSession() { stop(); }

QString DbusSession::missingPrograms(bool withKeyring)
{
    QStringList missing;
    // dbus-send is needed even without the keyring, because nameHasOwner() runs it.
    QStringList programs{QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send")};
    if (withKeyring)
        programs << QStringLiteral("gnome-keyring-daemon");
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing << program;
    }
    return missing.join(QStringLiteral(", "));
}

bool DbusSession::start(QString* error)
{
    // Ends whatever was started so far; stop() skips a child that is not running, so this works at
    // any step.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        stop();
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder for the bus"));
    const QString config = m_dir.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + config);
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:dir=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    // Closing flushes the text to the file, so the daemon started next reads the whole
    // configuration.
    file.close();

    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    // The address goes to file descriptor 1, which is read below, and --nofork keeps the daemon a
    // direct child of m_bus, so that stop() can end it.
    m_bus.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                        QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    m_bus.start();
    if (!m_bus.waitForStarted(5000))
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString());
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // The address is complete once its newline has come. A wait that times out while the daemon
    // still runs is tried again, for about ten seconds in all; a daemon that has exited ends the
    // loop.
    while (timer.elapsed() < 10000 && !out.contains('\n')) {
        if (!m_bus.waitForReadyRead(500) && m_bus.state() != QProcess::Running)
            break;
        out += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(out.trimmed());
    if (m_address.isEmpty())
        return fail(QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_bus.readAllStandardError()));
    // Children started from now on inherit this, which is how dbus-send --session reaches this
    // bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool DbusSession::nameHasOwner(const QString& name) const
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
               QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:") + name});
    // A query that cannot start or takes over five seconds counts as "no owner".
    if (!ask.waitForFinished(5000))
        return false;
    return ask.readAllStandardOutput().contains("boolean true");
}

bool DbusSession::startKeyring(QString* error, bool unlockLogin)
{
    if (m_address.isEmpty()) {
        if (error)
            *error = QStringLiteral("the bus is not running");
        return false;
    }
    // --unlock reads the login keyring's password from standard input: an empty line creates
    // the keyring with an empty password and unlocks it.
    m_keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlockLogin)
        arguments.insert(1, QStringLiteral("--unlock"));
    m_keyring.setArguments(arguments);
    m_keyring.start();
    if (!m_keyring.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
        return false;
    }
    // Nothing runs an event loop here: push the line out before closing the channel.
    if (unlockLogin) {
        m_keyring.write("\n");
        m_keyring.waitForBytesWritten(3000);
    }
    m_keyring.closeWriteChannel();
    QElapsedTimer timer;
    timer.start();
    // A started process may not have claimed its name yet, so the bus is asked again after each 50
    // ms pause. The limit is checked only between queries, and one query may take five seconds, so
    // the wait can run past 15 seconds.
    while (timer.elapsed() < 15000) {
        if (nameHasOwner(QStringLiteral("org.freedesktop.secrets")))
            return true;
        if (m_keyring.state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    if (error)
        *error = QStringLiteral("gnome-keyring-daemon did not serve org.freedesktop.secrets: ")
            + QString::fromLocal8Bit(m_keyring.readAllStandardError());
    // Ends only the keyring; the bus stays up.
    stopKeyring();
    return false;
}

void DbusSession::stopKeyring() { stopChild(m_keyring); }

void DbusSession::stop()
{
    // The keyring goes first, while the bus it is connected to still runs.
    stopKeyring();
    stopChild(m_bus);
}

} // namespace orvanta::test
