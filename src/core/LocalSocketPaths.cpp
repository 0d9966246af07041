/*
 * Turns socket names into per-user paths and asks the kernel who is at the other end of a
 * connected socket. The fallback path under /tmp goes through the folder check before a path is
 * handed out. The peer functions chain: the same-user test calls the socket overload, which calls
 * the descriptor overload, and the innermost failure fills the reason.
 */
#include "core/LocalSocketPaths.h"

#include "fs/SystemReason.h"

#include <QFile>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace {

QString errnoText(int err) { return fs::reasonForErrno(err); }

} // namespace

bool ensurePrivateSocketFolder(const QString& folderPath, QString* error)
{
    const QByteArray folder = QFile::encodeName(folderPath);
    // An existing entry is no failure here; the checks below decide whether it will do.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1（%2）").arg(QString::fromLocal8Bit(folder), errnoText(err));
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails S_ISDIR below.
    if (::lstat(folder.constData(), &st) != 0) {
        const int err = errno;
        if (error)
            *error = QStringLiteral("无法查看文件夹 %1（%2）").arg(QString::fromLocal8Bit(folder), errnoText(err));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (error)
            *error = QStringLiteral("%1 不是当前用户自己的文件夹").arg(QString::fromLocal8Bit(folder));
        return false;
    }
    // Runs only after ownership is settled. Mode 0755 leaves 0055 under the mask, so it is reset
    // to 0700; 0700 leaves nothing and is not touched.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.constData(), 0700) != 0) {
        const int err = errno;
        if (error)
            *error = QStringLiteral("无法把文件夹 %1 设为仅本人可用（%2）").arg(QString::fromLocal8Bit(folder), errnoText(err));
        return false;
    }
    return true;
}

QString perUserSocketPath(const QString& name, QString* error)
{
    if (name.contains(QLatin1Char('/')))
        return name;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QLatin1Char('/') + name;
    // For uid 1000 this is /tmp/orvanta-1000.
    const QString folder = QStringLiteral("/tmp/orvanta-%1").arg(::getuid());
    if (!ensurePrivateSocketFolder(folder, error))
        return {};
    return folder + QLatin1Char('/') + name;
}

bool peerCredentials(qintptr socketDescriptor, PeerCredentials* out, QString* error)
{
    // QLocalSocket gives -1 when it has no descriptor, so an unconnected socket ends here.
    if (socketDescriptor < 0) {
        if (error)
            *error = QStringLiteral("no socket");
        return false;
    }
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
        if (error)
            *error = QStringLiteral("SO_PEERCRED: %1").arg(errnoText(errno));
        return false;
    }
    if (out) {
        out->pid = cred.pid;
        out->uid = cred.uid;
        out->gid = cred.gid;
    }
    return true;
}

bool peerCredentials(const QLocalSocket& socket, PeerCredentials* out, QString* error)
{
    return peerCredentials(socket.socketDescriptor(), out, error);
}

bool peerIsSameUser(const QLocalSocket& socket, QString* error)
{
    PeerCredentials cred;
    // The reason is already in `error` when this fails.
    if (!peerCredentials(socket, &cred, error))
        return false;
    if (cred.uid != ::getuid()) {
        if (error)
            *error = QStringLiteral("peer uid %1 is not ours (%2)").arg(cred.uid).arg(::getuid());
        return false;
    }
    return true;
}

} // namespace orvanta
