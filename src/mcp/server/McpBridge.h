#pragma once

#include "mcp/server/McpEmergency.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace orvanta::mcp
{

class McpClientRegistry;
class McpEventBus;
class McpToolDispatcher;

// The desktop program's end of the bridge: a per-user local socket (socketName(), mapped by
// perUserSocketPath) to which the sidecar and the kill switch connect. Every peer must run as
// this user. Each side writes one compact JSON object per line; every envelope carries the
// bridge token, which is checked in constant time. "hello" is answered here, calls go to the
// dispatcher, emergency stops to `emergencyHandler`. Once listening, start() writes
// "mcp-bridge.token" (a fresh token, 0600) and "mcp-tools.json" into the data folder.
//
// GUI thread only: server and socket signals, line handling and the dispatcher's reply callbacks
// all run there. Replies for a connection that has gone are dropped.
class McpBridge : public QObject
{
    Q_OBJECT
public:
    // Longest line kept while waiting for its newline; one byte more drops the connection.
    static constexpr qsizetype kMaxLineBytes = 4194304;

    // Decides whether a new connection's peer may talk to the bridge.
    using PeerCheck = std::function<bool(const QLocalSocket& socket, QString* error)>;
    using EmergencyHandler = std::function<EmergencyReply(const EmergencyRequest&)>;

    // The dispatcher and the registry must outlive the bridge; the bus may be null.
    McpBridge(McpToolDispatcher* dispatcher, McpClientRegistry* registry, McpEventBus* bus, QString dataDir,
        QObject* parent = nullptr);
    ~McpBridge() override;

    // Listens unless another instance answers on the socket name, then writes the token and the
    // tool catalog. True when listening (also when it was already). Failures are logged.
    bool start();
    // Drops every connection at once (the registry is not told) and closes the server.
    void stop();
    bool isListening() const;
    // Asks connection `id` to close gracefully; false for 0, without a server, or an unknown id.
    bool disconnectClient(quint64 id);

    QString listenName() const { return m_listenName; }
    QString dataDir() const { return m_dataDir; }
    // The current token: 64 lowercase hex characters; empty before the first start.
    QByteArray token() const { return m_token; }

    // Replaces the peer check (default: the peer's uid is ours). For tests.
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    // Answers emergency stops; empty means the program has no emergency handling. Set before start().
    EmergencyHandler emergencyHandler;

signals:
    // Once per answered call, token refusal and emergency request; never for "hello".
    void requestHandled(const QString& tool, bool isError);

private:
    struct Connection;

    bool probeOtherInstance(const QString& path) const;
    bool writeToken();
    void writeToolCatalog();
    void onNewConnection();
    void drain(QLocalSocket* socket, const std::shared_ptr<Connection>& connection);
    void handleLine(QLocalSocket* socket, const QByteArray& line);
    void handleEmergency(QLocalSocket* socket, const QJsonObject& envelope, bool isStop);
    static void writeLine(QLocalSocket* socket, const QJsonObject& object);
    static QJsonObject withRid(QJsonObject reply, const QJsonValue& rid);

    McpToolDispatcher* m_dispatcher;
    McpClientRegistry* m_registry;
    McpEventBus* m_bus;
    QString m_dataDir;
    QString m_listenName;
    QLocalServer* m_server = nullptr;
    QByteArray m_token;
    quint64 m_lastConnectionId = 0;
    PeerCheck m_peerCheck;
};

} // namespace orvanta::mcp
