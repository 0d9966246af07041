#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

#include <sys/types.h>

// Reading and writing the AI clients' files: strict UTF-8 with the byte-order mark kept aside,
// and atomic saves. GUI thread; no locks.

namespace orvanta::mcp::clientsetup
{

// The UTF-8 byte-order mark, EF BB BF.
const QByteArray& kBom();

// The largest client file that is read (the bigger Claude Code files hold project histories of
// a few MiB).
inline constexpr qint64 kMaxClientFileBytes = 64ll * 1024 * 1024;

struct Decoded {
    bool ok = false; // absent, or read and valid UTF-8
    bool exists = false;
    bool hadBom = false;
    QByteArray raw; // the bytes as read, byte-order mark included
    QByteArray utf8; // the bytes of the text: raw without the byte-order mark
    QString text; // decoded, without the byte-order mark; left empty by readUtf8
    QString error;
};

Decoded readText(const QString& path);
// The same checks and results without decoding: big files are edited as UTF-8.
Decoded readUtf8(const QString& path);
// Whether readText would now find the file present or absent as `exists` says and, when present,
// the bytes `raw` (none when it cannot be read). Compared a block at a time, without a second
// copy of a big file in memory.
bool fileHolds(const QString& path, bool exists, const QByteArray& raw);

// The permission bits of the file at `path` (links followed), or -1 when it cannot be read.
int fileMode(const QString& path);

struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};
// The owner and group of the file at `path` (links followed); none when it cannot be read.
std::optional<FileOwner> fileOwner(const QString& path);

// "无法写入 …" when the file at `path` exists without its owner's write bit: such a file is not
// rewritten, not even by root, whom the system would let. Empty otherwise.
QString readOnlyRefusal(const QString& path);

// Writes `bytes` to `path` through the shared atomic writer, creating missing folders. An existing
// file must carry its owner's write bit (readOnlyRefusal) and keeps its owner, group and exact
// permission bits (and a link the user made at the path stays a link: the file it names is the one
// replaced, whole, never written through); a new file gets
// `newFileOwner` (when given) and `newFileMode` before its first byte. Run as root, a user's file
// thus stays the user's. An owner that cannot be kept (another user's file, written by a user who
// may not give files away) refuses the write. False with a message in `error`; a failed or
// cancelled save leaves the target as it was.
bool atomicWrite(const QString& path, const QByteArray& bytes, QString* error, int newFileMode = 0600,
    std::optional<FileOwner> newFileOwner = {});

} // namespace orvanta::mcp::clientsetup
