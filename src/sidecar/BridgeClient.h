#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class QLocalSocket;

namespace orvanta::mcp
{

// The sidecar's end of the bridge to the desktop program: a local socket over which it writes
// one JSON envelope per line ("hello" once per connection, then "call"s with rising "rid"s)
// and reads one reply per line. Connects on demand, checks that the server runs as this user
// before sending a byte, reads the bridge token anew for every envelope, and ends every call
// exactly once: with the reply (its "rid" removed), a time-out, a lost connection, or at once
// when the desktop program cannot be reached. A call whose envelope would pass the desktop's line
// limit (kMaxBridgeLineBytes, 4 MiB) is not sent and ends at once as "request_too_large".
// Main thread only: every member, every callback and every timer runs there.
class BridgeClient : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QJsonObject& result)>;
    // Decides whether the connected server may be trusted; false refuses it.
    using PeerCheck = std::function<bool(const QLocalSocket& socket, QString* error)>;
    // Milliseconds to wait for the reply to a call of `tool` with `arguments`.
    using ReplyTimeout = std::function<int(const QString& tool, const QJsonObject& arguments)>;

    struct Pending {
        QJsonValue jsonRpcId;
        QString tool;
        int timerId = 0; // the reply's deadline: a timer of this object (no QTimer per call)
        int timeoutMs = 0;
        Callback callback;
    };

    // Longest reply line kept while waiting for its line feed; the rest of a longer one is
    // dropped and its call ends by its time-out.
    static constexpr qsizetype kMaxReplyLineBytes = 16 * 1024 * 1024;

    // `dataDir` holds the token file; `socketName` is a socket name or a full path.
    BridgeClient(const QString& dataDir, const QString& socketName, QObject* parent = nullptr);
    ~BridgeClient() override;

    QString dataDir() const { return m_dataDir; }
    QString socketName() const { return m_socketName; }
    // The AI client's {"name","version","protocolVersion"}, sent in every envelope; {} until set.
    QJsonObject clientInfo() const { return m_clientInfo; }
    void setClientInfo(const QJsonObject& info) { m_clientInfo = info; }

    // Replaces the server check (default: the server's uid is ours) and the reply time-outs
    // (default: bridgeReadTimeoutMs). For tests.
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }
    void setReplyTimeout(ReplyTimeout timeout) { m_replyTimeout = std::move(timeout); }

    // True when connected, or when a connection (waiting at most 300 ms, on this thread) was
    // just made and greeted with "hello".
    bool ensureConnected();
    // Relays one call. `callback` gets the outcome exactly once, possibly before this returns;
    // `implicit` marks calls the sidecar makes on its own behalf. A cancelled call never calls back.
    // A call whose envelope would exceed the desktop program's line limit is refused here
    // ("[invalid]") without sending anything.
    void send(const QJsonValue& jsonRpcId, const QString& name, const QJsonObject& arguments, bool implicit,
        Callback callback);
    // Drops the first pending call made for `jsonRpcId` (compared as JSON values; numbers by
    // value). Returns whether one was found, with its tool name in `tool`.
    bool cancel(const QJsonValue& jsonRpcId, QString* tool = nullptr);
    // Drops every pending call without calling back and aborts the connection. For shutdown.
    void shutdown();

    bool isConnected() const;
    int pendingCount() const { return int(m_pending.size()); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Link { Connected, NotReachable, Lost };

    Link connectIfNeeded();
    // The envelope without "rid": compact JSON, to which writeEnvelope prefixes the rid.
    QByteArray envelopeBody(
        const QString& kind, const QString& name, const QJsonObject& arguments, bool implicit) const;
    void writeEnvelope(qint64 rid, const QByteArray& body);
    void onReadyRead();
    void onTimeout(qint64 rid, int timeoutMs);
    void onDisconnected(QLocalSocket* socket);
    // The one place a connection is torn down: signals cut, aborted, deleted later, field cleared.
    void closeSocket();
    // Stops the deadline of a call taken out of m_pending.
    void discard(const Pending& pending);

    QString m_dataDir;
    QString m_socketName;
    QJsonObject m_clientInfo;
    QLocalSocket* m_socket = nullptr;
    QByteArray m_buffer;
    bool m_skippingLongLine = false;
    QMap<qint64, Pending> m_pending;
    QHash<int, qint64> m_deadlines; // timer id → rid
    qint64 m_nextRid = 1;
    PeerCheck m_peerCheck;
    ReplyTimeout m_replyTimeout;
};

} // namespace orvanta::mcp
