#pragma once

#include "core/Logger.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/server/McpEmergency.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;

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
// Hostile or unlucky peers are kept within bounds: at most 64 connections, each closed when it
// presents no valid token within 10 s or leaves a partial line waiting 30 s; a connection whose
// unsent replies exceed 4 MiB is not read until its client catches up; a listener that the
// system closed (accept failing for want of file descriptors) is noticed and opened again.
//
// GUI thread only: server and socket signals, line handling and the dispatcher's reply callbacks
// all run there. Replies for a connection that has gone are dropped.
class McpBridge : public QObject
{
    Q_OBJECT
public:
    // Longest line kept while waiting for its newline; one byte more drops the connection.
    static constexpr qsizetype kMaxLineBytes = kMaxBridgeLineBytes;
    // Connections served at once; more are refused as they arrive.
    static constexpr int kMaxConnections = 64;
    // Unsent output above which a connection is not read until its client catches up.
    static constexpr qint64 kMaxPendingOutput = 4 * 1024 * 1024;
    // Envelopes handled in one turn of the event loop per connection; the rest follow in the
    // next turns, so one busy client cannot hold the GUI thread.
    static constexpr int kLinesPerTurn = 16;

    // Why the last start() failed.
    enum class StartFailure { None, OtherInstance, NoSocketFolder, ListenFailed, TokenNotWritten };

    // Decides whether a new connection's peer may talk to the bridge.
    using PeerCheck = std::function<bool(const QLocalSocket& socket, QString* error)>;
    using EmergencyHandler = std::function<EmergencyReply(const EmergencyRequest&)>;

    // The dispatcher and the registry must outlive the bridge; the bus may be null.
    McpBridge(McpToolDispatcher* dispatcher, McpClientRegistry* registry, McpEventBus* bus, QString dataDir,
        QObject* parent = nullptr);
    ~McpBridge() override;

    // Listens unless another instance answers on the socket name, then writes the token and the
    // tool catalog. True when serving (also when it was already). Failures are logged, and
    // lastFailure()/lastError() say what went wrong. When the token cannot be written (a full
    // disk, a folder at its name) the bridge keeps listening without one: no envelope is
    // accepted, and each is answered with why the AI connection is off (tokenProblem()), so a
    // client is never told that the program is not running while it runs. A later start()
    // writes the token and serves.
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
    StartFailure lastFailure() const { return m_lastFailure; }
    QString lastError() const { return m_lastError; }
    // Why the token file could not be written while listening without one, in the user's words
    // ("无法写入 …（磁盘已满）"); empty while serving or not listening.
    QString tokenProblem() const { return m_tokenProblem; }
    // Listening with a token written: envelopes are accepted.
    bool isServing() const { return isListening() && m_tokenProblem.isEmpty(); }
    int connectionCount() const { return int(m_connections.size()); }

    // Replaces the peer check (default: the peer's uid is ours). For tests.
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }
    // Replaces the time a new connection has to present the token (10 s) and the time a partial
    // line may wait for its newline (30 s). For tests.
    void setTimeouts(int helloMs, int partialLineMs);

    // Answers emergency stops; empty means the program has no emergency handling. Set before start().
    EmergencyHandler emergencyHandler;

signals:
    // Once per answered call, token refusal and emergency request; never for "hello".
    void requestHandled(const QString& tool, bool isError);

private:
    struct Connection;

    bool fail(StartFailure failure, const QString& error, Logger::Level level, const QString& logLine);
    bool probeOtherInstance(const QString& path) const;
    bool listenOn(const QString& path);
    void checkListener();
    bool writeToken(QString* why = nullptr);
    void startServing(const QString& path);
    void writeToolCatalog();
    void onNewConnection();
    void refuseConnection(QLocalSocket* socket);
    void drain(const std::shared_ptr<Connection>& connection);
    void scheduleDrain(const std::shared_ptr<Connection>& connection);
    void onBytesWritten(const std::shared_ptr<Connection>& connection);
    void handleLine(Connection& connection, const QByteArray& line);
    void handleEmergency(QLocalSocket* socket, const QJsonObject& envelope, bool isStop);
    static void writeLine(QLocalSocket* socket, const QJsonObject& object);
    static QJsonObject withRid(QJsonObject reply, const QJsonValue& rid);

    McpToolDispatcher* m_dispatcher;
    McpClientRegistry* m_registry;
    McpEventBus* m_bus;
    QString m_dataDir;
    QString m_listenName;
    QString m_listenPath;
    QLocalServer* m_server = nullptr;
    QTimer* m_listenWatch = nullptr;
    bool m_relistenLogged = false;
    QByteArray m_token;
    QString m_tokenProblem;
    quint64 m_lastConnectionId = 0;
    QHash<QLocalSocket*, std::shared_ptr<Connection>> m_connections;
    qint64 m_refusedSinceLog = 0;
    qint64 m_lastRefusalLogMs = -1;
    int m_helloTimeoutMs = 10000;
    int m_partialLineTimeoutMs = 30000;
    StartFailure m_lastFailure = StartFailure::None;
    QString m_lastError;
    PeerCheck m_peerCheck;
};

} // namespace orvanta::mcp
