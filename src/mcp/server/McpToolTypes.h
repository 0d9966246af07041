#pragma once

#include "mcp/protocol/McpProtocol.h"
#include "mcp/protocol/ToolDecl.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace orvanta::mcp
{

// Who makes a tool call. Every pending continuation of a call holds its own copy.
struct CallContext {
    QString source; // "external_mcp" for bridge calls; copied into the audit entry
    quint64 clientId = 0; // bridge connection id, 0 without one; keys consent grants
    QString clientName;
    QString clientVersion;
    bool implicit = false; // the sidecar called on its own behalf (prompts, resources)
};

// A handler's answer. `text` is the failure message without the bracketed prefix.
struct ToolReply {
    bool ok = false;
    QJsonObject data;
    ErrorCode code = ErrorCode::Error;
    QString text;

    static ToolReply success(const QJsonObject& data = {}) { return ToolReply { true, data, ErrorCode::Error, {} }; }
    static ToolReply failure(ErrorCode code, const QString& text) { return ToolReply { false, {}, code, text }; }
};

using ToolReplyFn = std::function<void(const ToolReply&)>;
using SyncToolHandler = std::function<ToolReply(const CallContext&, const QJsonObject&)>;
// May call the reply function before it returns or later from the event loop (GUI thread);
// only the first reply counts.
using AsyncToolHandler = std::function<void(const CallContext&, const QJsonObject&, ToolReplyFn)>;

// One registered tool: its declaration and one of the two handlers (the asynchronous one wins
// when both are set).
struct ToolSpec {
    ToolDecl decl;
    SyncToolHandler handler;
    AsyncToolHandler asyncHandler;
};

} // namespace orvanta::mcp
