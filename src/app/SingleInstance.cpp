#include "app/SingleInstance.h"

#include "core/LocalSocketPaths.h"
#include "core/Logger.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace orvanta::platform {

namespace {

constexpr int kProbeAttempts = 4;
constexpr int kConnectWaitMs = 250;
constexpr int kRetryPauseMs = 120;
constexpr int kWriteWaitMs = 250;
constexpr int kReplyWaitMs = 1000;
constexpr int kAcquireLockWaitMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardIfOwnerAlive(const QString& message)
{
    for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_path, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs)) {
            socket.write(message.toUtf8() + '\n');
            socket.flush();
            socket.waitForBytesWritten(kWriteWaitMs);
            socket.waitForReadyRead(kReplyWaitMs);
            socket.disconnectFromServer();
            logInfo(QStringLiteral("SingleInstance · %1 已有实例在运行，已转发 %2，本进程退出").arg(m_key, message));
            return true;
        }
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
            return false;
        case QLocalSocket::ConnectionRefusedError:
            // A socket file with nobody listening is what a crashed instance leaves behind.
            m_staleSocket = true;
            return false;
        default:
            break;
        }
        if (attempt < kProbeAttempts)
            QThread::msleep(kRetryPauseMs);
    }
    return false;
}

bool SingleInstance::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    return m_server->listen(m_path);
}

bool SingleInstance::tryAcquire(const QString& message)
{
    QString error;
    m_path = perUserSocketPath(m_key, &error);
    if (m_path.isEmpty()) {
        logWarning(QStringLiteral("SingleInstance · listen 失败，本次无单实例保护 · %1 · %2").arg(m_key, error));
        return true;
    }

    // Listening with access options replaces an existing socket file, so two starts at the same
    // moment could both listen; the lock makes probe and listen one step per user and key.
    QLockFile acquireLock(m_path + QStringLiteral(".lock"));
    acquireLock.tryLock(kAcquireLockWaitMs);

    if (forwardIfOwnerAlive(message))
        return false;
    if (m_staleSocket)
        QLocalServer::removeServer(m_path);

    bool listening = listen();
    if (!listening) {
        if (forwardIfOwnerAlive(message))
            return false;
        QLocalServer::removeServer(m_path);
        listening = listen();
    }
    if (!listening) {
        if (forwardIfOwnerAlive(message))
            return false;
        logWarning(QStringLiteral("SingleInstance · listen 失败，本次无单实例保护 · %1 · %2")
                       .arg(m_key, m_server->errorString()));
        return true;
    }

    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    m_listening = true;
    logInfo(QStringLiteral("SingleInstance · 主实例 · listening · %1").arg(m_key));
    return true;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QString error;
        if (!peerIsSameUser(*socket, &error)) {
            logWarning(QStringLiteral("SingleInstance · 拒绝连接 · %1").arg(error));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto handle = [this, socket] {
            const QByteArray text = socket->readAll().trimmed();
            if (text.isEmpty())
                return;
            socket->write("ok\n");
            socket->flush();
            emit messageReceived(QString::fromUtf8(text));
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

} // namespace orvanta::platform
