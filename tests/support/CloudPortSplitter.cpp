/*
 * Accepts loopback connections and pipes each one to one of two local ports, chosen once from its
 * first request line. That line is only peeked at, so it stays in the client's buffer and is sent
 * on with the rest when the upstream connects. From then on signal handlers copy bytes both ways,
 * and one side closing closes the other.
 */
#include "support/CloudPortSplitter.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace orvanta::test
{

namespace
{
constexpr qint64 kMaxRequestLine = 8192;
}

CloudPortSplitter::CloudPortSplitter(quint16 httpPort, quint16 webSocketPort, QString webSocketPrefix, QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_httpPort(httpPort)
    , m_webSocketPort(webSocketPort)
    , m_prefix(std::move(webSocketPrefix))
{
    connect(m_server, &QTcpServer::newConnection, this, &CloudPortSplitter::onNewConnection);
}

bool CloudPortSplitter::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString CloudPortSplitter::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void CloudPortSplitter::onNewConnection()
{
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { route(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

void CloudPortSplitter::route(QTcpSocket* client)
{
    if (!client->canReadLine() && client->bytesAvailable() < kMaxRequestLine)
        return; // the request line is not complete yet
    // Removes only the handler that calls route(), whose context is this object; left in place, it
    // would open another upstream when more data comes.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray line = client->peek(kMaxRequestLine);
    const QList<QByteArray> parts = line.left(line.indexOf('\n')).split(' ');
    // "GET /ws/live HTTP/1.1" splits into three parts, and the second, "/ws/live", starts with the
    // default prefix "/ws/".
    const bool webSocket = parts.size() >= 2 && parts.at(1).startsWith(m_prefix.toUtf8());

    auto* upstream = new QTcpSocket(client);
    connect(upstream, &QTcpSocket::connected, client, [client, upstream] { upstream->write(client->readAll()); });
    connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
        // Data that comes before the upstream is connected stays in the client's buffer for the
        // connected handler above.
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(client->readAll());
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, webSocket ? m_webSocketPort : m_httpPort);
}

} // namespace orvanta::test
