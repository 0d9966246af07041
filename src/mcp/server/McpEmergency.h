#pragma once

#include "mcp/server/McpEmergencyPeerCheck.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace orvanta::mcp
{

class McpAuditSink;

// One pull of the emergency stop, as the bridge received it.
struct EmergencyRequest {
    QString via; // "emergency_stop" (envelope kind) or "recording_pause" (kill switch's call)
    QString source; // who pulled it: the envelope's "source", or "tamsel" on the call road
    QString reason; // the envelope's "reason", or "fallback_pause" on the call road
    QString clientName;
    QString clientVersion;
    platform::PeerTrust peerTrust = platform::PeerTrust::Unknown;
    QString peerDetail;
};

// The answer to one request: `data` holds the reply flags when accepted, `message` the refusal.
struct EmergencyReply {
    bool ok = false;
    QJsonObject data;
    QString message;
};

// What the AI recording session did on an emergency stop.
struct EmergencyStopOutcome {
    bool hadAiRecording = false; // the recorder ran for the AI or was reserved for an AI start
    bool paused = false; // this stop paused the running AI recording
    bool alreadyPaused = false;
    bool pending = false; // an AI recording was still starting
    bool cancelledStart = false; // a reserved AI start was cancelled
    bool deduped = false; // the latch was set already; the flags are those of the stop that set it
    QString recordingId;
};

// The AI recording session's emergency stop (source, reason). Empty while the program has no
// AI recording session.
using EmergencyStopFn = std::function<EmergencyStopOutcome(const QString& source, const QString& reason)>;

// Decides one request: a peer of this user's login session (or an unsupported check) is accepted
// and the recording is stopped through `stopRecording`; any other peer is refused. Writes one
// audit entry (source "emergency_stop") to `audit` when there is one, and logs.
// GUI thread, inside the bridge's handling of the request.
EmergencyReply handleEmergencyStop(
    const EmergencyStopFn& stopRecording, McpAuditSink* audit, const EmergencyRequest& request);

} // namespace orvanta::mcp
