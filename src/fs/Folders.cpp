/*
 * Creates a folder path level by level, accepting levels that already exist as folders and
 * stopping at the first one that fails.
 */
#include "fs/Folders.h"

#include "fs/SystemReason.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace orvanta::fs
{

bool makeFolders(const QString& path, int mode, QString* error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const auto fail = [&](const QString& level, int cause) {
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1（%2）").arg(QDir::toNativeSeparators(level), reasonForErrno(cause));
        return false;
    };
    struct stat info {
    };
    if (::stat(QFile::encodeName(clean).constData(), &info) == 0)
        return S_ISDIR(info.st_mode) || fail(clean, ENOTDIR);
    // From the top down: each missing level is made with `mode` itself.
    qsizetype from = 1;
    // For "/a/b" the first round makes "/a" and sets from to 3; the next finds no slash, makes
    // "/a/b" and sets from to 5, past the size of 4.
    while (from <= clean.size()) {
        qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            slash = clean.size();
        const QString level = clean.left(slash);
        from = slash + 1;
        const QByteArray native = QFile::encodeName(level);
        if (::mkdir(native.constData(), mode_t(mode)) == 0)
            continue;
        // EEXIST is normal for upper levels, and also covers another process making the level
        // first; stat then decides whether it is a folder.
        const int cause = errno;
        if (cause != EEXIST)
            return fail(level, cause);
        if (::stat(native.constData(), &info) != 0)
            return fail(level, errno);
        if (!S_ISDIR(info.st_mode))
            return fail(level, ENOTDIR);
    }
    return true;
}

} // namespace orvanta::fs
