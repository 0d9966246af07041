/*
 * Serves newline-separated JSON over a local socket and keeps what it receives for tests to
 * inspect. Incoming bytes are buffered per connection until a line is complete; the line is then
 * recorded, announced by signal and given to the replier, whose answer goes out through replyTo().
 * The records and the connection count survive dropConnections() and close(), so the waits count
 * from the object's construction.
 */
#include "support/FakeBridgeServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

namespace orvanta::test
{

namespace
{

// Compact JSON holds no line breaks, so the added newline is the only one and marks the end of the
// message.
void writeObject(QLocalSocket* socket, const QJsonObject& object)
{
    socket->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    socket->flush();
}

} // namespace

FakeBridgeServer::FakeBridgeServer(QObject* parent)
    : QObject(parent)
{
}

FakeBridgeServer::~FakeBridgeServer()
{
    close();
}

bool FakeBridgeServer::listen(const QString& path)
{
    close();
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    // Has to be set before listen() to take effect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &FakeBridgeServer::onNewConnection);
    if (!m_server->listen(path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_path = path;
    return true;
}

void FakeBridgeServer::close()
{
    dropConnections();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

std::optional<QJsonObject> FakeBridgeServer::defaultReply(const QJsonObject& envelope)
{
    if (envelope.value("kind").toString() == QLatin1String("hello"))
        return QJsonObject { { "ok", true } };
    const QByteArray text
        = QJsonDocument(QJsonObject { { "tool", envelope.value("name").toString() } }).toJson(QJsonDocument::Compact);
    // The text is itself serialized JSON: a call named "ping" gets a text item holding
    // {"tool":"ping"}.
    const QJsonObject item { { "type", "text" }, { "text", QString::fromUtf8(text) } };
    return QJsonObject { { "content", QJsonArray { item } } };
}

void FakeBridgeServer::replyTo(const QJsonObject& envelope, QJsonObject reply)
{
    const int index = m_envelopes.indexOf(envelope);
    // Nothing is sent for an envelope that was never recorded, or whose socket has been deleted
    // and so reads as null.
    if (index < 0 || !m_envelopeSockets.at(index))
        return;
    if (envelope.contains("rid"))
        reply.insert("rid", envelope.value("rid"));
    writeObject(m_envelopeSockets.at(index), reply);
}

void FakeBridgeServer::writeRaw(const QByteArray& bytes)
{
    for (auto it = m_sockets.crbegin(); it != m_sockets.crend(); ++it) {
        if (*it) {
            (*it)->write(bytes);
            (*it)->flush();
            return;
        }
    }
}

void FakeBridgeServer::dropConnections()
{
    // The member list is emptied before the sockets are closed, so an onReadyRead() still running
    // finds its socket gone and stores no buffer for it.
    const auto sockets = m_sockets;
    m_sockets.clear();
    for (const QPointer<QLocalSocket>& socket : sockets) {
        if (socket) {
            socket->disconnectFromServer();
            socket->deleteLater();
        }
    }
}

bool FakeBridgeServer::waitForEnvelopes(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_envelopes.size() >= count; }, timeoutMs);
}

bool FakeBridgeServer::waitForConnections(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_connections >= count; }, timeoutMs);
}

void FakeBridgeServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        ++m_connections;
        m_sockets.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void FakeBridgeServer::onReadyRead(QLocalSocket* socket)
{
    const QByteArray bytes = socket->readAll();
    m_bytes += bytes;
    // Puts the new bytes after the unfinished line kept from last time. If one and a half lines
    // arrive, the whole one is handled below and the half waits for its newline.
    QByteArray buffer = m_buffers.take(socket) + bytes;
    qsizetype newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
        const QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        const QJsonObject envelope = QJsonDocument::fromJson(line).object();
        // Recorded before the replier runs, because replyTo() looks the envelope up here; both
        // lists must grow together. A line that is not a JSON object is recorded as an empty one.
        m_envelopes.append(envelope);
        m_envelopeSockets.append(socket);
        emit envelopeReceived(envelope);
        if (const std::optional<QJsonObject> reply = m_replier(envelope))
            replyTo(envelope, *reply);
    }
    if (m_sockets.contains(socket))
        m_buffers.insert(socket, buffer);
}

} // namespace orvanta::test
