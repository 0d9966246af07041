/*
 * Serves in-memory files over plain HTTP, one request per connection, with faults selected by the
 * path. onReadyRead() collects the request head and logs it, then serve() picks the mode and
 * either answers at once or writes the head and leaves a Sending entry in m_sending. From there
 * feed() moves the body on as bytesWritten reports progress, except in drip mode, where a timer
 * does it. The entry goes away when its body is finished or the socket disconnects.
 */
#include "support/MockUpdateServer.h"

#include "support/MockHttpServer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace orvanta::test
{

namespace
{

// Both the largest single write and the backlog above which feed() waits, so at most about two
// slices sit in a socket's buffer.
constexpr qint64 kSlice = 1024 * 1024;
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

} // namespace

MockUpdateServer::MockUpdateServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The drip timer is a child of the server, not of the socket, so it would keep
                // ticking after the client left. The entry is removed too, so m_sending keeps no
                // key for a deleted socket.
                if (const auto it = m_sending.constFind(socket); it != m_sending.constEnd() && it->drip)
                    it->drip->deleteLater();
                m_sending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

MockUpdateServer::~MockUpdateServer() = default;

bool MockUpdateServer::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 MockUpdateServer::port() const
{
    return m_server->serverPort();
}

QString MockUpdateServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QString MockUpdateServer::localhostUrl(const QString& path) const
{
    return QStringLiteral("http://localhost:%1%2").arg(port()).arg(path);
}

void MockUpdateServer::setFile(const QByteArray& path, const QByteArray& body, const QByteArray& contentType)
{
    m_files.insert(path, File {body, contentType});
}

void MockUpdateServer::removeFile(const QByteArray& path)
{
    m_files.remove(path);
}

void MockUpdateServer::onReadyRead(QTcpSocket* socket)
{
    // A head may arrive in several pieces; what came so far is kept in a property of the socket
    // until the blank line shows up.
    QByteArray buffer = socket->property("head").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxHeadBytes) {
        socket->abort();
        return;
    }
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        socket->setProperty("head", buffer);
        return;
    }
    // From here on further input is ignored: one request per connection, matching the "Connection:
    // close" that sendHead() writes.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // value() yields an empty array for missing parts, so a malformed request line leads to a 404
    // instead of an out-of-range access.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "user-agent")
            request.userAgent = value;
        else if (name == "range")
            request.range = value;
        else if (name == "accept-encoding")
            request.acceptEncoding = value;
    }
    m_requests.append(request);
    // The signal comes before the answer, so a directly connected slot can still change the file
    // with setFile(). serve() uses the local copy, which also survives a clearRequests() in that
    // slot.
    emit requestReceived(int(m_requests.size() - 1));
    serve(socket, request.method, request.path, request.range);
}

void MockUpdateServer::sendHead(QTcpSocket* socket, int status, const QList<QPair<QByteArray, QByteArray>>& headers, qint64 length)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + MockHttpServer::reasonPhrase(status) + "\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    // A negative length leaves the header out; the client can then tell the end of the body only
    // by the connection closing.
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
}

void MockUpdateServer::serve(QTcpSocket* socket, const QByteArray& method, const QByteArray& target, const QByteArray& range)
{
    // One prefix is taken off. "/stall/100/pkg.bin" gives mode "stall", limit 100 and path
    // "/pkg.bin"; a target that doesn't match keeps an empty mode and its whole path.
    static const QRegularExpression modePattern(QStringLiteral("^/(ignore-range|wrong-range|416|silent|endless|loop|status/(\\d+)|stall/(\\d+)|close/(\\d+)|grow/(\\d+)|drip/(\\d+))(/.*)$"));
    QByteArray path = target;
    QString mode;
    int code = 0;
    qint64 limit = -1;
    qint64 grown = -1;
    int dripMs = 0;
    const QRegularExpressionMatch match = modePattern.match(QString::fromLatin1(target));
    if (match.hasMatch()) {
        mode = match.captured(1).section(QLatin1Char('/'), 0, 0);
        code = match.captured(2).toInt();
        if (!match.captured(3).isEmpty())
            limit = match.captured(3).toLongLong();
        if (!match.captured(4).isEmpty())
            limit = match.captured(4).toLongLong();
        if (!match.captured(5).isEmpty())
            grown = match.captured(5).toLongLong();
        if (!match.captured(6).isEmpty())
            dripMs = match.captured(6).toInt();
        path = match.captured(7).toLatin1();
    }
    if (mode == QLatin1String("silent"))
        return;
    if (mode == QLatin1String("loop")) {
        // Location repeats the target with its prefix, so following it ends up here again.
        sendHead(socket, 302, {{"Location", target}}, 0);
        socket->disconnectFromHost();
        return;
    }
    if (mode == QLatin1String("status")) {
        const QByteArray body = "status " + QByteArray::number(code);
        sendHead(socket, code, {{"Content-Type", "text/plain"}}, body.size());
        socket->write(body);
        socket->disconnectFromHost();
        return;
    }
    // The modes above need no registered file and accept any method; those below need a GET for a
    // file that exists.
    const auto file = m_files.constFind(path);
    if (method != "GET" || file == m_files.constEnd()) {
        sendHead(socket, 404, {{"Content-Type", "text/plain"}}, 9);
        socket->write("not found");
        socket->disconnectFromHost();
        return;
    }
    if (mode == QLatin1String("drip")) {
        sendHead(socket, 200, {{"Content-Type", file->contentType}}, file->body.size());
        Sending sending {file->body, 0, file->body.size(), true};
        // The timer must be in the entry before it is inserted: feed() leaves entries with a timer
        // alone, and bytesWritten for the head would otherwise send the body in slices.
        sending.drip = new QTimer(this);
        m_sending.insert(socket, sending);
        // The socket is the context object, so the callback is dropped with it. Closing takes a
        // tick of its own: 3 bytes at 50 ms go out at about 50, 100 and 150 ms, and the close
        // follows at 200.
        connect(sending.drip, &QTimer::timeout, socket, [this, socket] {
            auto it = m_sending.find(socket);
            if (it == m_sending.end())
                return;
            if (it->next < it->end) {
                socket->write(it->body.constData() + it->next, 1);
                ++it->next;
                return;
            }
            it->drip->deleteLater();
            m_sending.erase(it);
            socket->disconnectFromHost();
        });
        sending.drip->start(dripMs);
        return;
    }
    if (mode == QLatin1String("endless")) {
        sendHead(socket, 200, {{"Content-Type", file->contentType}}, -1);
        // The end is practically out of reach, so sending stops when the client disconnects. An
        // empty file has nothing to repeat, and feed() closes at once.
        m_sending.insert(socket, Sending {file->body, 0, std::numeric_limits<qint64>::max(), true});
        feed(socket);
        return;
    }
    const qint64 size = grown >= 0 ? grown : file->body.size();
    if (mode == QLatin1String("416")) {
        sendHead(socket, 416, {{"Content-Range", "bytes */" + QByteArray::number(size)}}, 0);
        socket->disconnectFromHost();
        return;
    }
    qint64 from = 0;
    // Only the open form "bytes=N-" counts as a range; "bytes=0-99" doesn't match and gets the
    // whole file with a 200.
    static const QRegularExpression rangePattern(QRegularExpression::anchoredPattern(QStringLiteral("bytes=(\\d+)-")));
    const QRegularExpressionMatch rangeMatch = rangePattern.match(QString::fromLatin1(range));
    const bool ranged = rangeMatch.hasMatch() && mode != QLatin1String("ignore-range");
    if (ranged)
        from = qMin(rangeMatch.captured(1).toLongLong(), size);
    if (ranged && from >= size && size > 0) {
        sendHead(socket, 416, {{"Content-Range", "bytes */" + QByteArray::number(size)}}, 0);
        socket->disconnectFromHost();
        return;
    }
    QList<QPair<QByteArray, QByteArray>> headers {{"Content-Type", file->contentType}};
    int status = 200;
    if (ranged || mode == QLatin1String("wrong-range")) {
        status = 206;
        // For "bytes=100-" on a 1000-byte file, wrong-range announces "bytes 101-999/1000" while
        // the body still starts at offset 100.
        const qint64 shown = mode == QLatin1String("wrong-range") ? from + 1 : from;
        headers.append({"Content-Range", "bytes " + QByteArray::number(shown) + '-' + QByteArray::number(size - 1) + '/' + QByteArray::number(size)});
    }
    sendHead(socket, status, headers, size - from);
    Sending sending;
    sending.body = file->body;
    sending.next = from;
    // The head has already announced size - from, and only the end is shortened here.
    // "/close/10/..." with "bytes=100-" on 1000 bytes promises 900 and sends offsets 100 to 109.
    sending.end = limit >= 0 ? qMin(size, from + limit) : size;
    sending.closeAfter = mode != QLatin1String("stall");
    m_sending.insert(socket, sending);
    feed(socket);
}

void MockUpdateServer::feed(QTcpSocket* socket)
{
    auto it = m_sending.find(socket);
    if (it == m_sending.end() || it->drip || socket->bytesToWrite() > kSlice)
        return;
    if (it->next < it->end && !it->body.isEmpty()) {
        // A body longer than the file repeats it.
        const qint64 offset = it->next % it->body.size();
        // A slice stops at the end of the stored body, so the copy never reads past it. A 10-byte
        // file under "/grow/25/..." goes out as 10, 10 and 5 bytes.
        const qint64 n = qMin(qMin(kSlice, it->end - it->next), it->body.size() - offset);
        socket->write(it->body.constData() + offset, n);
        it->next += n;
        return;
    }
    const bool close = it->closeAfter;
    // Erase before closing, since the disconnected handler also works on m_sending. closeAfter is
    // copied first because the iterator is invalid afterwards.
    m_sending.erase(it);
    if (close)
        socket->disconnectFromHost();
}

// Size and hash are computed from `package`, while url and signature go in as given. Passing other
// bytes than those given to setFile() yields a manifest that doesn't fit the download.
QByteArray updateManifest(const QString& version, const QByteArray& package, const QString& url, const QString& signatureBase64)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("notes"), QStringLiteral("notes"));
    object.insert(QStringLiteral("download_url"), url);
    object.insert(QStringLiteral("pub_date"), QStringLiteral("2024-05-01"));
    object.insert(QStringLiteral("size"), double(package.size()));
    object.insert(QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    object.insert(QStringLiteral("signature"), signatureBase64);
    return QJsonDocument(object).toJson();
}

} // namespace orvanta::test
