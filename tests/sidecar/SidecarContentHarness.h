#pragma once

// A request handler writing into memory, with its bridge pointed at a fake desktop program
// that listens only once startDesktop() is called. For the prompt and resource tests.

#include "mcp/protocol/McpProtocol.h"
#include "sidecar/BridgeClient.h"
#include "sidecar/RequestHandler.h"
#include "support/FakeBridgeServer.h"

#include <QBuffer>
#include <QHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace orvanta::test
{

struct SidecarContentHarness {
    QTemporaryDir dir;
    FakeBridgeServer desktop;
    QBuffer output;
    mcp::BridgeClient bridge { dir.path(), dir.filePath("bridge.sock") };
    mcp::RequestHandler handler { bridge, &output };
    int nextId = 1;

    SidecarContentHarness() { output.open(QIODevice::ReadWrite); }

    // Starts the fake desktop program; it answers each call by tool name from `replies` and
    // stays silent for tools not listed.
    bool startDesktop(const QHash<QString, QJsonObject>& replies = {})
    {
        desktop.setReplier([replies](const QJsonObject& envelope) -> std::optional<QJsonObject> {
            if (envelope.value("kind").toString() == QLatin1String("hello"))
                return QJsonObject { { "ok", true } };
            const auto reply = replies.constFind(envelope.value("name").toString());
            if (reply == replies.constEnd())
                return std::nullopt;
            return *reply;
        });
        return desktop.listen(dir.filePath("bridge.sock"));
    }

    // Sends one request and returns the answer line (empty when none came in time).
    const QJsonObject request(const QString& method, const QJsonObject& params, int timeoutMs = 5000)
    {
        const int id = nextId++;
        handler.handleRequest(
            QJsonObject { { "jsonrpc", "2.0" }, { "id", id }, { "method", method }, { "params", params } });
        if (!QTest::qWaitFor([&] { return output.data().contains('\n'); }, timeoutMs))
            return {};
        const QByteArray line = output.data();
        output.buffer().clear();
        output.seek(0);
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        return answer.value("id").toInt() == id ? answer : QJsonObject { { "wrong id", answer } };
    }

    // The "call" envelopes the fake desktop program received, in order.
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& envelope : desktop.envelopes())
            if (envelope.value("kind").toString() == QLatin1String("call"))
                out.append(envelope);
        return out;
    }
};

// A tool result the desktop program returns for `payload`, pending events included.
inline QJsonObject okReply(QJsonObject payload)
{
    payload.insert("pending_events", 2);
    return mcp::makeJsonResult(payload);
}

} // namespace orvanta::test
