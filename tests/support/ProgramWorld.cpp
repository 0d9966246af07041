/*
 * Builds the surroundings in which a test runs the real programs and describes them in
 * `environment`. The constructor saves the session variables the process started with; begin()
 * makes the home and the X server and rebuilds `environment`, and startAccessibility() adds the
 * buses' variables to it. So begin() comes first: run later, it would wipe those entries, and
 * dataFolder() and updateSettings() dereference the home it makes.
 */
#include "support/ProgramWorld.h"

#include <QFileInfo>

namespace orvanta::test
{

namespace
{

// What a private session bus and accessibility bus put in this process's environment.
const char* const kSessionVariables[] = { "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON" };

} // namespace

ProgramWorld::ProgramWorld()
{
    // Only variables that exist are stored, so begin() can tell an unset one from one set to an
    // empty text.
    const QProcessEnvironment start = QProcessEnvironment::systemEnvironment();
    for (const char* name : kSessionVariables) {
        if (start.contains(QLatin1String(name)))
            m_startSession.insert(QLatin1String(name), start.value(QLatin1String(name)));
    }
}

bool ProgramWorld::begin(QString* why)
{
    // An unset variable gives an empty path, which is not executable, so it fails here like a
    // wrong one, before anything is made.
    for (const char* program : { "ORVANTA_BINARY", "ORVANTA_MCP_BINARY" }) {
        if (!QFileInfo(qEnvironmentVariable(program)).isExecutable()) {
            *why = QStringLiteral("%1 must name the program it stands for").arg(QLatin1String(program));
            return false;
        }
    }
    m_env = std::make_unique<TestEnv>();
    if (!m_env->isValid()) {
        *why = QStringLiteral("no temporary home");
        return false;
    }
    m_xvfb = std::make_unique<XvfbServer>(QStringLiteral("1280x800x24"));
    if (!m_xvfb->start(why))
        return false;
    // TestEnv has put the private home into this process's environment.
    environment = QProcessEnvironment::systemEnvironment();
    // Each variable is removed first and put back only if the process had it at the start;
    // otherwise the address of an earlier test's bus would reach the programs.
    for (const char* name : kSessionVariables) {
        environment.remove(QLatin1String(name));
        if (m_startSession.contains(QLatin1String(name)))
            environment.insert(QLatin1String(name), m_startSession.value(QLatin1String(name)));
    }
    for (const char* name : { "QT_QPA_PLATFORM", "ORVANTA_MCP_DATA_DIR", "ORVANTA_MCP_SOCKET" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("ORVANTA_DEV"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), m_xvfb->display());
    return true;
}

bool ProgramWorld::startAccessibility(QString* why)
{
    // The session bus must be up before the accessibility bus that lives on it; when it fails, the
    // second start is skipped.
    m_bus = std::make_unique<DbusSession>();
    m_accessibility = std::make_unique<AtSpiDesktop>();
    if (!m_bus->start(why) || !m_accessibility->start(why))
        return false;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return true;
}

void ProgramWorld::end()
{
    // Users go before what they use, and the home goes last. Resetting an empty pointer does
    // nothing, so this also suits a begin() that stopped half way.
    m_accessibility.reset();
    m_bus.reset();
    m_xvfb.reset();
    m_env.reset();
}

QString ProgramWorld::dataFolder() const
{
    return m_env->dataHome() + QStringLiteral("/NorvQt/Orvanta-Dev");
}

QString ProgramWorld::updateSettings() const
{
    return m_env->home() + QStringLiteral("/.config/NorvQt/Orvanta-Dev.conf");
}

} // namespace orvanta::test
