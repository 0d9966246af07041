#pragma once

#include <QByteArray>
#include <QString>

// Writing a whole file so that readers see the old content or the whole new one, and never
// through a link: the temporary file is created beside the target with O_EXCL | O_NOFOLLOW in
// the folder opened without following a link, written, synced and renamed over the name. A link
// at the name is replaced by the new file (or the write refused, see AtName), its target is never
// opened. Plain synchronous functions: any thread, no shared state, no logging. They wait for the
// disk, so callers keep big files off the GUI thread.

namespace orvanta::fs
{

struct AtomicWriteOptions {
    enum class AtName {
        Replace, // a link, FIFO or other non-folder at the name is replaced by the new file
        Refuse, // anything but a regular file at the name refuses the write, and the folder is
                // not reached through a link at its last level
    };
    AtName atName = AtName::Replace;
    // The permission bits of the written file, set on the empty temporary file before the first
    // byte is written (0600 for tokens and keys); -1 for 0666 less the umask.
    int mode = -1;
    // A regular file already at the name keeps its permission bits (over `mode`).
    bool keepMode = false;
    // The owner to give the file (root editing a user's file); -1 keeps the writer's.
    int ownerUid = -1;
    int ownerGid = -1;
};

// Where a write failed, for callers whose texts name the stage: opening (the folder, a refused
// name, the temporary file, its owner and bits), writing (the bytes, the sync) or the final rename.
struct AtomicWriteFailure {
    enum class Stage { Open, Write, Commit };
    Stage stage = Stage::Open;
    QString reason; // the system's reason alone, or the refusal's
};

// Writes `data` to `path` whole: the file is synced, renamed over the name, and the folder synced
// after the rename, so a power cut leaves the old file or the new one under the name, never
// nothing and never the old one after a success. Messages: "无法写入 %1（%2）" when the folder or
// the temporary file cannot be opened or the name is refused (%2 then says why:
// "那里是链接或不是普通文件，不写"), "写入 %1 失败（%2）" when writing, syncing or the rename fails,
// "写入 %1 后未能落盘（%2）" when the folder cannot be synced after the rename (the new content
// is under the name then, but may not survive a power cut); %1 is the path, %2 the system's
// reason in Chinese (fs/SystemReason.h). A failed write removes its temporary file and leaves the
// old content.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* message = nullptr,
    const AtomicWriteOptions& options = {}, AtomicWriteFailure* failure = nullptr);

} // namespace orvanta::fs
