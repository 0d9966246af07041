/*
 * Opens a path, accepts it only as a regular file, and reads it under a byte cap. UserFile::open
 * must return Ok before a read can deliver anything, since readBlocks gives up without a
 * descriptor. readAll collects the blocks of readBlocks into one array, and readUserFile runs the
 * whole sequence on a local UserFile, whose destructor closes the descriptor on each return.
 * Failures leave as a status plus a text from the reason functions here.
 */
#include "fs/UserFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs
{

namespace
{

constexpr qint64 kBlockBytes = 1024 * 1024;

// The system's refusal in the user's words: the texts reach the user and AI clients as they are.
QString systemReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return unreadableReason();
    case ELOOP:
        return linkReason();
    case EISDIR:
        return folderReason();
    case ENOENT:
    case ENOTDIR:
        return absentReason();
    case EIO:
        return QStringLiteral("读取出错");
    default:
        return QStringLiteral("无法读取（错误码 %1）").arg(error);
    }
}

} // namespace

QString notRegularFileReason()
{
    return QStringLiteral("不是普通文件");
}

QString folderReason()
{
    return QStringLiteral("这是一个文件夹");
}

QString linkReason()
{
    return QStringLiteral("这是一个链接");
}

QString tooLargeReason()
{
    return QStringLiteral("文件太大");
}

QString unreadableReason()
{
    return QStringLiteral("没有读权限");
}

QString absentReason()
{
    return QStringLiteral("不存在");
}

QString UserFileRead::why() const
{
    return status == Status::Absent ? absentReason() : reason;
}

UserFile::~UserFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UserFile::Status UserFile::open(const QString& path, LinkPolicy links)
{
    // Everything from an earlier open is dropped first, so a failed reopen leaves the object
    // closed instead of still holding the previous file.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
    m_reason.clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: the open of a FIFO must not wait for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno.
        const int error = errno;
        struct stat own {};
        // lstat looks at the name itself, which tells a dangling link (open says ENOENT, lstat
        // succeeds) from a path with nothing there.
        const bool present = !name.isEmpty() && ::lstat(name.constData(), &own) == 0;
        // A parent folder without search permission makes both calls fail with EACCES, so that
        // case ends as Unreadable and not as Absent.
        if (!present && (error == ENOENT || error == ENOTDIR))
            return Status::Absent;
        if (present && S_ISLNK(own.st_mode)) {
            if (links == LinkPolicy::Refuse) {
                m_reason = linkReason();
                return Status::Link;
            }
            if (error == ENOENT) {
                m_reason = QStringLiteral("链接指向的文件不存在");
                return Status::Unreadable;
            }
        }
        m_reason = systemReason(error);
        return Status::Unreadable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The text is made before close, which may change errno.
        m_reason = systemReason(errno);
        ::close(fd);
        return Status::Unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        m_reason = S_ISDIR(info.st_mode) ? folderReason() : notRegularFileReason();
        ::close(fd);
        return Status::NotRegular;
    }
    // Ownership passes to the object only here; the refusals above close the local descriptor
    // themselves.
    m_fd = fd;
    m_size = info.st_size;
    return Status::Ok;
}

bool UserFile::readBlocks(
    qint64 cap, const std::function<bool(const char*, qint64)>& sink, qint64* bytes, bool* tooLarge) const
{
    *tooLarge = false;
    if (m_fd < 0)
        return false;
    // One byte more than the cap, up to a full block: a cap of 10 gives 11 bytes, a cap of 5 MiB
    // gives 1 MiB.
    QByteArray buffer(qsizetype(std::clamp<qint64>(cap, 0, kBlockBytes - 1) + 1), Qt::Uninitialized);
    qint64 offset = 0;
    for (;;) {
        // Never more than one byte past the cap, whatever the file claims.
        const qint64 room = cap - offset;
        // With a cap of 10 and 10 bytes already read, room is 0 and one more byte is asked for:
        // end of file means the content fits exactly, a byte means it is too large. The addition
        // runs only when room is below the buffer size, so a huge cap cannot overflow it.
        const qint64 want = room < buffer.size() ? room + 1 : buffer.size();
        const ssize_t n = ::pread(m_fd, buffer.data(), size_t(want), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        offset += n;
        // The block that crosses the cap is not passed on, but the sink may already have had
        // earlier blocks, so a caller must discard them on failure.
        if (offset > cap) {
            *tooLarge = true;
            return false;
        }
        if (!sink(buffer.constData(), n))
            return false;
    }
    *bytes = offset;
    return true;
}

bool UserFile::readAll(qint64 cap, QByteArray* content, bool* tooLarge) const
{
    content->clear();
    // The claim only sizes the first allocation. A file claiming 10 GB under a 1 MB cap reserves 1
    // MB, and one claiming 0 grows as blocks arrive.
    content->reserve(qsizetype(std::clamp<qint64>(m_size, 0, cap)));
    qint64 bytes = 0;
    return readBlocks(
        cap,
        [content](const char* data, qint64 n) {
            content->append(data, qsizetype(n));
            return true;
        },
        &bytes, tooLarge);
}

UserFileRead readUserFile(const QString& path, qint64 maxBytes, LinkPolicy links)
{
    UserFileRead out;
    UserFile file;
    switch (file.open(path, links)) {
    case UserFile::Status::Ok:
        break;
    case UserFile::Status::Absent:
        out.status = UserFileRead::Status::Absent;
        return out;
    case UserFile::Status::Link:
    case UserFile::Status::NotRegular:
    case UserFile::Status::Unreadable:
        // The status stays at its default, Unreadable, for all three refusals; only the text tells
        // them apart.
        out.reason = file.reason();
        return out;
    }
    QByteArray content;
    bool tooLarge = false;
    const bool ok = file.readAll(maxBytes, &content, &tooLarge);
    // Tested before ok, because readBlocks returns false here too and no system call has failed
    // that errno could describe.
    if (tooLarge) {
        out.status = UserFileRead::Status::TooLarge;
        out.reason = tooLargeReason();
        return out;
    }
    if (!ok) {
        // readAll's sink accepts every block, so a failed pread is what leads here.
        out.reason = systemReason(errno);
        return out;
    }
    out.status = UserFileRead::Status::Ok;
    out.bytes = std::move(content);
    return out;
}

} // namespace orvanta::fs
