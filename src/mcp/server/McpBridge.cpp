#include "mcp/server/McpBridge.h"

#include "core/LocalSocketPaths.h"
#include "core/Logger.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>

namespace orvanta::mcp
{

namespace
{

constexpr char kConnIdProperty[] = "orvanta_mcpConnId";
constexpr int kProbeWaitMs = 150;

QString refusalText()
{
    return QStringLiteral("bridge 鉴权失败：MCP sidecar 与正在运行的 Orvanta 不是同一套安装 / 同一个用户，"
                          "或 Orvanta 刚重启过。请在 AI 客户端里重连 orvanta 这个 MCP 服务后重试。");
}

} // namespace

// Bytes received after the last newline; `scanned` of them are known to hold none.
struct McpBridge::Connection {
    QByteArray buffer;
    qsizetype scanned = 0;
    bool closing = false;
};

McpBridge::McpBridge(
    McpToolDispatcher* dispatcher, McpClientRegistry* registry, McpEventBus* bus, QString dataDir, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
    , m_registry(registry)
    , m_bus(bus)
    , m_dataDir(std::move(dataDir))
    , m_listenName(socketName())
    , m_peerCheck([](const QLocalSocket& socket, QString* error) { return peerIsSameUser(socket, error); })
{
}

McpBridge::~McpBridge()
{
    stop();
}

bool McpBridge::isListening() const
{
    return m_server && m_server->isListening();
}

bool McpBridge::probeOtherInstance(const QString& path) const
{
    QLocalSocket probe;
    probe.connectToServer(path, QIODevice::ReadWrite);
    if (!probe.waitForConnected(kProbeWaitMs))
        return false;
    probe.disconnectFromServer();
    return true;
}

bool McpBridge::start()
{
    if (m_server)
        return true;
    QDir().mkpath(m_dataDir);

    QString pathError;
    const QString path = perUserSocketPath(m_listenName, &pathError);
    if (path.isEmpty()) {
        logError(QStringLiteral("McpBridge · listen 失败 · %1 · %2").arg(m_listenName, pathError));
        return false;
    }
    if (probeOtherInstance(path)) {
        logWarning(QStringLiteral("McpBridge · %1 已被另一个 Orvanta 实例占用，本实例不起 bridge、不改令牌")
                       .arg(m_listenName));
        return false;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (probeOtherInstance(path)) {
            logWarning(
                QStringLiteral("McpBridge · %1 已被另一个 Orvanta 实例占用，本实例不起 bridge").arg(m_listenName));
            delete m_server;
            m_server = nullptr;
            return false;
        }
        // Nobody answers: a socket file left behind by a program that ended without closing it.
        QLocalServer::removeServer(path);
        if (!m_server->listen(path)) {
            logError(QStringLiteral("McpBridge · listen 失败 · %1 · %2").arg(m_listenName, m_server->errorString()));
            delete m_server;
            m_server = nullptr;
            return false;
        }
    }

    // Only the instance that really listens replaces the token the sidecar presents.
    if (!writeToken()) {
        logError(QStringLiteral("McpBridge · 写鉴权令牌失败，不启动 bridge · %1").arg(m_dataDir));
        m_server->close();
        delete m_server;
        m_server = nullptr;
        return false;
    }

    connect(m_server, &QLocalServer::newConnection, this, &McpBridge::onNewConnection);
    logInfo(QStringLiteral("McpBridge · listening · %1").arg(m_listenName));
    writeToolCatalog();
    return true;
}

bool McpBridge::writeToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    m_token = QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();

    const QString path = m_dataDir + QLatin1Char('/') + bridgeTokenFileName();
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restricted before the first byte is written, so the token is never readable by others.
    if (!file.setPermissions(ownerOnly)) {
        file.cancelWriting();
        return false;
    }
    file.write(m_token);
    if (!file.commit())
        return false;
    QFile::setPermissions(path, ownerOnly);
    return true;
}

void McpBridge::writeToolCatalog()
{
    const QString path = m_dataDir + QLatin1Char('/') + toolCatalogFileName();
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        const QJsonObject catalog { { QStringLiteral("tools"), m_dispatcher->toolsList() } };
        file.write(QJsonDocument(catalog).toJson(QJsonDocument::Compact));
        ok = file.commit();
    }
    if (!ok)
        logWarning(QStringLiteral("McpBridge · 写工具目录快照失败 · %1").arg(path));
}

void McpBridge::stop()
{
    if (!m_server)
        return;
    const QList<QLocalSocket*> sockets = m_server->findChildren<QLocalSocket*>();
    for (QLocalSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool McpBridge::disconnectClient(quint64 id)
{
    if (!m_server || id == 0)
        return false;
    const QList<QLocalSocket*> sockets = m_server->findChildren<QLocalSocket*>();
    for (QLocalSocket* socket : sockets) {
        if (socket->property(kConnIdProperty).toULongLong() == id) {
            socket->disconnectFromServer();
            return true;
        }
    }
    return false;
}

void McpBridge::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        QString peerError;
        if (!m_peerCheck(*socket, &peerError)) {
            logWarning(QStringLiteral("McpBridge · 拒绝连接：对端不是本用户 · %1").arg(peerError));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const quint64 id = ++m_lastConnectionId;
        socket->setProperty(kConnIdProperty, QVariant::fromValue<quint64>(id));
        auto connection = std::make_shared<Connection>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, connection] { drain(socket, connection); });
        connect(socket, &QLocalSocket::disconnected, this, [this, id] { m_registry->markDisconnected(id); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void McpBridge::drain(QLocalSocket* rawSocket, const std::shared_ptr<Connection>& connection)
{
    QPointer<QLocalSocket> socket(rawSocket);
    if (connection->closing) {
        socket->readAll();
        return;
    }
    QByteArray& buffer = connection->buffer;
    buffer += socket->readAll();
    while (socket) {
        const qsizetype newline = buffer.indexOf('\n', connection->scanned);
        if (newline < 0) {
            connection->scanned = buffer.size();
            break;
        }
        const QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        connection->scanned = 0;
        if (!line.trimmed().isEmpty())
            handleLine(socket, line);
    }
    if (socket && buffer.size() > kMaxLineBytes) {
        logWarning(QStringLiteral("McpBridge · 单行请求超过上限，断开连接"));
        buffer.clear();
        connection->scanned = 0;
        connection->closing = true;
        socket->disconnectFromServer();
    }
}

void McpBridge::handleLine(QLocalSocket* socket, const QByteArray& line)
{
    const QJsonObject envelope = QJsonDocument::fromJson(line).object();
    const QJsonValue rid = envelope.value(QLatin1String("rid"));
    const QJsonValue kindValue = envelope.value(QLatin1String("kind"));
    const QString kind = kindValue.isString() ? kindValue.toString() : QStringLiteral("call");
    const QString name = envelope.value(QLatin1String("name")).toString();
    const quint64 id = socket->property(kConnIdProperty).toULongLong();
    const QByteArray presented = envelope.value(QLatin1String("token")).toString().toLatin1();

    if (!bridgeTokenMatches(m_token, presented)) {
        logWarning(QStringLiteral("McpBridge · 鉴权失败，已拒绝 · kind=%1 tool=%2").arg(kind, name));
        writeLine(socket, withRid(makeError(ErrorCode::Denied, refusalText()), rid));
        emit requestHandled(name, true);
        return;
    }

    const QJsonObject client = envelope.value(QLatin1String("client")).toObject();
    const QString clientName = client.value(QLatin1String("name")).toString();
    const QJsonObject arguments = envelope.value(QLatin1String("arguments")).toObject();
    const bool isHello = kind == QLatin1String("hello");
    const bool isStop = kind == QLatin1String("emergency_stop");
    const bool isKillSwitchPause = !isHello && !isStop && name == QLatin1String("recording_pause")
        && arguments.value(QLatin1String("paused")) == QJsonValue(true)
        && clientName == QLatin1String("tamsel-killswitch");
    if (isStop || isKillSwitchPause) {
        handleEmergency(socket, envelope, isStop);
        return;
    }

    m_registry->touch(id, clientName, client.value(QLatin1String("version")).toString(),
        client.value(QLatin1String("protocolVersion")).toString(), m_bus ? m_bus->latestSeq() : 0);
    if (isHello) {
        writeLine(socket, withRid(QJsonObject { { QStringLiteral("ok"), true } }, rid));
        return;
    }

    m_registry->noteCall(id);
    CallContext ctx;
    ctx.source = QStringLiteral("external_mcp");
    ctx.clientId = id;
    if (const std::optional<McpClientInfo> info = m_registry->find(id)) {
        ctx.clientName = info->name;
        ctx.clientVersion = info->version;
    }
    ctx.implicit = envelope.value(QLatin1String("implicit")).toBool(false);

    QPointer<McpBridge> self(this);
    QPointer<QLocalSocket> guardedSocket(socket);
    m_dispatcher->dispatch(ctx, name, arguments, [self, guardedSocket, rid, name](const QJsonObject& result) {
        if (!self)
            return;
        emit self->requestHandled(name, result.value(QLatin1String("isError")).toBool(false));
        if (guardedSocket)
            writeLine(guardedSocket, withRid(result, rid));
    });
}

void McpBridge::handleEmergency(QLocalSocket* socket, const QJsonObject& envelope, bool isStop)
{
    const QJsonValue rid = envelope.value(QLatin1String("rid"));
    const QJsonObject client = envelope.value(QLatin1String("client")).toObject();

    EmergencyRequest request;
    request.via = isStop ? QStringLiteral("emergency_stop") : QStringLiteral("recording_pause");
    request.clientName = client.value(QLatin1String("name")).toString();
    request.clientVersion = client.value(QLatin1String("version")).toString();
    request.source = isStop ? envelope.value(QLatin1String("source")).toString() : QStringLiteral("tamsel");
    request.reason = isStop ? envelope.value(QLatin1String("reason")).toString() : QStringLiteral("fallback_pause");
    const platform::LocalPeerInfo peer = platform::checkLocalSocketPeer(qint64(socket->socketDescriptor()));
    request.peerTrust = peer.trust;
    request.peerDetail = peer.detail;

    EmergencyReply reply;
    if (emergencyHandler)
        reply = emergencyHandler(request);
    else
        reply.message = QStringLiteral("本 Orvanta 实例没有接上急停处理（录制模块不可用）");

    QJsonObject wire;
    if (isStop) {
        wire = reply.ok ? reply.data : makeError(ErrorCode::Denied, reply.message);
        wire.insert(QStringLiteral("ok"), reply.ok);
    } else {
        wire = reply.ok ? makeJsonResult(reply.data) : makeError(ErrorCode::Denied, reply.message);
    }
    writeLine(socket, withRid(wire, rid));
    emit requestHandled(request.via, !reply.ok);
}

void McpBridge::writeLine(QLocalSocket* socket, const QJsonObject& object)
{
    socket->write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    socket->flush();
}

QJsonObject McpBridge::withRid(QJsonObject reply, const QJsonValue& rid)
{
    if (!rid.isUndefined())
        reply.insert(QStringLiteral("rid"), rid);
    return reply;
}

} // namespace orvanta::mcp
