#pragma once

// What a tool call through McpToolDispatcher hands its callback, collected for the tests.

#include "mcp/server/McpToolDispatcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace orvanta::test
{

// The text of content item `item` of a tool result.
inline QString toolText(const QJsonObject& result, int item = 0)
{
    return result.value("content").toArray().at(item).toObject().value("text").toString();
}

// That text read as a JSON object.
inline QJsonObject toolPayload(const QJsonObject& result, int item = 0)
{
    return QJsonDocument::fromJson(toolText(result, item).toUtf8()).object();
}

struct ToolOutcome {
    int calls = 0;
    QJsonObject result;
    bool done() const { return calls > 0; }
    QJsonObject data() const { return toolPayload(result); }
    QString text() const { return toolText(result); }
};

// Dispatches and collects what reaches the callback (now or later).
inline std::shared_ptr<ToolOutcome> dispatchTool(mcp::McpToolDispatcher& d, const mcp::CallContext& ctx,
                                                 const QString& tool, const QJsonObject& args = {})
{
    auto out = std::make_shared<ToolOutcome>();
    d.dispatch(ctx, tool, args, [out](const QJsonObject& r) {
        ++out->calls;
        out->result = r;
    });
    return out;
}

} // namespace orvanta::test
