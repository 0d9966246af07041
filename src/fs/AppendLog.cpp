/*
 * Opens the log through POSIX flags that QFile does not offer, checks what was opened, then hands
 * the descriptor to the caller's QFile.
 */
#include "fs/AppendLog.h"

#include "fs/SystemReason.h"
#include "fs/UserFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs
{

bool openAppendLog(QFile& file, const QString& path, QString* reason)
{
    auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno == ELOOP ? linkReason() : reasonForErrno(errno));
    struct stat info {
    };
    // Checked on the descriptor rather than the path, so the file judged is the file written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(notRegularFileReason());
    }
    // A regular file: writes go on blocking as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Once this succeeds the QFile owns the descriptor and closes it; until then each failing path
    // must.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return true;
}

} // namespace orvanta::fs
