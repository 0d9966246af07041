#pragma once

#include "clientsetup/SetupTargets.h"
#include "clientsetup/SetupWorker.h"
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpSettingsStore.h"
#include "style/tools/StyleTranscriber.h"

#include <QJsonArray>
#include <QObject>
#include <QRect>
#include <QString>

class QTimer;

#include <functional>
#include <memory>

namespace orvanta::services
{
class RecordingFacade;
}
namespace orvanta::platform
{
class SessionLockWatcher;
}

namespace orvanta::services::compose
{
class ComposeService;
}

namespace orvanta::services::tts
{
class VolcTtsClient;
}

namespace orvanta::mcp
{

class McpAuditStore;
class McpBridge;
class McpRecordingSession;
class McpStepRecorder;
class McpClientRegistry;
class McpEventBus;
class McpToolDispatcher;
struct ComposeToolDeps;
struct StyleChoice;
struct StyleToolDeps;
struct TutorialToolDeps;

// Owns the MCP server of the desktop program: the switches, event bus, client registry, tool
// dispatcher, audit store and bridge. start() registers every tool family on the dispatcher in
// one fixed order, wires the settings events and starts the bridge last; the destructor deletes
// the bridge first, so no call arrives while the rest is torn down.
//
// GUI thread only: constructed, started and destroyed there; every connection is direct.
class McpHost : public QObject
{
    Q_OBJECT
public:
    // Filled by the start-up code before start(); each may stay empty. The AI recording side
    // receives copies of them.
    struct UiHooks {
        std::function<bool(const QRect& rect, const QString& clientName)> minimizeForAiRecording;
        std::function<void(const QString& title, const QString& text)> notifyFromMcp;
        std::function<void(const QString& clientName)> notifyAiBusy;
        std::function<int()> recordingFps;
    };

    // `facade` is not owned and may be null. Makes the switches store, bus, registry and
    // dispatcher; nothing listens and no tool is registered until start().
    explicit McpHost(services::RecordingFacade* facade, QObject* parent = nullptr);
    ~McpHost() override;

    // Opens "mcp-audit.db" in `dataDir`, registers the tool families, wires the settings
    // events and starts the bridge. Returns whether the bridge listens. A second call only logs.
    bool start(const QString& dataDir);

    // Why AI clients cannot reach this program although it runs (the token cannot be written,
    // no socket can be made); empty while the bridge listens or another instance serves them.
    QString bridgeProblem() const { return m_bridgeProblem; }
    // Tries to start the bridge again now; also done every 5 s while there is a problem.
    void retryBridge();

    // What get_status reports about recording.
    RecordingSnapshot recordingSnapshot() const;
    // `dataDir` + "/styles"; empty before start().
    QString stylesRoot() const;

    // The running program as client setup sees it, built afresh: the home folder, the sidecar
    // beside this program and the development mode.
    clientsetup::Env clientSetupEnv() const;
    // Recomputes, on the setup worker, the outdated guidance blocks that get_status reports; they
    // are taken over when the worker answers (until the first answer get_status reports none).
    void refreshClientSetupHints();

    services::RecordingFacade* const facade;
    UiHooks uiHooks;
    // The recordings folder (the works library), asked at every tutorial tool call; filled by
    // the start-up code before start(). Without it the tutorial tools are not registered.
    std::function<QString()> recordingsPath;
    // Paid recognition for style_analyze, filled by the start-up code before start(); each
    // empty part is refused by the tool.
    StyleTranscriber styleTranscriber;

    // The parts, owned by the host. The first four exist from construction; the audit store
    // and the bridge from start().
    McpSettingsStore* const settings;
    McpEventBus* const bus;
    McpClientRegistry* const registry;
    McpToolDispatcher* const dispatcher;
    // Where every client-setup job runs (the tools, the hints, the settings page), one at a time.
    clientsetup::SetupWorker* const setupWorker;
    McpBridge* bridge = nullptr;
    std::unique_ptr<McpAuditStore> audit;
    // With a facade, from start(): the AI side of recording and the lock watcher that pauses it.
    McpRecordingSession* recordingSession = nullptr;
    platform::SessionLockWatcher* lockWatcher = nullptr;
    // With a recording session, from start(): records tutorial steps take by take.
    McpStepRecorder* stepRecorder = nullptr;
    // From start(): the one compose service, a child of the host.
    services::compose::ComposeService* composeService = nullptr;

signals:
    // The bridge problem appeared, changed or went away (empty text).
    void bridgeProblemChanged(const QString& problem);

private:
    bool startBridge();
    BuiltinToolDeps builtinToolDeps();
    void startRecordingSession();
    void startStepRecorder();
    TutorialToolDeps tutorialToolDeps(); // McpHostTutorials.cpp
    StyleToolDeps styleToolDeps(); // McpHostStyles.cpp
    ComposeToolDeps composeToolDeps();
    std::function<StyleChoice(const QString&, const QString&, const QString&)> styleResolver() const;
    void wireSettingsEvents();
    void publishSwitchChange(Capability cap, bool on);
    void pruneConsentGrants();

    QString m_dataDir;
    bool m_started = false;
    QString m_bridgeProblem;
    QJsonArray m_outdatedGuidance; // what get_status reports as "guidance_targets"
    QTimer* m_bridgeRetry = nullptr;
    services::tts::VolcTtsClient* m_tts = nullptr; // step_tts's synthesis client, a child
};

} // namespace orvanta::mcp
