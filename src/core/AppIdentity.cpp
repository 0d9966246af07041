/*
 * Recognises a development build, derives the application name from that, and makes a folder
 * private to the current user. The mode has no variable of its own here: it is read from
 * ORVANTA_DEV each time, so applyDevelopmentModeRule has to run before the mode is asked for.
 * applyApplicationIdentity must then come before sharedDataPath, whose result follows the names
 * set there.
 */
#include "core/AppIdentity.h"

#include "fs/Folders.h"
#include "fs/SystemReason.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

bool looksLikeDevBuildPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "/cmake-build-" has no closing slash, so "/cmake-build-debug/" matches too; the other
    // markers need the whole folder name, and "/rebuild/" does not match.
    for (const char* marker : {"/build/", "/build-release/", "/cmake-build-", "/out/"}) {
        if (p.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool isDevelopmentMode() { return !qEnvironmentVariableIsEmpty("ORVANTA_DEV"); }

bool applyDevelopmentModeRule(const QString& executablePath)
{
    // A value already set is kept.
    if (qEnvironmentVariableIsEmpty("ORVANTA_DEV") && looksLikeDevBuildPath(executablePath))
        qputenv("ORVANTA_DEV", "1");
    return isDevelopmentMode();
}

QString applicationNameFor(bool developmentMode)
{
    return developmentMode ? QStringLiteral("Orvanta-Dev") : QStringLiteral("Orvanta");
}

QString programVersion() { return QStringLiteral(ORVANTA_VERSION); }

void applyApplicationIdentity(bool developmentMode)
{
    QCoreApplication::setApplicationName(applicationNameFor(developmentMode));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
}

QString sharedDataPath() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

bool ensurePrivateDir(const QString& path, QString* error, int* previousMode)
{
    // Set before the first return, so it still reads -1 after a failure or when the mode was 0700
    // already.
    if (previousMode)
        *previousMode = -1;
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Every level made here is 0700 from its mkdir: a fresh folder is never open to others and
    // never needs tightening.
    QString made;
    if (!fs::makeFolders(path, 0700, &made))
        return fail(made);
    // Checked and changed through one handle, so the folder examined is the folder restricted.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("无法打开文件夹 %1（%2）").arg(path, fs::reasonForErrno(errno)));
    struct stat st {};
    // From here on a failure sets `ok` instead of returning, so that the one close() below is
    // reached.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        fail(QStringLiteral("无法读取文件夹 %1 的属性（%2）").arg(path, fs::reasonForErrno(errno)));
    } else if (st.st_uid != ::geteuid()) {
        // The owner is compared before the mode, so another user's folder stays as it is even when
        // the process could change it, as root can.
        ok = fail(QStringLiteral("文件夹 %1 属于另一个用户（uid %2），不是当前用户（uid %3）的")
                      .arg(path)
                      .arg(st.st_uid)
                      .arg(::geteuid()));
    } else if ((st.st_mode & 07777) != S_IRWXU) {
        // The mask takes in setuid, setgid and sticky: 02700 counts as different too.
        if (::fchmod(fd, S_IRWXU) != 0)
            ok = fail(QStringLiteral("无法把文件夹 %1 设为仅本人可用（%2）")
                          .arg(path, fs::reasonForErrno(errno)));
        else if (previousMode)
            *previousMode = int(st.st_mode & 07777);
    }
    ::close(fd);
    return ok;
}

} // namespace orvanta
