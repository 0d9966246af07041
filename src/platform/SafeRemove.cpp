/*
 * Deletes a folder tree below a given root without following links, or only checks whether it
 * could. The path is checked as text and on disk, opened level by level, and listed into a plan
 * that records each folder's device and inode. The folder is then renamed, compared with the plan
 * and emptied in three passes: links, files, folders. Descriptors carry the checked identity from
 * step to step, while path strings serve the checks and messages. Nothing on disk changes before
 * the rename, but a failure after deletion has begun leaves the remainder under the temporary
 * name.
 */
#include "platform/SafeRemove.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::platform {

namespace {

// Owns one file descriptor.
class UniqueFd {
public:
    // -1 stands for no descriptor. The class moves but does not copy, since two owners would close
    // the same number twice.
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor to the caller without closing it; the caller must close it from then
    // on.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// O_NOFOLLOW makes the open fail when the last name is a link, and O_DIRECTORY when it is not a
// folder.
constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder of the deletion plan: its entries in listing order. A sub-folder keeps the
// identity it had when it was listed, so a folder swapped in later is recognised.
struct Node;
struct Entry {
    enum Kind { Link, File, Dir };
    // `node` is set only for Dir. Link also covers mount points, and File covers whatever is
    // neither link nor folder, such as sockets and pipes.
    Kind kind = File;
    QByteArray name;
    bool mountPoint = false; // a folder on another file system: removed as a link, never entered
    std::unique_ptr<Node> node;
};
struct Node {
    // Device and inode together identify a folder even if its name changes or is reused.
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<Entry> entries;
};

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Works on the text alone: relative paths are taken from the current directory and ".." is folded,
// with no link resolved.
QString cleanAbs(const QString& p) { return QDir::cleanPath(QDir::current().absoluteFilePath(p)); }

// Case-sensitive: paths compare exactly on this system.
bool lexicallyInside(const QString& root, const QString& path)
{
    // The closing slash keeps /a/library from counting as inside /a/lib. The root itself is not
    // inside either, because the path must be longer than the prefix.
    QString prefix = root;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return prefix.size() < path.size() && path.startsWith(prefix);
}

bool lstatOf(const QString& path, struct stat* st)
{
    // lstat describes a link itself rather than its target.
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Empty when the path does not exist, which resolvedPath relies on.
QString finalPath(const QString& p) { return QFileInfo(p).canonicalFilePath(); }

QString listingError(const QString& dir, int error)
{
    return QStringLiteral("读不了目录 %1（%2）")
        .arg(native(dir), QStringLiteral("系统错误 %1").arg(error));
}

// Lists the folder open at `fd` (taken over) into `node`, recursing into real sub-folders.
bool walk(UniqueFd fd, const QString& dir, Node& node, QString* err)
{
    // The identity is read from the open descriptor, so it belongs to the folder really being
    // listed and not to whatever the name points at later.
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) {
        *err = listingError(dir, errno);
        return false;
    }
    node.dev = self.st_dev;
    node.ino = self.st_ino;
    UniqueDir listing(::fdopendir(fd.get()));
    if (!listing) {
        *err = listingError(dir, errno);
        return false;
    }
    // closedir() will close it; keeping it here as well would close it twice.
    fd.release(); // now owned by the listing
    const int dfd = ::dirfd(listing.get());
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(listing.get());
        if (!ent)
            break;
        const QByteArray name(ent->d_name);
        if (name == "." || name == "..")
            continue;
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        // Looks the name up relative to the open folder, so renaming a parent meanwhile does not
        // lead elsewhere.
        if (::fstatat(dfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // vanished since it was listed
            *err = listingError(path, errno);
            return false;
        }
        Entry entry;
        entry.name = name;
        if (S_ISLNK(st.st_mode)) {
            // A folder whose device differs from its parent's is the root of another file system.
            // It gets no node, so neither the plan nor the deletion goes into it.
            entry.kind = Entry::Link;
        } else if (S_ISDIR(st.st_mode) && st.st_dev != self.st_dev) {
            entry.kind = Entry::Link;
            entry.mountPoint = true;
        } else if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(dfd, name.constData(), kOpenDirFlags));
            if (!child.valid()) {
                *err = listingError(path, errno);
                return false;
            }
            entry.kind = Entry::Dir;
            entry.node = std::make_unique<Node>();
            // One failure below abandons the whole plan, and since listing comes before any
            // deletion, nothing is lost.
            if (!walk(std::move(child), path, *entry.node, err))
                return false;
        } else {
            entry.kind = Entry::File;
        }
        node.entries.push_back(std::move(entry));
    }
    return true;
}

// Every planned path in the order links, files, folders (children before parents).
void planPaths(const Node& node, const QString& dir, QStringList* links, QStringList* files, QStringList* dirs)
{
    // A folder holding file a and sub-folder b with file c gives files a, b/c and folder b. The
    // folder is appended after the recursion, which puts children first.
    for (const Entry& e : node.entries) {
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(e.name);
        if (e.kind == Entry::Link) {
            links->append(path);
        } else if (e.kind == Entry::File) {
            files->append(path);
        } else {
            planPaths(*e.node, path, links, files, dirs);
            dirs->append(path);
        }
    }
}

// Carries out the plan one kind of entry at a time. `result` must be set before run() and outlive
// it; `purgingPath` only appears in messages.
struct Remover {
    SafeRemoveHooks hooks;
    SafeRemoveResult* result = nullptr;
    QString purgingPath;

    // Used in this order. Folders come last because a folder can be removed only when it is empty.
    enum Pass { Links, Files, Dirs };

    // A hook, if set, replaces the system call and must keep its convention of 0 for success.
    int unlinkAt(int dirFd, const QByteArray& name, int flags) const
    {
        return hooks.unlinkAt ? hooks.unlinkAt(dirFd, name.constData(), flags)
                              : ::unlinkat(dirFd, name.constData(), flags);
    }

    // Opens a planned sub-folder again without following links and checks that it is the
    // folder that was listed.
    static UniqueFd reopen(int parentFd, const Entry& e)
    {
        UniqueFd fd(::openat(parentFd, e.name.constData(), kOpenDirFlags));
        struct stat st {};
        // A missing, replaced or unreadable folder gives an invalid descriptor, which the caller
        // treats as a failed deletion.
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != e.node->dev || st.st_ino != e.node->ino)
            return UniqueFd();
        return fd;
    }

    // A folder that lacks the owner's write or search bit cannot be emptied: give them back.
    static void makeEmptiable(int fd)
    {
        struct stat st {};
        // Mode 0500 becomes 0700 and 0555 becomes 0755; the other permission bits stay. A failed
        // change is not reported here, but shows up when an entry cannot be removed.
        if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
            ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }

    // Handles one kind of entry in this folder and enters every planned sub-folder in each pass.
    // It stops at the first failure, and the counters in `result` then show what was already
    // removed.
    bool run(int dirFd, const Node& node, const QString& dir, Pass pass)
    {
        // Once is enough, as the links pass comes first and visits every folder. Doing it before
        // the loop also lets the sub-folders be opened.
        if (pass == Links)
            makeEmptiable(dirFd);
        for (const Entry& e : node.entries) {
            const QString path = dir + QLatin1Char('/') + QFile::decodeName(e.name);
            if (e.kind == Entry::Link && pass == Links) {
                // A mount point is a folder, so unlinkat needs AT_REMOVEDIR for it; a plain link
                // must be removed without that flag.
                if (unlinkAt(dirFd, e.name, e.mountPoint ? AT_REMOVEDIR : 0) != 0) {
                    result->message = QStringLiteral("删不掉链接 %1；已停止，剩余内容在 %2（之前删掉的无法恢复）")
                                          .arg(native(path), native(purgingPath));
                    return false;
                }
                ++result->removedLinks;
            } else if (e.kind == Entry::File && pass == Files) {
                if (unlinkAt(dirFd, e.name, 0) != 0) {
                    result->message = QStringLiteral("删不掉文件 %1（可能被占用）；已停止，剩余内容在 %2（之前删掉的无法恢复）")
                                          .arg(native(path), native(purgingPath));
                    return false;
                }
                ++result->removedFiles;
            } else if (e.kind == Entry::Dir) {
                UniqueFd child = reopen(dirFd, e);
                if (!child.valid() || !run(child.get(), *e.node, path, pass)) {
                    // Keeps the message of the deepest failure, which names the exact entry.
                    if (result->message.isEmpty())
                        result->message = QStringLiteral("删不掉目录 %1；已停止").arg(native(path));
                    return false;
                }
                child.reset();
                if (pass == Dirs) {
                    // An entry created after the listing is not in the plan, so the folder is not
                    // empty, this call fails and the new entry survives.
                    if (unlinkAt(dirFd, e.name, AT_REMOVEDIR) != 0) {
                        result->message = QStringLiteral("删不掉目录 %1；已停止").arg(native(path));
                        return false;
                    }
                    ++result->removedDirs;
                }
            }
        }
        return true;
    }
};

// Returns 0, or -1 with errno set. Only EINVAL leads to the fallback; other errors, such as an
// existing target, go straight back to the caller.
int renameNoReplace(int fromFd, const char* from, int toFd, const char* to)
{
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -1;
    // File systems without no-replace renames: refuse an existing target ourselves.
    struct stat st {};
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFd, from, toFd, to);
}

// The message says that no file was deleted, so this may be used only before the first removal.
SafeRemoveResult refusal(const QString& dir, const QString& root, const QString& culprit)
{
    SafeRemoveResult r;
    r.refused = true;
    r.unsafePaths.append(native(culprit));
    r.message = QStringLiteral("unsafe_path — 要删除的目录 %1 不在作品库 %2 之内，或路径上有一级是链接（%3），已拒绝，一个文件都没删")
                    .arg(native(dir), native(root), native(culprit));
    return r;
}

// With `checkOnly` it stops once the plan is complete and accepted, before the rename, so nothing
// is changed. A result with neither `ok` nor `refused` is a failure described by `message`.
SafeRemoveResult removeImpl(const QString& dir, const QString& root, bool checkOnly, const SafeRemoveHooks& hooks)
{
    SafeRemoveResult r;
    const QString S = cleanAbs(dir);
    struct stat top {};
    if (!lstatOf(S, &top)) {
        r.ok = true; // nothing to delete
        return r;
    }

    // The first check walks the levels below the root looking for links; the second compares both
    // paths with their links resolved.
    QString bad = firstUnsafeComponent(root, S);
    if (bad.isEmpty() && !isInsideResolved(root, S))
        bad = S;
    if (!bad.isEmpty())
        return refusal(S, root, bad);

    // Reach the folder from the root one level at a time without following links, so the
    // handles used below are those of the folders that were checked.
    const QString R = cleanAbs(root);
    // Opened without O_NOFOLLOW: the root itself may be a link, only the levels below it may not.
    UniqueFd parent(::open(QFile::encodeName(R).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        r.message = listingError(R, errno) + QStringLiteral("；没有删除任何文件");
        return r;
    }
    // With root /w/lib and folder /w/lib/tutorials/7 the parts are tutorials and 7. `parent` ends
    // up on tutorials and `folder` on 7. The checks above ensure at least one part.
    const QStringList parts = S.mid(R.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    UniqueFd folder;
    QString cur = R;
    for (int i = 0; i < parts.size(); ++i) {
        cur += (cur.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + parts[i];
        const QByteArray name = QFile::encodeName(parts[i]);
        UniqueFd next(::openat(parent.get(), name.constData(), kOpenDirFlags));
        if (!next.valid()) {
            // Saved because fstatat below may overwrite errno.
            const int error = errno;
            struct stat st {};
            // A link can also fail with ENOTDIR because of O_DIRECTORY, so the entry itself is
            // examined too.
            if (error == ELOOP
                || (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
                return refusal(S, root, cur);
            r.message = listingError(cur, error) + QStringLiteral("；没有删除任何文件");
            return r;
        }
        if (i + 1 < parts.size())
            parent = std::move(next);
        else
            folder = std::move(next);
    }

    Node plan;
    QString err;
    // walk() closes the descriptor it is given, so it gets a duplicate; `folder` must stay open
    // for the emptying.
    if (!walk(UniqueFd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)), S, plan, &err)) {
        r.message = err + QStringLiteral("；没有删除任何文件");
        return r;
    }

    QStringList links, files, dirs;
    planPaths(plan, S, &links, &files, &dirs);
    for (const QStringList* list : {&links, &files, &dirs}) {
        for (const QString& path : *list) {
            // One planned path outside the folder refuses the whole deletion, not just that path.
            if (!lexicallyInside(S, QDir::cleanPath(path)))
                r.unsafePaths.append(native(path));
        }
    }
    if (!r.unsafePaths.isEmpty()) {
        r.refused = true;
        r.message = QStringLiteral("unsafe_path — %1 个待删路径不在 %2 之内，已整体拒绝，一个文件都没删")
                        .arg(r.unsafePaths.size())
                        .arg(native(S));
        return r;
    }
    if (checkOnly) {
        r.ok = true;
        return r;
    }

    const QString baseName = parts.last();
    // Folder 7 becomes .purging_7_ followed by the current time in milliseconds. It stays in the
    // same parent, so the rename moves no data.
    const QString purgingName = QStringLiteral(".purging_%1_%2").arg(baseName).arg(QDateTime::currentMSecsSinceEpoch());
    const QString purgingPath = QFileInfo(S).path() + QLatin1Char('/') + purgingName;
    const QByteArray oldName = QFile::encodeName(baseName);
    const QByteArray newName = QFile::encodeName(purgingName);
    const auto renameAt = [&](const QByteArray& from, const QByteArray& to) {
        return hooks.renameAt ? hooks.renameAt(parent.get(), from.constData(), parent.get(), to.constData())
                              : renameNoReplace(parent.get(), from.constData(), parent.get(), to.constData());
    };
    // The first change on disk. From here the old name is gone at once, even if emptying the
    // folder later fails.
    if (renameAt(oldName, newName) != 0) {
        r.message = QStringLiteral("目录 %1 里有文件正被占用（或没有权限），没有删除任何文件；关掉占用它的程序后重试").arg(native(S));
        return r;
    }
    // The name may have been pointed elsewhere since the folder was opened: only the folder
    // that was checked is emptied.
    struct stat moved {};
    if (::fstatat(parent.get(), newName.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || moved.st_dev != plan.dev
        || moved.st_ino != plan.ino) {
        // Puts the foreign folder back under its old name before refusing.
        renameAt(newName, oldName);
        return refusal(S, root, S);
    }

    Remover remover;
    remover.hooks = hooks;
    remover.result = &r;
    remover.purgingPath = purgingPath;
    for (Remover::Pass pass : {Remover::Links, Remover::Files, Remover::Dirs}) {
        // `r` already holds the message and the counts, and `ok` is still false.
        if (!remover.run(folder.get(), plan, purgingPath, pass))
            return r;
    }
    folder.reset();
    // The plan covers only the contents, so the top folder is removed here through its parent and
    // added to the folder count.
    if (remover.unlinkAt(parent.get(), newName, AT_REMOVEDIR) != 0) {
        r.message = QStringLiteral("删不掉目录 %1；已停止").arg(native(purgingPath));
        return r;
    }
    ++r.removedDirs;
    r.ok = true;
    return r;
}

} // namespace

// Looks only at the last component; links higher up do not count, and a missing path gives false.
bool isReparsePoint(const QString& path)
{
    struct stat st {};
    return lstatOf(cleanAbs(path), &st) && S_ISLNK(st.st_mode);
}

// Resolves links even when the end of the path does not exist yet. It climbs to the nearest
// existing ancestor, resolves that and puts the missing names back: if /w/lib links to /data/lib,
// then /w/lib/new/x becomes /data/lib/new/x.
QString resolvedPath(const QString& path)
{
    QString cur = cleanAbs(path);
    QStringList tail;
    for (int step = 0; step < 256; ++step) {
        QString f = finalPath(cur);
        if (!f.isEmpty()) {
            // Names were collected from the end upwards, so they are added back in reverse.
            for (auto it = tail.crbegin(); it != tail.crend(); ++it)
                f += QLatin1Char('/') + *it;
            return QDir::cleanPath(f);
        }
        const QString up = QFileInfo(cur).path();
        if (up.isEmpty() || up == cur)
            break;
        tail.append(QFileInfo(cur).fileName());
        cur = up;
    }
    // No ancestor could be resolved, so the cleaned path is returned unresolved.
    return cleanAbs(path);
}

// Both sides are resolved, so a link in the root's own path does not make its contents look
// foreign.
bool isInsideResolved(const QString& root, const QString& path)
{
    return lexicallyInside(resolvedPath(root), resolvedPath(path));
}

// Returns the whole path when it is not below the root, otherwise the first link on the way down,
// or an empty string when neither applies. The root itself is not examined.
QString firstUnsafeComponent(const QString& root, const QString& path)
{
    const QString r = cleanAbs(root);
    const QString q = cleanAbs(path);
    if (!lexicallyInside(r, q))
        return q;
    const QStringList parts = q.mid(r.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString cur = r;
    for (const QString& part : parts) {
        if (!cur.endsWith(QLatin1Char('/')))
            cur += QLatin1Char('/');
        cur += part;
        struct stat st {};
        // Stops at the first level that cannot be examined; links further down are not searched
        // for.
        if (!lstatOf(cur, &st))
            break;
        if (S_ISLNK(st.st_mode))
            return cur;
    }
    return QString();
}

// `dir` must lie strictly below `root`; naming an existing root itself is refused.
SafeRemoveResult removeTreeNoFollow(const QString& dir, const QString& root, const SafeRemoveHooks& hooks)
{
    return removeImpl(dir, root, false, hooks);
}

// Runs the same checks and listing as the deletion, but a positive answer does not promise that
// the later rename and removals will succeed.
SafeRemoveResult checkTreeNoFollow(const QString& dir, const QString& root)
{
    return removeImpl(dir, root, true, {});
}

} // namespace orvanta::platform
