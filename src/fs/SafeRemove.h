#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvanta::fs {

// Outcome of a tree removal or check. Texts in `message` and `unsafePaths` are meant for the
// user or the AI client and carry native separators.
struct SafeRemoveResult {
    bool ok = false;      // gone, absent, or (check only) removable
    bool refused = false; // refused for safety before anything was touched
    QString message;      // empty on success
    QStringList unsafePaths;
    int removedLinks = 0;
    int removedFiles = 0;
    int removedDirs = 0; // the folder itself included
};

// Replacements for the two system calls that change the tree, so tests can make them fail
// or change the tree in the middle of a removal. Empty members use unlinkat(2) and a
// no-replace renameat2(2). Both return 0 or -1 with errno set, like the system calls.
struct SafeRemoveHooks {
    std::function<int(int dirFd, const char* name, int flags)> unlinkAt;
    std::function<int(int fromDirFd, const char* from, int toDirFd, const char* to)> renameAt;
    // Asked with the folder's own open handle once it is out of the way under its purging name
    // and before anything in it is deleted: false puts the name back and deletes nothing (a
    // folder that is no longer the caller's to delete). Empty: always true.
    std::function<bool(int folderFd)> stillOurs;
    // The folder already carries a purging name (a removal cut short): it is emptied and removed
    // where it is, not renamed again.
    bool inPlace = false;
};

// Deletes the folder `dir`, which must lie strictly inside `root`, without following any
// link: the folder and every level between it and `root` must be real folders on the root's
// own mount; links inside the tree are removed as links and their targets are never entered.
// An empty `dir` and an empty or relative `root` are refused. The whole tree is planned first
// and refused as a whole when anything is unsafe (a mount point inside it included); then the
// folder is renamed to ".purging_<name>_<ms>" beside itself (the name shortened in the middle
// to fit NAME_MAX) and emptied relative to open directory handles, so a link swapped in during
// the removal is never followed. Folders of ours lacking the owner's read or search bit get
// them back before they are listed (and the old mode again when nothing is deleted). Only a
// missing folder counts as "nothing to delete"; any other error is a failure with its text.
// Plain synchronous functions: any thread, no shared state, no logging.
SafeRemoveResult removeTreeNoFollow(const QString& dir, const QString& root, const SafeRemoveHooks& hooks = {});

// The same checks and plan as removeTreeNoFollow; deletes nothing.
SafeRemoveResult checkTreeNoFollow(const QString& dir, const QString& root);

// Empty when `path` lies strictly inside `root` and no existing level below `root` down to
// `path` is a symbolic link or on another mount; otherwise the first offending path (the
// clean `path` itself when it is outside the root, is the root, or `root` is empty or
// relative). A level that cannot be examined (no search permission) is offending too.
// `root` itself is not tested.
QString firstUnsafeComponent(const QString& root, const QString& path);

// The level firstUnsafeComponent names, with why it offends.
struct UnsafeComponent {
    enum class Why {
        None,         // nothing offends
        Outside,      // the path is not strictly inside the root (or the root is empty or relative)
        Link,         // a symbolic link
        OtherMount,   // another file system is mounted there
        Unexaminable, // a level that cannot be examined
        NotRegular,   // not a regular file (found by callers that check the file itself)
    };
    Why why = Why::None;
    QString path;  // the offending level; empty with Why::None
    int error = 0; // the system's error for Unexaminable
    bool isSafe() const { return why == Why::None; }
    // Why, fit to follow the path in a text: "不在<rootName>内", "是符号链接", "是另一个文件系统的挂载点",
    // "无法查看（没有权限）" (or the system's error) or "不是普通文件"; empty with Why::None.
    QString reason(const QString& rootName) const;
};
UnsafeComponent findUnsafeComponent(const QString& root, const QString& path);

// True when `path` is a symbolic link (the link itself, dangling or not).
bool isSymbolicLink(const QString& path);

// `path` with every link resolved, also when its last levels do not exist yet.
QString resolvedPath(const QString& path);

// True when `path` lies strictly inside `root` after both have their links resolved; false
// for an empty or relative `root`. Comparisons are case-sensitive.
bool isInsideResolved(const QString& root, const QString& path);

} // namespace orvanta::fs
