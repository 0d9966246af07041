#include "sidecar/BridgeClient.h"

#include "core/LocalSocketPaths.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>

namespace orvanta::mcp
{

namespace
{

constexpr int kConnectWaitMs = 300;

QJsonObject notRunningResult()
{
    return makeError(ErrorCode::NeedGui, QStringLiteral("Orvanta 主程序未运行 —— 请先打开 Orvanta，再重试此操作。"));
}

QJsonObject timeoutResult(int timeoutMs, const QString& tool)
{
    return makeError(ErrorCode::Timeout,
        QStringLiteral("Orvanta 主程序 %1 秒内没有回复（%2）。只读工具可稍等重试一次；"
                       "会改状态的工具可能已执行，先 get_status 回读再决定。")
            .arg(QString::number((qint64(timeoutMs) + 500) / 1000), tool));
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

bool BridgeClient::ensureConnected()
{
    if (isConnected())
        return true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    const QString path = perUserSocketPath(m_socketName);
    if (path.isEmpty())
        return false;
    auto* socket = new QLocalSocket(this);
    socket->connectToServer(path, QIODevice::ReadWrite);
    if (!socket->waitForConnected(kConnectWaitMs)) {
        socket->deleteLater();
        return false;
    }
    // Nothing, not even "hello" with its token, goes to a server run by somebody else.
    QString peerError;
    if (!m_peerCheck(*socket, &peerError)) {
        qWarning().noquote() << QStringLiteral("拒绝连接主程序 · 对端不可信 · %1 · %2").arg(path, peerError);
        socket->abort();
        socket->deleteLater();
        return false;
    }
    m_socket = socket;
    m_buffer.clear();
    connect(socket, &QLocalSocket::readyRead, this, &BridgeClient::onReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    writeEnvelope(m_nextRid++, QStringLiteral("hello"), QString(), QJsonObject(), false);
    qInfo().noquote() << QStringLiteral("已连上主程序 · %1").arg(m_socketName);
    return true;
}

void BridgeClient::send(
    const QJsonValue& jsonRpcId, const QString& name, const QJsonObject& arguments, bool implicit, Callback callback)
{
    if (!ensureConnected()) {
        callback(notRunningResult());
        return;
    }
    const qint64 rid = m_nextRid++;
    const int timeoutMs = m_replyTimeout(name, arguments);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, rid, timeoutMs] { onTimeout(rid, timeoutMs); });
    timer->start(timeoutMs);
    m_pending.insert(rid, Pending { jsonRpcId, name, timer, std::move(callback) });
    writeEnvelope(rid, QStringLiteral("call"), name, arguments, implicit);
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
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
}

void BridgeClient::writeEnvelope(
    qint64 rid, const QString& kind, const QString& name, const QJsonObject& arguments, bool implicit)
{
    QJsonObject envelope {
        { QStringLiteral("rid"), rid },
        { QStringLiteral("kind"), kind },
        { QStringLiteral("name"), name },
        { QStringLiteral("arguments"), arguments },
        { QStringLiteral("token"), QString::fromLatin1(readBridgeToken(m_dataDir)) },
        { QStringLiteral("client"), m_clientInfo },
    };
    if (implicit)
        envelope.insert(QStringLiteral("implicit"), true);
    m_socket->write(QJsonDocument(envelope).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();
}

void BridgeClient::onReadyRead()
{
    m_buffer += m_socket->readAll();
    qsizetype newline;
    while (m_socket && (newline = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        QJsonObject reply = QJsonDocument::fromJson(line).object();
        const qint64 rid = reply.value(QLatin1String("rid")).toInteger();
        auto it = m_pending.find(rid);
        if (it == m_pending.end())
            continue;
        Pending pending = std::move(*it);
        m_pending.erase(it);
        pending.timer->stop();
        pending.timer->deleteLater();
        reply.remove(QLatin1String("rid"));
        pending.callback(reply);
    }
}

void BridgeClient::onTimeout(qint64 rid, int timeoutMs)
{
    auto it = m_pending.find(rid);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(*it);
    m_pending.erase(it);
    pending.timer->deleteLater();
    qWarning().noquote()
        << QStringLiteral("%1 等主程序回包超时（%2 ms）").arg(pending.tool, QString::number(timeoutMs));
    pending.callback(timeoutResult(timeoutMs, pending.tool));
}

void BridgeClient::onDisconnected(QLocalSocket* socket)
{
    if (socket != m_socket)
        return;
    m_socket = nullptr;
    socket->deleteLater();
    QMap<qint64, Pending> lost;
    lost.swap(m_pending);
    for (Pending& pending : lost) {
        pending.timer->stop();
        pending.timer->deleteLater();
        pending.callback(connectionLostResult());
    }
    if (!lost.isEmpty())
        qWarning().noquote() << QStringLiteral("主程序断开，%1 个在途调用回 [need_gui]").arg(lost.size());
}

void BridgeClient::discard(Pending& pending)
{
    pending.timer->stop();
    pending.timer->deleteLater();
}

} // namespace orvanta::mcp
