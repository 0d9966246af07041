#pragma once

#include "mcp/server/McpSettingsStore.h"

#include <QJsonArray>
#include <QString>

#include <functional>

namespace orvanta::mcp
{

class McpClientRegistry;
class McpEventBus;
class McpToolDispatcher;

// What the recording side is doing at one moment, as get_status reports it.
struct RecordingSnapshot {
    QString state = QStringLiteral("idle"); // idle, starting, recording, paused, stopping, countdown
    QString owner = QStringLiteral("none"); // none, user, ai (during a countdown: the reserving owner)
    QString recordingId; // set while the facade is not idle
    QString client; // AI client's name, owner "ai" only
    QString tutorialId; // tutorial bound to the AI recording, owner "ai" only
    bool sessionLocked = false;
    qint64 elapsedMs = 0;
    int marks = 0;
    QString outputPath;
    QString captureBackend;
    QString videoEncoder;
    QString stepTutorialId; // step take in progress (step non-empty exactly then)
    QString step;
    QString takeId;
    qint64 targetMs = -1; // the take's target length; negative when none
    // The error that ended the last recording (in the recorder's words) and that recording's id;
    // empty when it ended without one, until the next start.
    QString lastError;
    QString lastErrorRecordingId;
};

// The dependencies of get_status and events_wait. Every member may be null or empty; each
// reader then falls back (idle snapshot, record allowed, no clients, no events, ...).
// The pointers are not owned and must outlive the registered tools' calls.
struct BuiltinToolDeps {
    McpEventBus* bus = nullptr;
    McpClientRegistry* registry = nullptr;
    std::function<McpCapabilities()> capabilities;
    std::function<RecordingSnapshot()> recordingSnapshot;
    std::function<QJsonArray()> composeJobs; // {"job_id","tutorial_id","stage","percent"} each
    std::function<QJsonArray()> outdatedGuidance; // AI-client targets with a stale guidance block
    // Why the works library could not be opened, with what to do; empty when it is usable.
    // get_status then carries it as "library_error".
    std::function<QString()> libraryProblem;
};

// Registers get_status (synchronous) and events_wait (asynchronous long poll), in this order,
// each over its own copy of `deps`. GUI thread.
void registerBuiltinTools(McpToolDispatcher& dispatcher, const BuiltinToolDeps& deps);

// "paused" → "paused"; "starting", "recording", "stopping", "countdown" → "recording";
// anything else → "idle".
QString phaseForState(const QString& state);

// Events after the client's cursor that it has not consumed yet (the "pending_events" of every
// tool result).
int pendingEventsFor(const McpEventBus& bus, const McpClientRegistry& registry, quint64 clientId);

} // namespace orvanta::mcp
