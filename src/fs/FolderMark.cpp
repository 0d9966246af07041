/*
 * Ties the life of a work folder to a lock on a file inside it. A job makes the folder, creates
 * and locks the mark, and keeps the descriptor in a FolderMark; closing it ends the claim.
 * Cleaning runs the other way: a sweep picks candidates by name and age, and each is checked for
 * path, owner and mark, then locked, then deleted. The two sides meet only in the kernel's lock,
 * so a claim also holds between processes.
 */
#include "fs/FolderMark.h"

#include "fs/SafeRemove.h"
#include "fs/SystemReason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs
{

namespace
{

const QByteArray kMarkName = ".orvanta-mark";

QString markErrorText(int error)
{
    return reasonForErrno(error);
}

// Closes a descriptor at the end of a scope.
struct MarkFdGuard {
    int fd = -1;
    ~MarkFdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString folderMarkName()
{
    return QString::fromLatin1(kMarkName);
}

FolderMark::~FolderMark()
{
    release();
}

// The source is left at -1, so the descriptor has one owner and the moved-from object's destructor
// does not drop the lock.
FolderMark::FolderMark(FolderMark&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FolderMark& FolderMark::operator=(FolderMark&& other) noexcept
{
    // Without this test a self-move would close the descriptor in release and lose the lock.
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void FolderMark::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool FolderMark::place(const QString& folder, QString* reason)
{
    // A mark already held is let go first, even when placing the new one then fails.
    release();
    const auto fail = [reason](int error) {
        if (reason)
            *reason = markErrorText(error);
        return false;
    };
    MarkFdGuard dir { ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (dir.fd < 0)
        return fail(errno);
    const QByteArray temp = kMarkName + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    const int fd = ::openat(dir.fd, temp.constData(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(errno);
    // The lock belongs to the open file description, not to the name, so it survives the rename.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::renameat(dir.fd, temp.constData(), dir.fd, kMarkName.constData()) != 0) {
        // Saved first, because the cleanup calls below may overwrite errno.
        const int error = errno;
        ::unlinkat(dir.fd, temp.constData(), 0);
        ::close(fd);
        return fail(error);
    }
    m_fd = fd;
    return true;
}

bool makeMarkedFolder(const QString& path, FolderMark* mark, QString* reason)
{
    const QByteArray name = QFile::encodeName(path);
    // mkdir fails with EEXIST when the name is taken, so after a success the folder is this call's
    // own to remove again.
    if (::mkdir(name.constData(), 0700) != 0) {
        if (reason)
            *reason = markErrorText(errno);
        return false;
    }
    // A failed place has unlinked its temporary file, which leaves the folder empty for rmdir.
    if (mark->place(path, reason))
        return true;
    ::rmdir(name.constData());
    return false;
}

MarkedRemoval removeMarkedFolder(const QString& dir, const QString& root)
{
    using Outcome = MarkedRemoval::Outcome;
    const QString S = QDir::cleanPath(dir);
    if (const UnsafeComponent unsafe = findUnsafeComponent(root, S); !unsafe.isSafe())
        return { Outcome::NotOurs,
            QStringLiteral("%1 %2").arg(
                QDir::toNativeSeparators(unsafe.path), unsafe.reason(QStringLiteral("清扫的目录"))) };
    MarkFdGuard folder { ::open(QFile::encodeName(S).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
    if (folder.fd < 0) {
        if (errno == ENOENT)
            return { Outcome::Absent, {} };
        return { Outcome::NotOurs, markErrorText(errno) };
    }
    struct stat self {
    };
    if (::fstat(folder.fd, &self) != 0 || self.st_uid != ::geteuid())
        return { Outcome::NotOurs, QStringLiteral("不是本用户的目录") };
    // O_NONBLOCK keeps a FIFO under the mark's name from stalling the open; the S_ISREG test then
    // turns it down.
    MarkFdGuard mark { ::openat(folder.fd, kMarkName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) };
    struct stat markStat {
    };
    if (mark.fd < 0 || ::fstat(mark.fd, &markStat) != 0 || !S_ISREG(markStat.st_mode) || markStat.st_uid != ::geteuid())
        return { Outcome::NotOurs, QStringLiteral("没有本程序的标记") };
    // This open has a file description of its own, so it conflicts with a job's lock even inside
    // the same process. The guard keeps the lock until the function returns.
    if (::flock(mark.fd, LOCK_EX | LOCK_NB) != 0)
        return { errno == EWOULDBLOCK ? Outcome::InUse : Outcome::Failed, markErrorText(errno) };

    // Held from here until the folder has gone: no job can own it meanwhile.
    SafeRemoveHooks hooks;
    // Device and inode together identify the folder judged above; a different folder found at the
    // same path gives false.
    hooks.stillOurs = [dev = self.st_dev, ino = self.st_ino](int folderFd) {
        struct stat now {
        };
        return ::fstat(folderFd, &now) == 0 && now.st_dev == dev && now.st_ino == ino;
    };
    const SafeRemoveResult removed = removeTreeNoFollow(S, root, hooks);
    if (removed.ok)
        return { Outcome::Removed, {} };
    return { removed.refused ? Outcome::NotOurs : Outcome::Failed, removed.message };
}

MarkedSweep sweepMarkedFolders(const QString& parent, const QString& prefix, const QDateTime& modifiedBefore)
{
    MarkedSweep sweep;
    const QString root = QDir::cleanPath(QDir(parent).absolutePath());
    const QFileInfoList entries = QDir(root).entryInfoList(
        { prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        // A folder modified exactly at the limit is kept.
        if (modifiedBefore.isValid() && entry.lastModified() >= modifiedBefore)
            continue;
        const MarkedRemoval removal = removeMarkedFolder(root + QLatin1Char('/') + entry.fileName(), root);
        switch (removal.outcome) {
        case MarkedRemoval::Outcome::Removed:
            ++sweep.removed;
            break;
        case MarkedRemoval::Outcome::InUse:
            ++sweep.inUse;
            break;
        case MarkedRemoval::Outcome::NotOurs:
            ++sweep.notOurs;
            break;
        case MarkedRemoval::Outcome::Failed:
            sweep.failures.append(removal.message);
            break;
        // The folder went between the listing and the open, so there is nothing to count.
        case MarkedRemoval::Outcome::Absent:
            break;
        }
    }
    return sweep;
}

} // namespace orvanta::fs
