#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace orvanta::test
{

// A stand-in for the desktop program's end of the MCP bridge: a local-socket server on a full
// path that reads one JSON envelope per line, records every envelope (and every raw byte), and
// answers with scripted replies carrying the envelope's "rid". Main thread only.
class FakeBridgeServer : public QObject
{
    Q_OBJECT
public:
    // Gets each envelope; returns the reply without "rid" (added here from the envelope), or
    // std::nullopt to stay silent.
    using Replier = std::function<std::optional<QJsonObject>(const QJsonObject& envelope)>;

    explicit FakeBridgeServer(QObject* parent = nullptr);
    ~FakeBridgeServer() override;

    // Listens on `path` (a stale socket file there is removed first).
    bool listen(const QString& path);
    QString path() const { return m_path; }
    void close();

    // The default replier answers "hello" with {"ok":true} and a call with a tool result whose
    // text is {"tool":<name>}.
    void setReplier(Replier replier) { m_replier = std::move(replier); }
    static std::optional<QJsonObject> defaultReply(const QJsonObject& envelope);
    static std::optional<QJsonObject> silent(const QJsonObject&) { return std::nullopt; }

    // Answers a recorded envelope now (on the connection it came from, if still open), with
    // "rid" copied from the envelope.
    void replyTo(const QJsonObject& envelope, QJsonObject reply);
    // Writes raw bytes to the newest connection (for split or joined replies).
    void writeRaw(const QByteArray& bytes);
    // Closes every client connection, as an exiting desktop program would.
    void dropConnections();

    QList<QJsonObject> envelopes() const { return m_envelopes; }
    QByteArray bytesReceived() const { return m_bytes; }
    int connectionCount() const { return m_connections; }
    // Waits (running the event loop) until at least `count` envelopes have arrived.
    bool waitForEnvelopes(int count, int timeoutMs = 5000);
    bool waitForConnections(int count, int timeoutMs = 5000);

signals:
    void envelopeReceived(const QJsonObject& envelope);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    QString m_path;
    Replier m_replier = &FakeBridgeServer::defaultReply;
    QList<QJsonObject> m_envelopes;
    QList<QPointer<QLocalSocket>> m_envelopeSockets; // parallel to m_envelopes
    QList<QPointer<QLocalSocket>> m_sockets;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    QByteArray m_bytes;
    int m_connections = 0;
};

} // namespace orvanta::test
