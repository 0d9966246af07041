#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Opening and reading a file that the user or a peer named: only a regular file is read, the
// open never waits (a FIFO without a writer is refused at once), and the read is bounded by
// the caller's cap whatever size the file claims (a /proc file says 0, a link to /dev/zero never
// ends). Plain synchronous functions: any thread, no shared state, no logging. They do block on
// a slow disk, so callers keep big files off the GUI thread.

namespace orvanta::fs
{

enum class LinkPolicy {
    Follow, // a link is opened as what it points to (a dangling one is present but unreadable)
    Refuse, // a link at the final path is not opened (Status::Link)
};

// The reasons of a refusal, also in UserFile::reason() and UserFileRead::reason.
QString notRegularFileReason(); // "不是普通文件"
QString folderReason(); // "这是一个文件夹"
QString linkReason(); // "这是一个链接"
QString tooLargeReason(); // "文件太大"
QString unreadableReason(); // "没有读权限"
QString absentReason(); // "不存在"

// One open regular file. The type is judged on the open descriptor, so nothing can be swapped
// in between the check and the reads.
class UserFile
{
public:
    enum class Status {
        Ok,
        Absent, // nothing at the path
        Link, // LinkPolicy::Refuse and a link at the final path
        NotRegular, // a FIFO, a device, a socket or a folder (see reason())
        Unreadable, // present, cannot be opened (the system's reason), or a dangling link
    };

    UserFile() = default;
    ~UserFile();
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    // Opens `path` with O_RDONLY | O_NONBLOCK | O_CLOEXEC (and O_NOFOLLOW under Refuse) and keeps
    // it only when fstat says it is a regular file. A second open closes the first.
    Status open(const QString& path, LinkPolicy links = LinkPolicy::Follow);
    // Why the last open was not Ok: "这是一个链接", "不是普通文件", "这是一个文件夹", "没有读权限",
    // "链接指向的文件不存在" or another refusal of the system in Chinese; empty after Ok and Absent.
    QString reason() const { return m_reason; }
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The size the file claimed when it was opened; not trusted for reading.
    qint64 claimedSize() const { return m_size; }

    // Feeds the content from its start to `sink` in blocks, reading at most `cap` + 1 bytes.
    // False on a read error, when `sink` returns false, or when more than `cap` bytes came
    // (`*tooLarge`). `*bytes` is the count read on success. Reads by offset, so it can run again.
    bool readBlocks(qint64 cap, const std::function<bool(const char*, qint64)>& sink, qint64* bytes,
        bool* tooLarge) const;
    // The whole file into `content` through readBlocks, reserving what it claims (within `cap`).
    bool readAll(qint64 cap, QByteArray* content, bool* tooLarge) const;

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_reason;
};

struct UserFileRead {
    enum class Status { Ok, Absent, Unreadable, TooLarge };
    Status status = Status::Unreadable;
    QByteArray bytes; // the whole content when Ok; empty otherwise
    // Why it is not Ok, fit to show: for Unreadable as UserFile::reason() (or "这是一个链接"
    // under Refuse), "文件太大" for TooLarge; empty for Ok and Absent.
    QString reason;
    bool ok() const { return status == Status::Ok; }
    bool exists() const { return status != Status::Absent; }
    // Why it is not Ok, "不存在" for Absent included: what every text about the read names.
    QString why() const;
};

// The whole content of the regular file at `path`, at most `maxBytes` bytes (exactly that many is
// fine; one more is TooLarge).
UserFileRead readUserFile(const QString& path, qint64 maxBytes, LinkPolicy links = LinkPolicy::Follow);

} // namespace orvanta::fs
