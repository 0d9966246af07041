#pragma once

#include "mcp/server/McpToolTypes.h"
#include "recorder/RecordingTypes.h"

#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace orvanta::mcp
{

class McpRecordingSession;

// Checks an AI client's `target` ({"mode": "full" | "window" | "region", "monitor", "window_title",
// "rect" {x, y, w, h} in logical pixels}) against the monitors and windows that exist now and fills
// the capture fields of `request`, the capture rectangle in logical pixels (null when unknown) and
// the echo for the reply. Empty when valid, else the refusal to send back. GUI thread.
std::optional<ToolReply> resolveRecordingTarget(const McpRecordingSession& session, const QJsonObject& target,
    services::RecordingRequest* request, QRect* captureRect, QJsonObject* echo);

// "1080p" (or empty), "720p", "1440p", "2160p" → the largest output frame; "source" → an invalid
// size (the source's own); anything else → none.
std::optional<QSize> outputSizeFor(const QString& key);

} // namespace orvanta::mcp
