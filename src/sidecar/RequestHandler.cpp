/*
 * Answers JSON-RPC messages that arrive one per line and writes each reply as one line of JSON. A
 * line is parsed, sorted into response, notification or request, and a request is then looked up
 * in a method table that the constructor fills, partly through the prompt and resource modules.
 * Tool calls go to the bridge client and are answered from its callback, so their replies may come
 * later than those of other requests. All output passes through writeLine, and the first failed
 * write silences it for good.
 */
#include "sidecar/RequestHandler.h"
#include "fs/UserFiles.h"

#include "core/PeerText.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/protocol/ToolCatalog.h"
#include "sidecar/BridgeClient.h"
#include "sidecar/ContentMethods.h"
#include "sidecar/StdinReader.h"

#include <QFile>
#include <QIODevice>
#include <QJsonDocument>

namespace orvanta::mcp
{

namespace
{

// Far above the catalog the program writes (tens of KiB).
constexpr qint64 kMaxToolCatalogBytes = 4 * 1024 * 1024;

const QString kNotificationPrefix = QStringLiteral("notifications/");

// Used for the log line of initialize, where a value that is not a string counts as not given.
QString stringOr(const QJsonValue& value, const QString& fallback)
{
    return value.isString() ? value.toString() : fallback;
}

} // namespace

RequestHandler::RequestHandler(BridgeClient& bridge, QIODevice* output, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_output(output)
{
    registerMethod(QStringLiteral("initialize"),
        [this](const QJsonValue& id, const QJsonObject& params) { handleInitialize(id, params); });
    registerMethod(QStringLiteral("ping"), [this](const QJsonValue& id, const QJsonObject&) { sendResult(id, {}); });
    // The catalog is read again for each request, so a new snapshot shows up in the next listing
    // without a restart.
    registerMethod(QStringLiteral("tools/list"), [this](const QJsonValue& id, const QJsonObject&) {
        sendResult(id, QJsonObject { { QStringLiteral("tools"), readToolCatalog() } });
    });
    // A name that is not a string becomes empty and arguments that are not an object become an
    // empty object. The name is not compared with the catalog here but passed on as it came.
    registerMethod(QStringLiteral("tools/call"), [this](const QJsonValue& id, const QJsonObject& params) {
        callTool(
            id, params.value(QLatin1String("name")).toString(), params.value(QLatin1String("arguments")).toObject());
    });
    // Runs while the constructor is still at work; the method table is a member and already
    // exists, so both functions can add to it.
    registerPromptMethods(*this);
    registerResourceMethods(*this);
}

void RequestHandler::registerMethod(const QString& method, MethodHandler handler)
{
    m_methods.insert(method, std::move(handler));
}

// A top-level array is rejected like broken JSON, so a batch gets one error. The id is null
// because none could be read.
void RequestHandler::handleLine(const QByteArray& line)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        sendError(QJsonValue::Null, -32700, QStringLiteral("Parse error"));
        return;
    }
    handleRequest(doc.object());
}

// The line was dropped unparsed, so its id is unknown and the client gets the same reply as for
// malformed JSON.
void RequestHandler::handleOversizedLine()
{
    qWarning().noquote() << QStringLiteral("输入行超过 %1 字节，已丢弃").arg(kMaxInputLineBytes);
    sendError(QJsonValue::Null, -32700, QStringLiteral("Parse error"));
}

// The order of the checks matters: stray responses first, then notifications by prefix, then
// messages without an id, and only then the method table. Whatever passes the first three is a
// request and gets an answer.
void RequestHandler::handleRequest(const QJsonObject& message)
{
    if (!message.contains(QLatin1String("method"))
        && (message.contains(QLatin1String("result")) || message.contains(QLatin1String("error")))) {
        // A response to nothing we asked: answering it could start an endless exchange.
        const QJsonValue id = message.value(QLatin1String("id"));
        qInfo().noquote() << QStringLiteral("忽略客户端发来的响应 · id=%1")
                                 .arg(peerTextForLog(id.isString() ? id.toString() : id.toVariant().toString()));
        return;
    }
    const QString method = message.value(QLatin1String("method")).toString();
    const QJsonValue id = message.value(QLatin1String("id"));
    const QJsonObject params = message.value(QLatin1String("params")).toObject();
    // A null id counts as no id, so a ping with "id": null is dropped without a reply.
    const bool isNotification = id.isUndefined() || id.isNull();

    // Tested before the id, so a message with this prefix is never answered, even if it carries
    // one.
    if (method.startsWith(kNotificationPrefix)) {
        if (method == QLatin1String("notifications/cancelled"))
            handleCancelled(params);
        return;
    }
    if (isNotification) {
        // Only requests are acted on: a notification of any other method changes nothing.
        qDebug().noquote() << QStringLiteral("忽略无 id 的消息 · %1").arg(method);
        return;
    }
    // A missing or non-string method was read as an empty name, which ends in the same "Method not
    // found" error.
    const auto handler = m_methods.constFind(method);
    if (handler == m_methods.constEnd()) {
        sendError(id, -32601, QStringLiteral("Method not found: ") + method);
        return;
    }
    (*handler)(id, params);
}

// The id goes back exactly as received, a number as a number and a string as a string, since the
// client matches replies by it.
void RequestHandler::sendResult(const QJsonValue& id, const QJsonObject& result)
{
    writeLine(QJsonObject {
        { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
        { QStringLiteral("id"), id },
        { QStringLiteral("result"), result },
    });
}

void RequestHandler::sendError(const QJsonValue& id, int code, const QString& message, const QJsonObject& data)
{
    QJsonObject error { { QStringLiteral("code"), code }, { QStringLiteral("message"), message } };
    if (!data.isEmpty())
        error.insert(QStringLiteral("data"), data);
    writeLine(QJsonObject {
        { QStringLiteral("jsonrpc"), QStringLiteral("2.0") },
        { QStringLiteral("id"), id },
        { QStringLiteral("error"), error },
    });
}

void RequestHandler::writeLine(const QJsonObject& object)
{
    if (m_outputFailed)
        return;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // Compact JSON escapes line feeds inside strings, so the one appended here is the only one and
    // marks the end of the message.
    bool ok = m_output->write(line) == line.size();
    // A QFile buffers its writes; without the flush a reply could sit there while the client
    // waits. flush() stands first in the expression so that it runs even after a short write.
    if (auto* file = qobject_cast<QFile*>(m_output))
        ok = file->flush() && ok;
    if (ok)
        return;
    // Set before the signal, so a slot that leads back here writes nothing and the signal is
    // emitted only once.
    m_outputFailed = true;
    qWarning().noquote() << QStringLiteral("标准输出写入失败，结束会话 · %1").arg(m_output->errorString());
    emit outputFailed();
}

void RequestHandler::callTool(const QJsonValue& id, const QString& name, const QJsonObject& arguments)
{
    // The id is captured by value because the callback may run after this method has returned.
    // Whatever object the bridge hands back is sent as a result, never as a JSON-RPC error.
    m_bridge.send(id, name, arguments, false, [this, id](const QJsonObject& result) { sendResult(id, result); });
}

QJsonArray RequestHandler::readToolCatalog() const
{
    // The desktop program's snapshot, a regular file it wrote; anything else at the name (a link,
    // a FIFO, a file past the cap) is passed over for the catalog built in.
    const fs::UserFileRead read = fs::readUserFile(
        m_bridge.dataDir() + QLatin1Char('/') + toolCatalogFileName(), kMaxToolCatalogBytes, fs::LinkPolicy::Refuse);
    if (read.ok()) {
        // Bytes that are not valid JSON, or have no "tools" array, give an empty array here and so
        // lead to the built-in catalog without a warning.
        const QJsonArray tools = QJsonDocument::fromJson(read.bytes).object().value(QLatin1String("tools")).toArray();
        if (!tools.isEmpty())
            return tools;
    } else if (read.exists()) {
        qWarning().noquote() << QStringLiteral("工具目录快照不可用（%1），用内置目录").arg(read.why());
    }
    return toolDeclsToJson(builtinToolDecls());
}

void RequestHandler::handleInitialize(const QJsonValue& id, const QJsonObject& params)
{
    const QString requested = params.value(QLatin1String("protocolVersion")).toString();
    const QJsonObject clientInfo = params.value(QLatin1String("clientInfo")).toObject();
    const QJsonObject result = initializeResult(requested);

    // Stored before ensureConnected() below, so the details are in place when the bridge connects.
    // The protocol version is the one from our answer, not the one the client asked for.
    m_bridge.setClientInfo(QJsonObject {
        { QStringLiteral("name"), clientInfo.value(QLatin1String("name")).toString() },
        { QStringLiteral("version"), clientInfo.value(QLatin1String("version")).toString() },
        { QStringLiteral("protocolVersion"), result.value(QLatin1String("protocolVersion")) },
    });

    QStringList capabilities = params.value(QLatin1String("capabilities")).toObject().keys();
    capabilities.sort();
    qInfo().noquote() << QStringLiteral("initialize · client=%1 v%2 · protocol=%3 · capabilities=[%4]")
                             .arg(stringOr(clientInfo.value(QLatin1String("name")), QStringLiteral("(unknown)")),
                                 stringOr(clientInfo.value(QLatin1String("version")), QStringLiteral("?")),
                                 requested.isEmpty() ? QStringLiteral("(none)") : requested,
                                 capabilities.join(QStringLiteral(", ")));

    // The reply goes out before the bridge is told to connect, so the client's handshake does not
    // depend on the desktop program.
    sendResult(id, result);
    m_bridge.ensureConnected();
}

void RequestHandler::handleCancelled(const QJsonObject& params)
{
    QString tool;
    // requestId is the id of the client's earlier request, the value callTool gave to the bridge.
    // As a notification this gets no reply, whether or not a call was cancelled.
    if (m_bridge.cancel(params.value(QLatin1String("requestId")), &tool))
        qInfo().noquote() << QStringLiteral("客户端取消 · %1").arg(tool);
}

} // namespace orvanta::mcp
