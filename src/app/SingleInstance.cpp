/*
 * Decides whether this process may run as the one instance, and passes a start message to the
 * instance already there. With a data folder set, a flock on its lock file decides and the local
 * socket merely carries messages; without one, the socket itself decides. The winner listens, and
 * the data folder's winner also writes its socket path into the lock file so that a start with
 * another path can find it. Afterwards the event loop accepts connections, emits their messages,
 * and reopens the listener when it has closed. setDataFolder has to come before tryAcquire, which
 * picks the mode from it.
 */
#include "app/SingleInstance.h"

#include "core/LocalSocketPaths.h"
#include "core/Logger.h"
#include "fs/SystemReason.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvanta::platform {

namespace {

// A probe that stays unclear takes up to 4 × 250 ms of connecting plus 3 pauses of 120 ms, about
// 1.4 s.
constexpr int kProbeAttempts = 4;
constexpr int kConnectWaitMs = 250;
constexpr int kRetryPauseMs = 120;
constexpr int kWriteWaitMs = 250;
constexpr int kReplyWaitMs = 1000;
constexpr int kAcquireLockWaitMs = 5000;
constexpr int kRelistenRetryMs = 1000;
constexpr qint64 kMaxLockFileBytes = 4096;
// Ten rounds have nine pauses between them, so a holder that is still starting gets at least 1.8 s
// to begin listening.
constexpr int kHolderAttempts = 10;
constexpr int kHolderPauseMs = 200;

// Reads errno at the moment of the call, so it belongs directly after the system call that failed.
QString systemError() { return fs::reasonForErrno(errno); }

// What the user can do about an instance lock the system refused, after the reason.
QString lockAdvice(int error)
{
    switch (error) {
    case EISDIR:
    case ELOOP:
        return QStringLiteral("请把它移走或删除后再启动 Orvanta");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("请腾出磁盘空间后再启动 Orvanta");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("请让当前用户能读写它后再启动 Orvanta");
    default:
        return QStringLiteral("请检查数据文件夹后再启动 Orvanta");
    }
}

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), m_key(std::move(key)) {}

SingleInstance::~SingleInstance()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

void SingleInstance::setDataFolder(const QString& folder) { m_lockPath = folder + QStringLiteral("/instance.lock"); }

// Reached means that a connection was made, not that the message was answered. An empty message
// makes it a pure probe: it connects, sends nothing and leaves.
SingleInstance::Probe SingleInstance::forward(const QString& path, const QString& message)
{
    for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::ReadWrite);
        if (socket.waitForConnected(kConnectWaitMs)) {
            if (!message.isEmpty()) {
                socket.write(message.toUtf8() + '\n');
                socket.flush();
                socket.waitForBytesWritten(kWriteWaitMs);
                // Keeps the connection open until the owner has answered, or for 1 s at most. The
                // result is not looked at, so a busy owner still counts as reached.
                socket.waitForReadyRead(kReplyWaitMs);
                logInfo(
                    QStringLiteral("SingleInstance · %1 已有实例在运行，已转发 %2，本进程退出").arg(m_key, message));
            }
            socket.disconnectFromServer();
            return Probe::Reached;
        }
        // A missing or refusing socket is a clear answer and returns at once; other errors, such
        // as a timeout, are tried again.
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
            return Probe::NoServer;
        case QLocalSocket::ConnectionRefusedError:
            // A socket file with nobody listening is what a crashed instance leaves behind.
            if (path == m_path)
                m_staleSocket = true;
            // The stale flag leads to the removal of m_path, so a refusal on a path read from the
            // lock file must not set it.
            return Probe::Stale;
        default:
            break;
        }
        if (attempt < kProbeAttempts)
            QThread::msleep(kRetryPauseMs);
    }
    return Probe::Failed;
}

bool SingleInstance::forwardIfOwnerAlive(const QString& message)
{
    return !m_path.isEmpty() && forward(m_path, message) == Probe::Reached;
}

bool SingleInstance::listen()
{
    // The server object is kept across relistens, so newConnection is connected just once.
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    }
    if (!m_server->listen(m_path))
        return false;
    // Repeated after every successful listen, because a reopened server has a new socket notifier
    // without our event filter.
    watchListener();
    return true;
}

// True means that this process goes on running, even if it cannot listen. False means that it
// should end: m_error then holds a text for the user when a lock could not be had, and is left
// alone when another instance is running.
bool SingleInstance::tryAcquire(const QString& message)
{
    QString error;
    m_path = perUserSocketPath(m_key, &error);
    if (m_path.isEmpty())
        logWarning(QStringLiteral("SingleInstance · listen 失败，本次无单实例保护 · %1 · %2").arg(m_key, error));
    return m_lockPath.isEmpty() ? acquireSocketOnly(message) : acquireDataFolder(message);
}

bool SingleInstance::acquireSocketOnly(const QString& message)
{
    if (m_path.isEmpty())
        return true;
    // Listening with access options replaces an existing socket file, so two starts at the same
    // moment could both listen; the lock makes probe and listen one step per user and key.
    QLockFile acquireLock(m_path + QStringLiteral(".lock"));
    // Only a lock held by someone else for the whole 5 s stops the start. With other lock errors,
    // such as a folder that cannot be written, it goes on without the lock.
    if (!acquireLock.tryLock(kAcquireLockWaitMs) && acquireLock.error() == QLockFile::LockFailedError) {
        logError(QStringLiteral("SingleInstance · 等不到启动锁 %1（另一个启动正占着它）").arg(m_path + QStringLiteral(".lock")));
        m_error = QStringLiteral("Orvanta 无法启动：等不到启动锁 %1（另一个启动正占着它）。请稍后再启动 Orvanta。")
                      .arg(m_path + QStringLiteral(".lock"));
        return false;
    }
    if (forwardIfOwnerAlive(message))
        return false;
    if (m_staleSocket)
        QLocalServer::removeServer(m_path);
    bool listening = listen();
    if (!listening) {
        // The failed listen may mean that someone else got the path in the meantime, so the socket
        // file is removed only after another probe finds no owner.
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
        // Starting without protection is preferred to not starting at all.
        return true;
    }
    m_listening = true;
    logInfo(QStringLiteral("SingleInstance · 主实例 · listening · %1").arg(m_key));
    return true;
}

// Once the flock is held this returns true whatever happens to the socket; a socket problem costs
// only the activation messages.
bool SingleInstance::acquireDataFolder(const QString& message)
{
    // There is no O_TRUNC, since the file may hold the running instance's socket path and the lock
    // is not ours yet. O_NOFOLLOW turns a symbolic link into ELOOP, for which lockAdvice has its
    // own text. O_CLOEXEC keeps the descriptor out of programs started later, which would
    // otherwise hold the lock after this process has ended.
    const int fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved first, because the calls below may change errno.
        const int openError = errno;
        const QString reason = fs::reasonForErrno(openError);
        logError(QStringLiteral("SingleInstance · 打不开实例锁 %1 · %2").arg(m_lockPath, reason));
        m_error = QStringLiteral("Orvanta 无法启动：打不开实例锁 %1（%2）。%3。")
                      .arg(QDir::toNativeSeparators(m_lockPath), reason, lockAdvice(openError));
        return false;
    }
    // The kernel drops this lock when its holder dies, so a lock file left by a crash does not
    // block the next start.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            const int lockError = errno;
            logError(QStringLiteral("SingleInstance · 锁不上实例锁 %1 · %2").arg(m_lockPath, fs::reasonForErrno(lockError)));
            m_error = QStringLiteral("Orvanta 无法启动：锁不上实例锁 %1（%2）。%3。")
                          .arg(QDir::toNativeSeparators(m_lockPath), fs::reasonForErrno(lockError), lockAdvice(lockError));
            ::close(fd);
            return false;
        }
        // Another process runs on this data folder. It may listen on another path than ours
        // (started with another environment): its lock file says where. One that has just
        // taken the lock may not listen yet: try for a moment.
        bool reached = false;
        for (int attempt = 0; attempt < kHolderAttempts && !reached; ++attempt) {
            if (attempt > 0)
                QThread::msleep(kHolderPauseMs);
            // Read afresh in each round, as the holder writes its path only after it has begun to
            // listen.
            QByteArray holder(kMaxLockFileBytes, '\0');
            const ssize_t n = ::pread(fd, holder.data(), size_t(holder.size()), 0);
            // A failed or empty read leaves an empty path, which is not absolute, so that round
            // tries m_path alone.
            holder.truncate(n > 0 ? int(n) : 0);
            const QString holderPath = QFile::decodeName(holder.trimmed());
            reached = forwardIfOwnerAlive(message);
            if (!reached && holderPath != m_path && QDir::isAbsolutePath(holderPath))
                reached = forward(holderPath, message) == Probe::Reached;
        }
        ::close(fd);
        if (!reached)
            logInfo(QStringLiteral("SingleInstance · %1 已有实例在运行（数据文件夹 %2），没能转发 %3，本进程退出")
                        .arg(m_key, QFileInfo(m_lockPath).path(), message));
        return false;
    }
    // The descriptor stays open for the life of the object, since closing it would give up the
    // data folder.
    m_lockFd = fd;
    if (m_path.isEmpty())
        return true;

    // The socket only carries "activate" now; another start on another data folder may hold it.
    QLockFile acquireLock(m_path + QStringLiteral(".lock"));
    // Unlike in acquireSocketOnly, any lock failure here just means running without a listener:
    // the data folder is already ours.
    if (!acquireLock.tryLock(kAcquireLockWaitMs)) {
        logWarning(QStringLiteral("SingleInstance · 等不到 %1 的启动锁，本实例不接收激活消息").arg(m_path));
        return true;
    }
    // The message is left empty on purpose: an instance on another data folder must not be
    // activated by this start.
    if (forward(m_path, QString()) == Probe::Reached) {
        logWarning(
            QStringLiteral("SingleInstance · %1 已由另一个数据文件夹的实例监听，本实例不接收激活消息").arg(m_path));
        return true;
    }
    if (m_staleSocket)
        QLocalServer::removeServer(m_path);
    bool listening = listen();
    if (!listening) {
        QLocalServer::removeServer(m_path);
        listening = listen();
    }
    if (!listening) {
        logWarning(QStringLiteral("SingleInstance · listen 失败，本实例不接收激活消息 · %1 · %2")
                       .arg(m_key, m_server->errorString()));
        return true;
    }
    const QByteArray where = QFile::encodeName(m_path);
    // Emptied before writing, or a shorter path would keep the tail of an older one: 20 bytes over
    // 30 would leave 10 old bytes at the end.
    if (::ftruncate(m_lockFd, 0) != 0 || ::pwrite(m_lockFd, where.constData(), size_t(where.size()), 0) != where.size())
        logWarning(QStringLiteral("SingleInstance · 写不了实例锁 %1 · %2").arg(m_lockPath, systemError()));
    m_listening = true;
    logInfo(QStringLiteral("SingleInstance · 主实例 · listening · %1").arg(m_key));
    return true;
}

// QLocalServer closes its socket when an accept fails (EMFILE, ENFILE) and says nothing: look
// at it after each activation of its socket notifier.
void SingleInstance::watchListener()
{
    for (QSocketNotifier* notifier : m_server->findChildren<QSocketNotifier*>())
        notifier->installEventFilter(this);
}

bool SingleInstance::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the event before the notifier acts on it, so the check is queued to run
    // after the accept has succeeded or failed. The event itself is passed on.
    if (event->type() == QEvent::SockAct)
        QMetaObject::invokeMethod(this, &SingleInstance::checkListener, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void SingleInstance::checkListener()
{
    // m_listening stays false until the instance has been acquired, and it is not cleared when the
    // listener closes; that difference shows an unwanted stop.
    if (!m_listening || m_server->isListening())
        return;
    logWarning(
        QStringLiteral("SingleInstance · 监听已停止（%1），立即重新监听 · %2").arg(m_server->errorString(), m_key));
    relisten();
}

void SingleInstance::relisten()
{
    // Several queued checks or timers may end up here; once one of them has reopened the listener,
    // the others stop.
    if (m_server->isListening())
        return;
    if (listen()) {
        m_relistenFailedLogged = false;
        logInfo(QStringLiteral("SingleInstance · 已重新监听 · %1").arg(m_key));
        return;
    }
    // One warning per outage, although the retry comes every second; the next success resets the
    // flag.
    if (!m_relistenFailedLogged) {
        m_relistenFailedLogged = true;
        logWarning(QStringLiteral("SingleInstance · 重新监听失败 · %1 · %2，每秒重试一次")
                       .arg(m_key, m_server->errorString()));
    }
    QTimer::singleShot(kRelistenRetryMs, this, &SingleInstance::relisten);
}

void SingleInstance::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QString error;
        // The peer's user is checked before any of its bytes are read, and a refused peer gets no
        // reply.
        if (!peerIsSameUser(*socket, &error)) {
            logWarning(QStringLiteral("SingleInstance · 拒绝连接 · %1").arg(error));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto handle = [this, socket] {
            const QByteArray text = socket->readAll().trimmed(); // the local socket's buffered bytes
            if (text.isEmpty())
                return;
            // Answered before the signal is emitted, so that slow receivers do not keep the other
            // process waiting for its reply.
            socket->write("ok\n");
            socket->flush();
            emit messageReceived(QString::fromUtf8(text));
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        // Bytes that came in before the connect above may bring no further readyRead, so they are
        // handled here.
        if (socket->bytesAvailable() > 0)
            handle();
    }
}

} // namespace orvanta::platform
