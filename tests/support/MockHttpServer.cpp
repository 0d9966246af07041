/*
 * Accepts loopback connections and turns each into one recorded request and one reply. Incoming
 * bytes collect in a property of the socket until the head and the announced body are complete;
 * then the handler picks the reply, which is written at once, after a delay or byte by byte.
 * Sockets and timers live by Qt parentage and the event loop, so that loop must run for anything
 * to be served.
 */
#include "support/MockHttpServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace orvanta::test
{

namespace
{

// Limits head and body together; a connection that goes over it is aborted without a reply.
constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;

} // namespace

MockHttpServer::MockHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &MockHttpServer::onNewConnection);
    m_handler = [](const Request&) { return Reply {}; };
}

MockHttpServer::~MockHttpServer() = default;

bool MockHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so port() and baseUrl() are of use only after this
    // succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 MockHttpServer::port() const
{
    return m_server->serverPort();
}

QString MockHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

MockHttpServer::Reply MockHttpServer::chatCompletionReply(const QString& content, int status, int delayMs)
{
    const QJsonObject message { { QStringLiteral("role"), QStringLiteral("assistant") },
        { QStringLiteral("content"), content } };
    const QJsonObject body { { QStringLiteral("choices"),
        QJsonArray { QJsonObject { { QStringLiteral("message"), message } } } } };
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    reply.delayMs = delayMs;
    return reply;
}

QByteArray MockHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void MockHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void MockHttpServer::onReadyRead(QTcpSocket* socket)
{
    // A request can arrive in pieces of any size. Each call joins the new bytes to the kept ones
    // and parses from the start; an incomplete request simply waits for the next readyRead.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Splitting at the first colon keeps later ones in the value, such as a port in Host. A
        // repeated name replaces the earlier value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty. With the head's end at 100 and a length
    // of 50, parsing waits for 154 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (headerEnd + 4) < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    // Stops reading here, so further bytes on this connection cannot become a second request.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    m_requests.append(request);
    // The request is already recorded when the handler runs, and the signal comes after the reply
    // is chosen, so a slot cannot change this answer.
    const Reply reply = m_handler(request);
    emit requestReceived(int(m_requests.size() - 1));
    // The socket is the timer's context: if it is deleted during the delay, the answer is dropped
    // rather than written to a dead object.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, [socket, reply] { answer(socket, reply); });
    else
        answer(socket, reply);
}

void MockHttpServer::answer(QTcpSocket* socket, const Reply& reply)
{
    if (reply.silent) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto& header : reply.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.dripMs <= 0) {
        socket->write(out + reply.body);
        // Closes only after the pending bytes are written, unlike abort().
        socket->disconnectFromHost();
        return;
    }
    // The head at once, then a body that never falls silent long enough for a transfer time-out.
    socket->write(out);
    auto* timer = new QTimer(socket);
    // The count has to survive from tick to tick, and the lambda's own captures are read-only.
    auto sent = std::make_shared<qsizetype>(0);
    const QByteArray body = reply.body;
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // A 3-byte body at 100 ms sends at 100, 200 and 300 ms and closes at 400. An empty body
        // closes on the first tick.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid(*sent, 1));
        ++*sent;
    });
    timer->start(reply.dripMs);
}

} // namespace orvanta::test
