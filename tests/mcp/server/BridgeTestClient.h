#pragma once

// A raw bridge client for tests: one QLocalSocket in the test's own thread, lines read while the
// event loop spins, so a server in the same process keeps running.

#include "core/LocalSocketPaths.h"
#include "mcp/protocol/BridgeNames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>

#include <optional>

namespace orvanta::test
{

inline QString bridgeSocketPath()
{
    return perUserSocketPath(mcp::socketName());
}

// {"rid", "kind", "name", "arguments", "token", "client"} with the given values; an undefined
// rid is left out.
inline QJsonObject envelope(const QString& kind, const QString& name, const QByteArray& token,
    const QJsonValue& rid = 1, const QJsonObject& arguments = {},
    const QJsonObject& client
    = { { "name", "claude-code" }, { "version", "1.2" }, { "protocolVersion", "2025-06-18" } })
{
    QJsonObject env { { "kind", kind }, { "name", name }, { "arguments", arguments },
        { "token", QString::fromLatin1(token) }, { "client", client } };
    if (!rid.isUndefined())
        env.insert("rid", rid);
    return env;
}

class BridgeTestClient
{
public:
    bool connectTo(const QString& path = bridgeSocketPath())
    {
        socket.connectToServer(path);
        return socket.waitForConnected(2000);
    }

    void sendRaw(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    void send(const QJsonObject& object) { sendRaw(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'); }

    // The next whole line as JSON, waiting up to `ms` while the event loop runs.
    std::optional<QJsonObject> nextReply(int ms = 3000)
    {
        (void)QTest::qWaitFor(
            [this] {
                buffer += socket.readAll();
                return buffer.contains('\n');
            },
            ms);
        const qsizetype newline = buffer.indexOf('\n');
        if (newline < 0)
            return std::nullopt;
        const QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        lastLine = line;
        return QJsonDocument::fromJson(line).object();
    }

    bool waitDisconnected(int ms = 3000)
    {
        return QTest::qWaitFor([this] { return socket.state() == QLocalSocket::UnconnectedState; }, ms);
    }

    QLocalSocket socket;
    QByteArray buffer;
    QByteArray lastLine;
};

} // namespace orvanta::test
