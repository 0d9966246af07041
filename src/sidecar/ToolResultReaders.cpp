/*
 * Extracts text, error flag and JSON payload from a tool result. Qt's JSON lookups yield empty
 * values for missing or mistyped parts, so malformed results give defaults.
 */
#include "sidecar/ToolResultReaders.h"

#include "mcp/protocol/McpProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvanta::mcp
{

QString toolText(const QJsonObject& result)
{
    const QJsonArray content = result.value(QLatin1String("content")).toArray();
    return content.isEmpty() ? QString() : content.first().toObject().value(QLatin1String("text")).toString();
}

bool toolFailed(const QJsonObject& result)
{
    return result.value(QLatin1String("isError")).toBool(false);
}

QJsonObject toolPayload(const QJsonObject& result)
{
    // Invalid JSON and a JSON array both end as an empty object, indistinguishable here from a
    // real "{}".
    QJsonObject payload = QJsonDocument::fromJson(toolText(result).toUtf8()).object();
    payload.remove(QLatin1String("pending_events"));
    return payload;
}

bool isLookupFailure(const QString& text)
{
    return text.startsWith(errorPrefix(ErrorCode::NotFound)) || text.startsWith(errorPrefix(ErrorCode::Invalid));
}

} // namespace orvanta::mcp
