#include "mcp/server/McpBridge.h"
#include "fs/AtomicFile.h"
#include "fs/Folders.h"

#include "core/LocalSocketPaths.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/Singleton.h"
#include "mcp/protocol/BridgeNames.h"
#include "mcp/protocol/McpProtocol.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <utility>

namespace orvanta::mcp
{

namespace
{

constexpr char kConnIdProperty[] = "orvanta_mcpConnId";
constexpr int kProbeWaitMs = 150;
// How often the listener is checked; the system may close it (accept failing with EMFILE).
constexpr int kListenWatchMs = 500;
// Qt reads at most this much ahead of the line handling.
constexpr qint64 kReadAheadBytes = 256 * 1024;
// Refused connections are logged at most once per this many milliseconds.
constexpr qint64 kRefusalLogEveryMs = 10000;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What a client is told while the program listens without a token.
QString aiConnectionOffText(const QString& problem)
{
    return QStringLiteral("Orvanta 正在运行，但它的 AI 连接没有开启：鉴权令牌文件写不进去（%1）。"
                          "请让用户按 Orvanta 窗口里的提示处理（例如腾出磁盘空间、移走挡在那里的文件），"
                          "Orvanta 每 5 秒会自动重试，之后再调用即可。")
        .arg(problem);
}

QString refusalText()
{
    return QStringLiteral("bridge 鉴权失败：MCP sidecar 与正在运行的 Orvanta 不是同一套安装 / 同一个用户，"
                          "或 Orvanta 刚重启过。请在 AI 客户端里重连 orvanta 这个 MCP 服务后重试。");
}

} // namespace

// One accepted connection. `buffer` holds bytes read and not yet handled; `scanned` of them
// are known to hold no newline.
struct McpBridge::Connection {
    quint64 id = 0;
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    qsizetype scanned = 0;
    bool closing = false; // dropped for an overlong line: what still arrives is discarded
    bool authenticated = false; // an envelope with the right token arrived
    bool refusalLogged = false;
    bool paused = false; // too much unsent output: not read until it drains
    bool drainQueued = false;
    QTimer* helloTimer = nullptr; // children of the socket
    QTimer* partialTimer = nullptr;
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

void McpBridge::setTimeouts(int helloMs, int partialLineMs)
{
    m_helloTimeoutMs = helloMs;
    m_partialLineTimeoutMs = partialLineMs;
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

// Records why start() failed and logs it, once while the same failure repeats (the host
// retries a failed start every few seconds).
bool McpBridge::fail(StartFailure failure, const QString& error, Logger::Level level, const QString& logLine)
{
    if (failure != m_lastFailure || error != m_lastError)
        Singleton<Logger>::instance().write(level, logLine);
    m_lastFailure = failure;
    m_lastError = error;
    return false;
}

bool McpBridge::start()
{
    if (m_server && m_tokenProblem.isEmpty())
        return true;
    if (m_server) {
        // Listening without a token: write one now, and serve.
        QString why;
        if (!writeToken(&why)) {
            m_tokenProblem = why;
            return fail(StartFailure::TokenNotWritten, why, Logger::Error,
                QStringLiteral("McpBridge · 写鉴权令牌失败，AI 连接未开启 · %1").arg(why));
        }
        m_tokenProblem.clear();
        m_lastFailure = StartFailure::None;
        m_lastError.clear();
        logInfo(QStringLiteral("McpBridge · 鉴权令牌已写入，AI 连接已开启 · %1").arg(m_listenName));
        writeToolCatalog();
        return true;
    }
    fs::makeFolders(m_dataDir, 0700); // the program's own folder: private from its mkdir

    QString pathError;
    const QString path = perUserSocketPath(m_listenName, &pathError);
    if (path.isEmpty()) {
        return fail(StartFailure::NoSocketFolder, pathError, Logger::Error,
            QStringLiteral("McpBridge · listen 失败 · %1 · %2").arg(m_listenName, pathError));
    }
    if (probeOtherInstance(path)) {
        return fail(StartFailure::OtherInstance, QStringLiteral("another instance serves %1").arg(m_listenName),
            Logger::Warning,
            QStringLiteral("McpBridge · %1 已被另一个 Orvanta 实例占用，本实例不起 bridge、不改令牌")
                .arg(m_listenName));
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!listenOn(path)) {
        const QString error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        if (error.isEmpty())
            return fail(StartFailure::OtherInstance, QStringLiteral("another instance serves %1").arg(m_listenName),
                Logger::Warning,
                QStringLiteral("McpBridge · %1 已被另一个 Orvanta 实例占用，本实例不起 bridge").arg(m_listenName));
        return fail(StartFailure::ListenFailed, error, Logger::Error,
            QStringLiteral("McpBridge · listen 失败 · %1 · %2").arg(m_listenName, error));
    }

    // Only the instance that really listens replaces the token the sidecar presents. Without
    // one it listens all the same, to tell every client why the AI connection is off.
    QString why;
    const bool tokenWritten = writeToken(&why);
    startServing(path);
    if (!tokenWritten) {
        m_tokenProblem = why;
        return fail(StartFailure::TokenNotWritten, why, Logger::Error,
            QStringLiteral("McpBridge · 写鉴权令牌失败，AI 连接未开启（客户端会被告知原因） · %1").arg(why));
    }
    m_lastFailure = StartFailure::None;
    m_lastError.clear();
    logInfo(QStringLiteral("McpBridge · listening · %1").arg(m_listenName));
    writeToolCatalog();
    return true;
}

void McpBridge::startServing(const QString& path)
{
    m_listenPath = path;
    connect(m_server, &QLocalServer::newConnection, this, &McpBridge::onNewConnection);
    m_listenWatch = new QTimer(this);
    connect(m_listenWatch, &QTimer::timeout, this, &McpBridge::checkListener);
    m_listenWatch->start(kListenWatchMs);
}

// Listens on `path`, replacing a socket file that nobody answers on. False with an empty
// errorString() when another instance answers there.
bool McpBridge::listenOn(const QString& path)
{
    m_server->setMaxPendingConnections(kMaxConnections);
    if (m_server->listen(path))
        return true;
    if (probeOtherInstance(path)) {
        m_server->close();
        return false;
    }
    // Nobody answers: a socket file left behind by a program that ended without closing it.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

// The system closes a local server whose accept() fails (no file descriptor left), and removes
// its socket file; nothing else reports it. Listen again as soon as that is seen.
void McpBridge::checkListener()
{
    if (!m_server || m_server->isListening())
        return;
    if (!m_relistenLogged)
        logWarning(
            QStringLiteral("McpBridge · 监听已停止（%1），重新监听 · %2").arg(m_server->errorString(), m_listenName));
    m_server->close();
    if (listenOn(m_listenPath)) {
        m_relistenLogged = false;
        logInfo(QStringLiteral("McpBridge · 已重新监听 · %1").arg(m_listenName));
        return;
    }
    if (!m_relistenLogged)
        logError(
            QStringLiteral("McpBridge · 重新监听失败，稍后再试 · %1 · %2").arg(m_listenName, m_server->errorString()));
    m_relistenLogged = true;
}

bool McpBridge::writeToken(QString* why)
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray token = QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();

    const QString path = m_dataDir + QLatin1Char('/') + bridgeTokenFileName();
    // Owner-only before the first byte is written, so the token is never readable by others.
    fs::AtomicWriteOptions options;
    options.mode = 0600;
    // A token that is not on disk is no token: nobody can present it, and none is accepted.
    fs::AtomicWriteFailure failure;
    m_token = fs::writeFileAtomic(path, token, nullptr, options, &failure) ? token : QByteArray();
    if (m_token.isEmpty() && why) {
        // What stands in the way, as the user can put it right: the file's name and the reason.
        QString reason = failure.reason;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            reason = QStringLiteral("那里是一个同名的文件夹，请把它移走");
        else if (!QFileInfo(m_dataDir).isDir())
            reason = QStringLiteral("数据文件夹不存在");
        *why = QStringLiteral("%1：%2").arg(bridgeTokenFileName(), reason);
    }
    return !m_token.isEmpty();
}

void McpBridge::writeToolCatalog()
{
    const QString path = m_dataDir + QLatin1Char('/') + toolCatalogFileName();
    const QJsonObject catalog { { QStringLiteral("tools"), m_dispatcher->toolsList() } };
    if (!fs::writeFileAtomic(path, QJsonDocument(catalog).toJson(QJsonDocument::Compact)))
        logWarning(QStringLiteral("McpBridge · 写工具目录快照失败 · %1").arg(path));
}

void McpBridge::stop()
{
    delete m_listenWatch;
    m_listenWatch = nullptr;
    m_tokenProblem.clear();
    if (!m_server)
        return;
    const QList<QLocalSocket*> sockets = m_server->findChildren<QLocalSocket*>();
    for (QLocalSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    // No consent question of a dropped connection stays open.
    const auto dropped = std::exchange(m_connections, {});
    for (const std::shared_ptr<Connection>& connection : dropped)
        m_dispatcher->connectionClosed(connection->id);
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool McpBridge::disconnectClient(quint64 id)
{
    if (!m_server || id == 0)
        return false;
    for (const std::shared_ptr<Connection>& connection : std::as_const(m_connections)) {
        if (connection->id == id && connection->socket) {
            connection->socket->disconnectFromServer();
            return true;
        }
    }
    return false;
}

void McpBridge::refuseConnection(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
    ++m_refusedSinceLog;
    const qint64 now = steadyMs();
    if (m_lastRefusalLogMs >= 0 && now - m_lastRefusalLogMs < kRefusalLogEveryMs)
        return;
    logWarning(QStringLiteral("McpBridge · 连接数已达上限 %1，拒绝新连接（%2 个）")
                   .arg(kMaxConnections)
                   .arg(m_refusedSinceLog));
    m_refusedSinceLog = 0;
    m_lastRefusalLogMs = now;
}

void McpBridge::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (m_connections.size() >= kMaxConnections) {
            refuseConnection(socket);
            continue;
        }
        QString peerError;
        if (!m_peerCheck(*socket, &peerError)) {
            logWarning(QStringLiteral("McpBridge · 拒绝连接：对端不是本用户 · %1").arg(peerError));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->id = ++m_lastConnectionId;
        connection->socket = socket;
        socket->setProperty(kConnIdProperty, QVariant::fromValue<quint64>(connection->id));
        // Qt reads ahead only this far; the rest waits in the system until it is handled.
        socket->setReadBufferSize(kReadAheadBytes);
        m_connections.insert(socket, connection);

        const quint64 id = connection->id;
        connection->helloTimer = new QTimer(socket);
        connection->helloTimer->setSingleShot(true);
        connect(connection->helloTimer, &QTimer::timeout, socket, [socket, id] {
            logWarning(QStringLiteral("McpBridge · 连接 %1 未在时限内出示令牌，断开").arg(id));
            socket->abort();
        });
        connection->helloTimer->start(m_helloTimeoutMs);
        connection->partialTimer = new QTimer(socket);
        connection->partialTimer->setSingleShot(true);
        connect(connection->partialTimer, &QTimer::timeout, socket, [socket, id] {
            logWarning(QStringLiteral("McpBridge · 连接 %1 的半行请求等待过久，断开").arg(id));
            socket->abort();
        });

        std::weak_ptr<Connection> weak = connection;
        connect(socket, &QLocalSocket::readyRead, this, [this, weak] {
            if (const auto c = weak.lock())
                drain(c);
        });
        connect(socket, &QLocalSocket::bytesWritten, this, [this, weak] {
            if (const auto c = weak.lock())
                onBytesWritten(c);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, id] {
            m_connections.remove(socket);
            m_registry->markDisconnected(id);
            m_dispatcher->connectionClosed(id);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived with the connection are read like any others.
        if (socket->bytesAvailable() > 0)
            scheduleDrain(connection);
    }
}

void McpBridge::scheduleDrain(const std::shared_ptr<Connection>& connection)
{
    if (connection->drainQueued)
        return;
    connection->drainQueued = true;
    std::weak_ptr<Connection> weak = connection;
    QTimer::singleShot(0, this, [this, weak] {
        if (const auto c = weak.lock()) {
            c->drainQueued = false;
            drain(c);
        }
    });
}

void McpBridge::onBytesWritten(const std::shared_ptr<Connection>& connection)
{
    if (!connection->paused || !connection->socket || connection->socket->bytesToWrite() > kMaxPendingOutput / 2)
        return;
    connection->paused = false;
    scheduleDrain(connection);
}

void McpBridge::drain(const std::shared_ptr<Connection>& connection)
{
    QPointer<QLocalSocket> socket = connection->socket;
    if (!socket)
        return;
    if (connection->closing) {
        socket->readAll(); // the bridge socket's bytes, dropped
        return;
    }
    if (connection->paused)
        return;
    QByteArray& buffer = connection->buffer;
    int handled = 0;
    bool progressed = false;
    while (socket && !connection->paused) {
        // Replies the client does not read stay in its unsent output; past the cap, stop reading.
        if (socket->bytesToWrite() > kMaxPendingOutput) {
            connection->paused = true;
            break;
        }
        qsizetype newline = buffer.indexOf('\n', connection->scanned);
        if (newline < 0) {
            connection->scanned = buffer.size();
            // Read on only while no whole line waits, so the buffer stays near one line.
            if (buffer.size() > kMaxLineBytes || socket->bytesAvailable() <= 0)
                break;
            buffer += socket->readAll(); // the bridge socket's buffered bytes
            continue;
        }
        if (handled == kLinesPerTurn) {
            scheduleDrain(connection);
            break;
        }
        const QByteArray line = buffer.left(newline);
        buffer.remove(0, newline + 1);
        connection->scanned = 0;
        progressed = true;
        if (line.trimmed().isEmpty())
            continue;
        ++handled;
        handleLine(*connection, line);
    }
    if (!socket)
        return;
    if (buffer.size() > kMaxLineBytes && buffer.indexOf('\n') < 0) {
        logWarning(QStringLiteral("McpBridge · 单行请求超过上限，断开连接"));
        buffer.clear();
        connection->scanned = 0;
        connection->closing = true;
        connection->partialTimer->stop();
        socket->disconnectFromServer();
        return;
    }
    // A partial line may wait for its newline, but not for ever.
    if (buffer.isEmpty() || connection->paused)
        connection->partialTimer->stop();
    else if (progressed || !connection->partialTimer->isActive())
        connection->partialTimer->start(m_partialLineTimeoutMs);
}

void McpBridge::handleLine(Connection& connection, const QByteArray& line)
{
    QLocalSocket* socket = connection.socket;
    const QJsonObject envelope = QJsonDocument::fromJson(line).object();
    const QJsonValue rid = envelope.value(QLatin1String("rid"));
    const QJsonValue kindValue = envelope.value(QLatin1String("kind"));
    const QString kind = kindValue.isString() ? kindValue.toString() : QStringLiteral("call");
    const QString name = envelope.value(QLatin1String("name")).toString();
    const quint64 id = connection.id;
    const QByteArray presented = envelope.value(QLatin1String("token")).toString().toLatin1();

    if (!m_tokenProblem.isEmpty()) {
        // Listening only to say why: the program runs, its AI connection does not.
        writeLine(socket, withRid(makeError(ErrorCode::NeedGui, aiConnectionOffText(m_tokenProblem)), rid));
        emit requestHandled(name, true);
        return;
    }
    if (!bridgeTokenMatches(m_token, presented)) {
        // One line per connection: a peer without the token cannot grow the log at will.
        if (!connection.refusalLogged)
            logWarning(QStringLiteral("McpBridge · 鉴权失败，已拒绝 · kind=%1 tool=%2")
                           .arg(peerTextForLog(kind), peerTextForLog(name)));
        connection.refusalLogged = true;
        writeLine(socket, withRid(makeError(ErrorCode::Denied, refusalText()), rid));
        emit requestHandled(name, true);
        return;
    }
    if (!connection.authenticated) {
        connection.authenticated = true;
        connection.helloTimer->stop();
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
        // A connection that has gone gets no reply.
        if (guardedSocket && guardedSocket->state() == QLocalSocket::ConnectedState)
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
