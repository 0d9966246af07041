#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

class QIODevice;

namespace orvanta::mcp
{

class BridgeClient;

// The sidecar's JSON-RPC 2.0 layer towards the AI client: parses each input line, dispatches
// requests by method and answers each exactly once on the output device, one compact JSON
// object per line. initialize, ping, tools/list and tools/call are built in; other method
// families (prompts, resources) plug in through registerMethod.
//
// Responses (no "method", but "result" or "error") are logged and never answered.
// Notifications (no "id", or a null one) are never answered and run nothing with side effects,
// whatever their method; the one exception is "notifications/cancelled", which drops the
// named pending call.
//
// Main thread only; the output device is written only from here.
class RequestHandler : public QObject
{
    Q_OBJECT
public:
    // Handles one request of a registered method; `id` is the request's id (never absent or
    // null here). Must answer, now or later, through sendResult or sendError.
    using MethodHandler = std::function<void(const QJsonValue& id, const QJsonObject& params)>;

    RequestHandler(BridgeClient& bridge, QIODevice* output, QObject* parent = nullptr);

    // Routes `method` to `handler`, replacing any earlier route (built-in ones included).
    void registerMethod(const QString& method, MethodHandler handler);

    // One input line: -32700 "Parse error" (id null) unless it is a JSON object.
    void handleLine(const QByteArray& line);
    // A line over the input cap, already dropped: answered once like a line that is not JSON.
    void handleOversizedLine();
    void handleRequest(const QJsonObject& message);

    void sendResult(const QJsonValue& id, const QJsonObject& result);
    void sendError(const QJsonValue& id, int code, const QString& message, const QJsonObject& data = {});
    // Compact JSON, one line feed, flushed. A write that fails (the AI client closed our
    // standard output) is logged and reported once through outputFailed(); later lines are dropped.
    void writeLine(const QJsonObject& object);

    // The AI client's tools/call, relayed over the bridge and answered as a JSON-RPC result.
    void callTool(const QJsonValue& id, const QString& name, const QJsonObject& arguments);
    // "tools" of the data folder's catalog snapshot, or the built-in catalog when that file is
    // missing, unreadable, or holds no tools. Read anew at every call.
    QJsonArray readToolCatalog() const;

    BridgeClient& bridge() const { return m_bridge; }

signals:
    void outputFailed();

private:
    void handleInitialize(const QJsonValue& id, const QJsonObject& params);
    void handleCancelled(const QJsonObject& params);

    BridgeClient& m_bridge;
    QIODevice* m_output;
    QHash<QString, MethodHandler> m_methods;
    bool m_outputFailed = false;
};

} // namespace orvanta::mcp
