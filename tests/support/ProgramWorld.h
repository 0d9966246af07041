#pragma once

#include "support/AtSpiDesktop.h"
#include "support/DbusSession.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace orvanta::test
{

// What the end-to-end tests give the real desktop program (ORVANTA_BINARY) and its sidecar
// (ORVANTA_MCP_BINARY): a private home and X server for each test, on demand a private session bus
// with the accessibility bus on it, and `environment`, what the program and its clients start
// with. A test's buses put their variables into this process too: `environment` gets back the
// ones this process had when the world was made (make it before any test runs).
class ProgramWorld
{
public:
    ProgramWorld();
    ProgramWorld(const ProgramWorld&) = delete;
    ProgramWorld& operator=(const ProgramWorld&) = delete;

    // A new home and X server (1280x800) for one test, the development data folder and the
    // display in `environment`; false with `why` when one cannot be had or a program is missing.
    bool begin(QString* why);
    // A session bus and the accessibility bus on it, named in `environment`.
    bool startAccessibility(QString* why);
    // Stops the buses and the X server and removes the home.
    void end();

    const TestEnv& env() const { return *m_env; }
    // The program's data folder and the update's settings file under the private home.
    QString dataFolder() const;
    QString updateSettings() const;
    QString accessibilityAddress() const { return m_accessibility ? m_accessibility->address() : QString(); }

    QProcessEnvironment environment;

private:
    QProcessEnvironment m_startSession;
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<DbusSession> m_bus;
    std::unique_ptr<AtSpiDesktop> m_accessibility;
};

} // namespace orvanta::test
