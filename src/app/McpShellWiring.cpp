/*
 * Joins the MCP host to the main window, mostly through the window's AI clients controller. Calls
 * from the host reach the window through the UI hooks, while client lists, permissions, events and
 * the emergency latch arrive by signals. Tutorial content takes a path of its own: the live model
 * asks for an id, and the file is read in that tutorial's queue and copied into plain live
 * structures. Each host part is wired only if its pointer is set.
 */
#include "app/McpShellWiring.h"

#include "core/RecordingsFolder.h"
#include "mcp/host/McpHost.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpSettingsStore.h"
#include "mcp/tools/McpRecordingSession.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"
#include "ui/main/AiClientsController.h"
#include "ui/main/MainWindow.h"

#include <QJsonObject>

#include <memory>

namespace orvanta {

std::optional<LiveTutorial> lookupLiveTutorial(const QString& tutorialsRoot, const QString& id)
{
    const services::tutorial::TutorialStore store(tutorialsRoot);
    const std::optional<services::tutorial::Tutorial> tutorial = store.load(id);
    if (!tutorial)
        return std::nullopt;
    LiveTutorial live;
    live.id = tutorial->id;
    live.title = tutorial->title;
    // A missing style object or name falls through the JSON defaults to an empty string.
    live.style = tutorial->extra.value(QStringLiteral("style")).toObject().value(QStringLiteral("name")).toString();
    for (const services::tutorial::TutorialStep& step : tutorial->steps) {
        LiveStep liveStep;
        liveStep.id = step.id;
        liveStep.title = step.title;
        liveStep.narration = step.narration;
        // -1 marks a step without a voice, which keeps it apart from a voice of 0 ms.
        liveStep.voiceMs = step.voice ? step.voice->durationMs : -1;
        liveStep.status = services::tutorial::stepStatusKey(step.status);
        live.steps.append(liveStep);
    }
    return live;
}

void installMcpUiHooks(mcp::McpHost& host, MainWindow* window)
{
    // The hooks hold the bare window pointer and, unlike the connections below, do not end with
    // it, so they must not be called after the window is gone.
    host.uiHooks.minimizeForAiRecording = [window](const QRect& target, const QString& clientName) {
        return window->aiClients()->minimizeForAiRecording(target, clientName);
    };
    host.uiHooks.notifyFromMcp = [window](const QString& title, const QString& text) {
        window->aiClients()->notifyFromMcp(title, text);
    };
    host.uiHooks.notifyAiBusy = [window](const QString& clientName) { window->aiClients()->notifyAiBusy(clientName); };
}

void connectMcpToMainWindow(mcp::McpHost& host, MainWindow* window)
{
    if (mcp::McpClientRegistry* registry = host.registry) {
        const auto pushClients = [registry, window] {
            QStringList names;
            for (const mcp::McpClientInfo& client : registry->connectedClients())
                names << client.name;
            window->setMcpConnectedClients(names);
        };
        QObject::connect(registry, &mcp::McpClientRegistry::changed, window, pushClients);
        // The signal reports only later changes; this call shows the clients already connected.
        pushClients();
    }
    if (AiLiveModel* model = window->aiClients()->liveModel()) {
        // The file is read in the tutorial's order, after the writes queued before it.
        model->tutorialLookup = [model](const QString& id, AiLiveModel::TutorialAnswer answer) {
            // The folder is worked out at the time of the request, before the work is queued. The
            // shared pointer lets the returned closure, whose captures are const, move the result
            // out, so it delivers the tutorial once.
            services::tutorial::runInTutorialOrder(model, id,
                [root = recordingsFolder() + QStringLiteral("/tutorials"), id,
                    answer = std::move(answer)]() -> std::function<void()> {
                    auto found = std::make_shared<std::optional<LiveTutorial>>(lookupLiveTutorial(root, id));
                    return [answer, found] { answer(std::move(*found)); };
                });
        };
    }
    if (mcp::McpEventBus* bus = host.bus) {
        QObject::connect(bus, &mcp::McpEventBus::published, window, [bus, window](qint64 seq) {
            // The signal carries only the number. For seq 42 the bus is asked for what follows 41,
            // and an event with another number is not passed on.
            for (const mcp::McpEvent& event : bus->eventsAfter(seq - 1, 1, nullptr)) {
                if (event.seq == seq)
                    window->aiClients()->handleMcpEvent(event.type, event.detail);
            }
        });
    }
    if (mcp::McpSettingsStore* settings = host.settings) {
        const auto pushPermission = [settings, window] {
            const mcp::McpCapabilities caps = settings->load();
            // Both switches must be on: permission to record counts for nothing while MCP itself
            // is disabled.
            window->aiClients()->setAiRecordAllowed(caps.mcpEnabled && caps.allowRecord);
        };
        QObject::connect(settings, &mcp::McpSettingsStore::changed, window, pushPermission);
        pushPermission();
    }
    if (mcp::McpRecordingSession* session = host.recordingSession) {
        AiClientsController* ai = window->aiClients();
        QObject::connect(session, &mcp::McpRecordingSession::emergencyLatchChanged, ai,
                         &AiClientsController::setAiEmergencyPaused);
        QObject::connect(ai, &AiClientsController::resumeAiRecordingRequested, session,
                         [session] { session->resumeAfterEmergencyByUser(); });
    }
}

} // namespace orvanta
