#pragma once

#include <QJsonObject>
#include <QString>

namespace orvanta::mcp
{

// Readers of an MCP tool result as the desktop program returns it, for the sidecar's own calls.
// Pure functions.

// The "text" of the first "content" item; empty when any part is missing.
QString toolText(const QJsonObject& result);
// "isError" as a boolean; false when absent or not a boolean.
bool toolFailed(const QJsonObject& result);
// toolText parsed as a JSON object (empty when it is not one), without "pending_events".
QJsonObject toolPayload(const QJsonObject& result);
// True when `text` starts with "[notfound]" or "[invalid]".
bool isLookupFailure(const QString& text);

} // namespace orvanta::mcp
