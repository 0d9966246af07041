/*
 * Builds the settings window's MCP backend from the parts of a started host and then hands over to
 * installVoiceAndStyleRuntime for the remaining pages. Plain pointers go into a Parts value, while
 * live questions such as the client setup environment or the emergency latch go in as callbacks.
 * These capture raw pointers to the host and its session, and the backend is created with the host
 * as its parent.
 */
#include "app/SettingsRuntime.h"
#include "app/SettingsRuntimeVoiceStyle.h"

#include "mcp/host/McpHost.h"
#include "mcp/server/McpAuditStore.h"
#include "mcp/tools/McpRecordingSession.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/McpComponentsBackend.h"

#include <QCoreApplication>
#include <QDir>

namespace orvanta {

void installSettingsRuntime(MainWindow& window, mcp::McpHost& host)
{
    SettingsView* settings = window.settings();
    if (!settings)
        return;

    McpComponentsBackend::Parts parts;
    parts.settings = host.settings;
    parts.registry = host.registry;
    parts.audit = host.audit.get();
    parts.dispatcher = host.dispatcher;
    parts.bridge = host.bridge;
    parts.setupWorker = host.setupWorker;
#ifdef Q_OS_WIN
    parts.sidecarPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvanta-mcp.exe"));
#else
    parts.sidecarPath = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvanta-mcp"));
#endif
    // An unset or empty ORVANTA_DEV gives "orvanta"; any other value, even "0", gives
    // "orvanta-dev".
    parts.serverName = qEnvironmentVariableIsEmpty("ORVANTA_DEV") ? QStringLiteral("orvanta") : QStringLiteral("orvanta-dev");
    auto* backend = new McpComponentsBackend(std::move(parts), &host);

    mcp::McpHost* hostPtr = &host;
    backend->clientSetupEnvProvider = [hostPtr] { return hostPtr->clientSetupEnv(); };
    backend->refreshClientSetupHintsHook = [hostPtr] { hostPtr->refreshClientSetupHints(); };

    // Without a recording session the emergency callbacks stay unset, and the rest of the backend
    // is still installed.
    if (mcp::McpRecordingSession* session = host.recordingSession) {
        backend->emergencyLatchedProvider = [session] { return session->isEmergencyLatched(); };
        backend->emergencySourceProvider = [session] { return session->shownEmergencySource(); };
        backend->resumeEmergencyHook = [session] { session->resumeAfterEmergencyByUser(); };
        QObject::connect(session, &mcp::McpRecordingSession::emergencyLatchChanged, backend,
            [backend] { emit backend->changed(); });
    }

    settings->setMcpBackend(backend);
    installVoiceAndStyleRuntime(window, host);
}

} // namespace orvanta
