#pragma once

#include "mcp/server/McpToolTypes.h"
#include "recorder/RecordingTypes.h"

#include <optional>

namespace orvanta::mcp
{

class McpRecordingSession;
class McpToolDispatcher;

// Registers recording_start (asynchronous), recording_mark, recording_pause and recording_stop over
// the session. GUI thread; the session must outlive the dispatcher's calls.
void registerRecordingTools(McpToolDispatcher& dispatcher, McpRecordingSession& session);

// Empty when the caller may control the running recording, else the refusal.
std::optional<ToolReply> checkAiControl(const McpRecordingSession& session, const CallContext& context);
// "[busy] recording_in_use {detail} — who ..." for the owner holding the recorder.
ToolReply recordingBusyReply(const McpRecordingSession& session, services::RecordingOwner owner, bool countdown);
// "[denied] paused_by_emergency_stop — ..." while the emergency latch is set.
ToolReply emergencyDeniedReply(const McpRecordingSession& session);
// Empty when a new recording may start; else the refusal (emergency latch, or the engine held or
// reserved). When the user holds it, the user is told `clientName` asked, with `userNotice`.
std::optional<ToolReply> checkRecorderFree(
    const McpRecordingSession& session, const QString& clientName, const QString& userNotice);

} // namespace orvanta::mcp
