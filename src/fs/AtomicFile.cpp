#include "fs/AtomicFile.h"

#include "fs/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs
{

namespace
{

QString writeErrorText(int error)
{
    return reasonForErrno(error);
}

// Makes the folder's entries durable: the rename is on disk once this returns 0. A file system
// that cannot sync a folder at all says EINVAL; there is nothing more to do there.
int syncFolder(int dirFd)
{
    while (::fsync(dirFd) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EINVAL ? 0 : errno;
    }
    return 0;
}

bool writeWhole(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// A name no stored file has: a dot, the target's name shortened to fit, and a random part.
QByteArray temporaryNameFor(const QByteArray& target)
{
    const quint64 random = QRandomGenerator::global()->generate64();
    return "." + target.left(NAME_MAX - 40) + ".tmp-" + QByteArray::number(random, 16);
}

} // namespace

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* message, const AtomicWriteOptions& options,
    AtomicWriteFailure* failure)
{
    const QString native = QDir::toNativeSeparators(path);
    using Stage = AtomicWriteFailure::Stage;
    auto failAt = [&](Stage stage, const QString& reason, const QString& text) {
        if (failure)
            *failure = AtomicWriteFailure { stage, reason };
        if (message)
            *message = text;
        return false;
    };
    auto fail = [&](const char* shape, int error, Stage stage = Stage::Open) {
        return failAt(stage, writeErrorText(error), QString::fromUtf8(shape).arg(native, writeErrorText(error)));
    };
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..")
        return fail("无法写入 %1（%2）", EINVAL);

    // Under Refuse the folder is not reached through a link at its last level either (a
    // tutorial's own folders); otherwise a folder the user linked elsewhere is written in.
    const bool refuse = options.atName == AtomicWriteOptions::AtName::Refuse;
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse ? O_NOFOLLOW : 0));
    if (dirFd < 0)
        return fail("无法写入 %1（%2）", errno);
    struct stat existing {
    };
    const bool exists = ::fstatat(dirFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const bool regular = exists && S_ISREG(existing.st_mode);
    if (exists && !regular && (refuse || S_ISDIR(existing.st_mode))) {
        ::close(dirFd);
        const QString refusal = QStringLiteral("那里是链接或不是普通文件，不写");
        return failAt(Stage::Open, refusal, QStringLiteral("无法写入 %1（%2）").arg(native, refusal));
    }

    int mode = options.mode;
    if (options.keepMode && regular)
        mode = int(existing.st_mode & 07777);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporaryNameFor(name);
        // With bits of its own, created owner-only and given them below, before the first byte;
        // otherwise the system's 0666 less the umask.
        fd = ::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            mode < 0 ? 0666 : 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        ::close(dirFd);
        return fail("无法写入 %1（%2）", error);
    }

    int error = 0;
    const char* shape = "写入 %1 失败（%2）";
    Stage stage = Stage::Write; // owner and bits come before the first byte: still opening
    // The owner first: a change of owner clears the set-id bits that the mode then puts back.
    if ((options.ownerUid >= 0 || options.ownerGid >= 0)
        && ::fchown(fd, uid_t(options.ownerUid), gid_t(options.ownerGid)) != 0) {
        error = errno;
        shape = "无法写入 %1（无法保留文件的所有者：%2）";
        stage = Stage::Open;
    }
    if (error == 0 && mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0) {
        error = errno;
        shape = "无法写入 %1（%2）";
        stage = Stage::Open;
    }
    if (error == 0 && !(writeWhole(fd, data) && ::fsync(fd) == 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) {
        error = errno;
        stage = Stage::Commit;
    }
    if (error != 0) {
        ::unlinkat(dirFd, temp.constData(), 0);
        ::close(dirFd);
        return fail(shape, error, stage);
    }
    // The new name is in place; until the folder is synced a power cut can still bring the old
    // file back under it.
    error = syncFolder(dirFd);
    ::close(dirFd);
    return error == 0 || fail("写入 %1 后未能落盘（%2）", error, Stage::Commit);
}

} // namespace orvanta::fs
