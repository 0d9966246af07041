/*
 * Accepts WebSocket clients on a loopback port, stores what each one sends and answers with JSON
 * frames. An accepted socket takes the next position in m_connections, and that index is how the
 * handlers, the send methods and the signals refer to it. Entries are appended and not removed, so
 * an index stays valid and the record outlives its socket; closing just nulls the socket pointer.
 * listen() has to succeed before url() names a port that clients can reach.
 */
#include "support/MockNlsGateway.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

namespace orvanta::test
{

// Read from the stored start frame on each call. Missing JSON keys convert to empty objects and
// strings, so the result is empty until a start frame arrives.
QString MockNlsGateway::Connection::taskId() const
{
    return startFrame.value("header").toObject().value("task_id").toString();
}

qint64 MockNlsGateway::Connection::audioBytes() const
{
    qint64 n = 0;
    for (const QByteArray& chunk : audio)
        n += chunk.size();
    return n;
}

MockNlsGateway::MockNlsGateway(QObject* parent)
    : QObject(parent)
    , m_server(new QWebSocketServer(QStringLiteral("mock-nls"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &MockNlsGateway::onNewConnection);
}

MockNlsGateway::~MockNlsGateway()
{
    for (Connection& c : m_connections) {
        if (c.socket) {
            // Cut the signals first: abort() can emit disconnected(), whose handler would null
            // c.socket and emit clientDisconnected() from a half-destroyed gateway.
            c.socket->disconnect(this);
            c.socket->abort();
            delete c.socket;  // the server hands its sockets over: they are ours to delete
        }
    }
}

bool MockNlsGateway::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 MockNlsGateway::port() const
{
    return m_server->serverPort();
}

QString MockNlsGateway::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws/v1").arg(port());
}

int MockNlsGateway::openCount() const
{
    int n = 0;
    for (const Connection& c : m_connections)
        n += c.socket ? 1 : 0;
    return n;
}

void MockNlsGateway::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        // The lambdas capture this index, not a pointer to the entry, because a later append may
        // move the list's elements.
        const int index = int(m_connections.size());
        Connection connection;
        connection.socket = socket;
        connection.token = QString::fromUtf8(socket->request().rawHeader("X-NLS-Token"));
        connection.path = socket->requestUrl().path();
        m_connections.append(connection);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString name = frame.value("header").toObject().value("name").toString();
            Connection& c = m_connections[index];
            c.textNames.append(name);
            if (name == QLatin1String("StartTranscription")) {
                // Store the frame before any reply: send() copies task_id out of startFrame, so
                // the answer carries the client's own id.
                c.startFrame = frame;
                // The token is judged here and not at the handshake, so a client with a bad one
                // still connects. A rejection takes precedence over m_autoStart and leaves the
                // socket open.
                if (!m_validTokens.isEmpty() && !m_validTokens.contains(c.token))
                    sendTaskFailed(index, 40000001,
                        QStringLiteral("Gateway:ACCESS_DENIED:The token '%1' is invalid!").arg(c.token));
                else if (m_autoStart)
                    sendStarted(index);
            } else if (name == QLatin1String("StopTranscription")) {
                c.stopFrame = frame;
                if (m_autoComplete)
                    sendCompleted(index);
            }
            // Emitted after the automatic reply has been handed to the socket. Text that is not a
            // JSON object arrives here with an empty name.
            emit textFrameReceived(index, name);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray& data) {
            m_connections[index].audio.append(data);
            emit audioReceived(index);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, index] {
            if (QWebSocket* s = m_connections[index].socket) {
                // Nulled before the signal, so a slot that calls openCount() no longer counts this
                // connection. The socket is still emitting, hence deleteLater().
                m_connections[index].socket = nullptr;
                s->deleteLater();
                emit clientDisconnected(index);
            }
        });
        emit clientConnected(index);
    }
}

void MockNlsGateway::send(
    int index, const QString& name, const QJsonObject& payload, int status, const QString& statusText)
{
    Connection& c = m_connections[index];
    // Sending to a closed connection does nothing, but the index itself must exist; it is not
    // range-checked.
    if (!c.socket)
        return;
    QJsonObject frame { { "header",
        QJsonObject { { "message_id", QUuid::createUuid().toString(QUuid::Id128) }, { "task_id", c.taskId() },
            { "namespace", "SpeechTranscriber" }, { "name", name }, { "status", status },
            { "status_text", statusText } } } };
    if (!payload.isEmpty())
        frame.insert("payload", payload);
    c.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void MockNlsGateway::sendStarted(int index)
{
    send(index, QStringLiteral("TranscriptionStarted"), {});
}

void MockNlsGateway::sendResultChanged(int index, const QString& text, qint64 timeMs)
{
    send(index, QStringLiteral("TranscriptionResultChanged"),
        { { "index", 1 }, { "time", double(timeMs) }, { "result", text }, { "confidence", 0.9 } });
}

void MockNlsGateway::sendSentenceBegin(int index, qint64 timeMs)
{
    send(index, QStringLiteral("SentenceBegin"), { { "index", 1 }, { "time", double(timeMs) } });
}

void MockNlsGateway::sendSentenceEnd(int index, const QString& text, qint64 beginMs, qint64 timeMs)
{
    send(index, QStringLiteral("SentenceEnd"),
        { { "index", 1 }, { "time", double(timeMs) }, { "begin_time", double(beginMs) }, { "result", text },
            { "confidence", 0.9 } });
}

void MockNlsGateway::sendCompleted(int index)
{
    send(index, QStringLiteral("TranscriptionCompleted"), {});
}

void MockNlsGateway::sendTaskFailed(int index, int status, const QString& statusText)
{
    send(index, QStringLiteral("TaskFailed"), {}, status, statusText);
}

void MockNlsGateway::sendRaw(int index, const QString& text)
{
    if (QWebSocket* s = m_connections[index].socket)
        s->sendTextMessage(text);
}

void MockNlsGateway::drop(int index)
{
    QWebSocket* s = m_connections[index].socket;
    if (!s)
        return;
    m_connections[index].socket = nullptr;
    // With the handler detached, abort() cannot report the loss a second time;
    // clientDisconnected() comes once, from the end of this method.
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    emit clientDisconnected(index);
}

} // namespace orvanta::test
