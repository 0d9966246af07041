#include "sidecar/BridgeClient.h"

#include "core/LocalSocketPaths.h"
#include "core/PeerText.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimerEvent>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orvanta::mcp
{

namespace
{

constexpr int kConnectWaitMs = 300;

// Whether a desktop program holds the instance lock of `dataDir` (it takes it for as long as it
// runs): the system's table of file locks is read, the lock itself is never touched, so a
// program starting at this moment is not disturbed.
bool desktopProgramRuns(const QString& dataDir)
{
    struct stat lockFile {
    };
    if (dataDir.isEmpty()
        || ::lstat(QFile::encodeName(dataDir + QStringLiteral("/instance.lock")).constData(), &lockFile) != 0
        || !S_ISREG(lockFile.st_mode))
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF": the device (hex major:minor) and inode.
    for (QByteArray line = locks.readLine(); !line.isEmpty(); line = locks.readLine()) { // a proc table, not a user file
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> where = fields.at(5).split(':');
        if (where.size() != 3)
            continue;
        bool ok[3] = {};
        const uint majorNumber = where.at(0).toUInt(&ok[0], 16);
        const uint minorNumber = where.at(1).toUInt(&ok[1], 16);
        const qulonglong inode = where.at(2).toULongLong(&ok[2]);
        if (ok[0] && ok[1] && ok[2] && majorNumber == major(lockFile.st_dev) && minorNumber == minor(lockFile.st_dev)
            && inode == qulonglong(lockFile.st_ino))
            return true;
    }
    return false;
}

QJsonObject notRunningResult(const QString& dataDir)
{
    // The program may run with its AI connection off (its socket could not be listened on): the
    // client is told that, not that the program is not running.
    if (desktopProgramRuns(dataDir))
        return makeError(ErrorCode::NeedGui,
            QStringLiteral("Orvanta 正在运行，但它的 AI 连接没有开启（连不上它的本地连接）。原因写在 Orvanta "
                           "窗口底部的提示里：请让用户按提示处理或点「重试」，之后再调用此操作。"));
    return makeError(ErrorCode::NeedGui, QStringLiteral("Orvanta 主程序未运行 —— 请先打开 Orvanta，再重试此操作。"));
}

QJsonObject timeoutResult(int timeoutMs, const QString& tool)
{
    return makeError(ErrorCode::Timeout,
        QStringLiteral("Orvanta 主程序 %1 秒内没有回复（%2）。只读工具可稍等重试一次；"
                       "会改状态的工具可能已执行，先 get_status 回读再决定。")
            .arg(QString::number((qint64(timeoutMs) + 500) / 1000), tool));
}

QJsonObject tooLargeResult(qsizetype lineBytes)
{
    return makeError(ErrorCode::Invalid,
        QStringLiteral("request_too_large — 这次调用的请求有 %1 字节，超过 Orvanta 主程序单行上限 %2 字节（4 MiB）；"
                       "请减小参数（例如分批传入）后重试。")
            .arg(QString::number(lineBytes), QString::number(kMaxBridgeLineBytes)));
}

QJsonObject connectionLostResult()
{
    return makeError(ErrorCode::NeedGui,
        QStringLiteral("Orvanta 主程序在处理请求时退出了 —— 请重新打开 Orvanta "
                       "后重试；会改状态的操作先 get_status 确认是否已执行。"));
}

// JSON-RPC ids compare by type and value; numbers by numeric value whatever their encoding.
bool sameId(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    return a == b;
}

} // namespace

BridgeClient::BridgeClient(const QString& dataDir, const QString& socketName, QObject* parent)
    : QObject(parent)
    , m_dataDir(dataDir)
    , m_socketName(socketName)
    , m_peerCheck([](const QLocalSocket& socket, QString* error) { return peerIsSameUser(socket, error); })
    , m_replyTimeout(&bridgeReadTimeoutMs)
{
}

BridgeClient::~BridgeClient()
{
    shutdown();
}

bool BridgeClient::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void BridgeClient::closeSocket()
{
    if (!m_socket)
        return;
    QLocalSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool BridgeClient::ensureConnected()
{
    return connectIfNeeded() == Link::Connected;
}

BridgeClient::Link BridgeClient::connectIfNeeded()
{
    if (isConnected())
        return Link::Connected;
    closeSocket();
    const QString path = perUserSocketPath(m_socketName);
    if (path.isEmpty())
        return Link::NotReachable;
    auto* socket = new QLocalSocket(this);
    socket->connectToServer(path, QIODevice::ReadWrite);
    if (!socket->waitForConnected(kConnectWaitMs)) {
        socket->deleteLater();
        return Link::NotReachable;
    }
    // Nothing, not even "hello" with its token, goes to a server run by somebody else.
    QString peerError;
    if (!m_peerCheck(*socket, &peerError)) {
        qWarning().noquote() << QStringLiteral("拒绝连接主程序 · 对端不可信 · %1 · %2").arg(path, peerError);
        socket->abort();
        socket->deleteLater();
        return Link::NotReachable;
    }
    m_socket = socket;
    m_buffer.clear();
    m_skippingLongLine = false;
    connect(socket, &QLocalSocket::readyRead, this, &BridgeClient::onReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    writeEnvelope(m_nextRid++, envelopeBody(QStringLiteral("hello"), QString(), QJsonObject(), false));
    // A server that accepts and closes at once (shutting down, refusing us) may already be gone.
    if (!isConnected()) {
        closeSocket();
        return Link::Lost;
    }
    qInfo().noquote() << QStringLiteral("已连上主程序 · %1").arg(m_socketName);
    return Link::Connected;
}

void BridgeClient::send(
    const QJsonValue& jsonRpcId, const QString& name, const QJsonObject& arguments, bool implicit, Callback callback)
{
    const QByteArray body = envelopeBody(QStringLiteral("call"), name, arguments, implicit);
    // The line as it would leave, with the largest rid it can get (a "hello" may go first).
    const qsizetype lineBytes = body.size() + QByteArray::number(m_nextRid + 1).size() + 7;
    if (lineBytes > kMaxBridgeLineBytes) {
        qWarning().noquote() << QStringLiteral("%1 的请求有 %2 字节，超过主程序单行上限，未发送")
                                    .arg(peerTextForLog(name), QString::number(lineBytes));
        callback(tooLargeResult(lineBytes));
        return;
    }
    switch (connectIfNeeded()) {
    case Link::NotReachable:
        callback(notRunningResult(m_dataDir));
        return;
    case Link::Lost:
        callback(connectionLostResult());
        return;
    case Link::Connected:
        break;
    }
    const qint64 rid = m_nextRid++;
    const int timeoutMs = m_replyTimeout(name, arguments);
    const int timerId = startTimer(timeoutMs);
    m_deadlines.insert(timerId, rid);
    // Pending before the write: a connection lost while writing fails this call with the others.
    m_pending.insert(rid, Pending { jsonRpcId, name, timerId, timeoutMs, std::move(callback) });
    writeEnvelope(rid, body);
}

bool BridgeClient::cancel(const QJsonValue& jsonRpcId, QString* tool)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (sameId(it->jsonRpcId, jsonRpcId)) {
            if (tool)
                *tool = it->tool;
            discard(*it);
            m_pending.erase(it);
            return true;
        }
    }
    return false;
}

void BridgeClient::shutdown()
{
    for (Pending& pending : m_pending)
        discard(pending);
    m_pending.clear();
    closeSocket();
}

QByteArray BridgeClient::envelopeBody(
    const QString& kind, const QString& name, const QJsonObject& arguments, bool implicit) const
{
    QJsonObject envelope {
        { QStringLiteral("kind"), kind },
        { QStringLiteral("name"), name },
        { QStringLiteral("arguments"), arguments },
        { QStringLiteral("token"), QString::fromLatin1(readBridgeToken(m_dataDir)) },
        { QStringLiteral("client"), m_clientInfo },
    };
    if (implicit)
        envelope.insert(QStringLiteral("implicit"), true);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void BridgeClient::writeEnvelope(qint64 rid, const QByteArray& body)
{
    if (!m_socket)
        return;
    // body is a compact JSON object with at least "kind": "{" then its members.
    QByteArray line;
    line.reserve(body.size() + 32);
    line += "{\"rid\":";
    line += QByteArray::number(rid);
    line += ',';
    line += QByteArrayView(body).sliced(1);
    line += '\n';
    // Writing may report the connection lost, which tears the socket down and fails the calls.
    QPointer<QLocalSocket> socket(m_socket);
    socket->write(line);
    if (socket)
        socket->flush();
}

void BridgeClient::onReadyRead()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll(); // the bridge socket's buffered bytes
    while (m_socket) {
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline < 0)
            break;
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        if (m_skippingLongLine) {
            m_skippingLongLine = false;
            continue;
        }
        QJsonObject reply = QJsonDocument::fromJson(line).object();
        const qint64 rid = reply.value(QLatin1String("rid")).toInteger();
        auto it = m_pending.find(rid);
        if (it == m_pending.end())
            continue;
        Pending pending = std::move(*it);
        m_pending.erase(it);
        discard(pending);
        reply.remove(QLatin1String("rid"));
        pending.callback(reply);
    }
    if (m_buffer.size() > kMaxReplyLineBytes) {
        if (!m_skippingLongLine)
            qWarning().noquote() << QStringLiteral("主程序回包单行超过上限，丢弃该行");
        m_skippingLongLine = true;
        m_buffer.clear();
    }
}

void BridgeClient::onTimeout(qint64 rid, int timeoutMs)
{
    auto it = m_pending.find(rid);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(*it);
    m_pending.erase(it);
    discard(pending);
    qWarning().noquote()
        << QStringLiteral("%1 等主程序回包超时（%2 ms）").arg(peerTextForLog(pending.tool), QString::number(timeoutMs));
    pending.callback(timeoutResult(timeoutMs, pending.tool));
}

void BridgeClient::onDisconnected(QLocalSocket* socket)
{
    if (socket != m_socket)
        return;
    closeSocket();
    QMap<qint64, Pending> lost;
    lost.swap(m_pending);
    for (Pending& pending : lost) {
        discard(pending);
        pending.callback(connectionLostResult());
    }
    if (!lost.isEmpty())
        qWarning().noquote() << QStringLiteral("主程序断开，%1 个在途调用回 [need_gui]").arg(lost.size());
}

void BridgeClient::discard(const Pending& pending)
{
    killTimer(pending.timerId);
    m_deadlines.remove(pending.timerId);
}

void BridgeClient::timerEvent(QTimerEvent* event)
{
    const int timerId = event->timerId();
    const auto it = m_deadlines.constFind(timerId);
    if (it == m_deadlines.cend()) {
        QObject::timerEvent(event);
        return;
    }
    const qint64 rid = it.value();
    const auto pending = m_pending.constFind(rid);
    if (pending == m_pending.cend()) {
        killTimer(timerId);
        m_deadlines.remove(timerId);
        return;
    }
    onTimeout(rid, pending->timeoutMs); // ends the call and its timer
}

} // namespace orvanta::mcp
