/*
 * Decides whether the process behind a local socket belongs to the same user and login session as
 * this one. The kernel supplies the peer's pid and uid, the pid leads to its session id under
 * /proc, and both are compared with this process's own. Trust starts as Unknown and is set only at
 * the last step, so each early return reports a failed check.
 */
#include "mcp/server/McpEmergencyPeerCheck.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta::platform
{

namespace
{

// The audit login session of a process ("4294967295" for a process outside any login session).
// Sets errno and returns nothing when the file cannot be read or parsed.
std::optional<quint32> loginSessionOf(const QByteArray& procPath)
{
    const int fd = ::open(procPath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[32] = {};
    const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    // close() may overwrite errno, so the value from read() is saved first.
    const int readErr = errno;
    ::close(fd);
    if (n <= 0) {
        // A read of zero bytes is no error and sets no errno, so EINVAL stands in for the caller's
        // message.
        errno = n < 0 ? readErr : EINVAL;
        return std::nullopt;
    }
    bool ok = false;
    // Trimming removes surrounding whitespace such as a newline: "3\n" gives 3.
    const quint32 session = QByteArray(buffer, int(n)).trimmed().toUInt(&ok);
    if (!ok) {
        errno = EINVAL;
        return std::nullopt;
    }
    return session;
}

} // namespace

QString peerTrustName(PeerTrust trust)
{
    switch (trust) {
    case PeerTrust::SameUserSession:
        return QStringLiteral("same_user_session");
    case PeerTrust::DifferentUserOrSession:
        return QStringLiteral("different_user_or_session");
    case PeerTrust::Unsupported:
        return QStringLiteral("unsupported");
    case PeerTrust::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

LocalPeerInfo checkLocalSocketPeer(qint64 handle)
{
    LocalPeerInfo info;
    if (handle <= 0) {
        info.detail = QStringLiteral("no pipe handle");
        return info;
    }

    struct ucred cred {
    };
    socklen_t len = sizeof(cred);
    // `len` is written back by the kernel; a different size would mean the structure was not
    // filled as expected.
    if (::getsockopt(int(handle), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        info.detail = QStringLiteral("SO_PEERCRED failed (%1)").arg(errno);
        return info;
    }
    info.pid = quint32(cred.pid);

    const std::optional<quint32> peerSession
        = loginSessionOf(QByteArray("/proc/") + QByteArray::number(cred.pid) + "/sessionid");
    // Skipped when the peer's read failed, so the errno reported below belongs to the read that
    // failed first.
    const std::optional<quint32> ownSession = peerSession ? loginSessionOf("/proc/self/sessionid") : std::nullopt;
    if (!peerSession || !ownSession) {
        info.detail = QStringLiteral("session id query failed (%1)").arg(errno);
        return info;
    }

    const bool sameUser = cred.uid == ::getuid();
    // Both conditions must hold: the same user in session 3 and session 5 gives
    // DifferentUserOrSession.
    info.trust
        = sameUser && *peerSession == *ownSession ? PeerTrust::SameUserSession : PeerTrust::DifferentUserOrSession;
    info.detail = QStringLiteral("pid=%1 session=%2/%3 sameUser=%4")
                      .arg(info.pid)
                      .arg(*peerSession)
                      .arg(*ownSession)
                      .arg(sameUser ? 1 : 0);
    return info;
}

} // namespace orvanta::platform
