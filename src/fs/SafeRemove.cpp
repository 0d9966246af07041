#include "fs/SafeRemove.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs {

namespace {

// Owns one file descriptor.
class UniqueFd {
public:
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

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A handle that names a folder without reading it: needs no read permission on the folder.
constexpr int kPathDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID;

// Where a path lives: its file system and, where the kernel tells, its mount. Bind mounts of
// the same file system share the device number, so the mount id is what tells them apart.
struct Where {
    quint64 dev = 0;
    quint64 mnt = 0;
    bool hasMnt = false;
    bool operator==(const Where& o) const { return dev == o.dev && (!hasMnt || !o.hasMnt || mnt == o.mnt); }
    bool operator!=(const Where& o) const { return !(*this == o); }
};

struct Stat {
    mode_t mode = 0;
    uid_t uid = 0;
    quint64 ino = 0;
    Where where;
};

// statx of `name` relative to `dirFd` without following a link or triggering an automount;
// an empty name stats `dirFd` itself. False with errno set on failure.
bool statAt(int dirFd, const QByteArray& name, Stat* out)
{
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, name.constData(), flags, kStatxMask, &sx) != 0)
        return false;
    out->mode = sx.stx_mode;
    out->uid = sx.stx_uid;
    out->ino = sx.stx_ino;
    out->where.dev = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out->where.hasMnt = (sx.stx_mask & STATX_MNT_ID) != 0;
    out->where.mnt = sx.stx_mnt_id;
    return true;
}

// One folder of the deletion plan: its entries in listing order. A sub-folder keeps the
// identity it had when it was listed, so a folder swapped in later is recognised.
struct Node;
struct Entry {
    enum Kind { Link, File, Dir };
    Kind kind = File;
    QByteArray name;
    std::unique_ptr<Node> node;
};
struct Node {
    quint64 dev = 0;
    quint64 ino = 0;
    std::vector<Entry> entries;
};

// A folder whose owner bits the walk widened so it could be listed, and its old mode.
struct Widened {
    UniqueFd fd; // O_PATH handle of the folder
    mode_t mode = 0;
};

// What the walk collects besides the plan.
struct WalkState {
    Where where;                  // the mount every planned path must be on
    QStringList mountPoints;      // paths on another mount: the plan is refused
    std::vector<Widened> widened; // put back unless the tree is deleted
};

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

QString cleanAbs(const QString& p) { return QDir::cleanPath(QDir::current().absoluteFilePath(p)); }

// An empty or relative root would mean "the current folder" and switch every check off.
bool usableRoot(const QString& root) { return !root.isEmpty() && QDir::isAbsolutePath(root); }

// Case-sensitive: paths compare exactly on this system.
bool lexicallyInside(const QString& root, const QString& path)
{
    QString prefix = root;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return prefix.size() < path.size() && path.startsWith(prefix);
}

QString finalPath(const QString& p) { return QFileInfo(p).canonicalFilePath(); }

QString systemError(int error)
{
    const char* name = ::strerrorname_np(error);
    return QStringLiteral("系统错误 %1 %2: %3")
        .arg(error)
        .arg(QString::fromLatin1(name ? name : "?"), QString::fromLocal8Bit(::strerror(error)));
}

QString listingError(const QString& dir, int error)
{
    return QStringLiteral("读不了目录 %1（%2）").arg(native(dir), systemError(error));
}

// chmod of the folder behind an O_PATH handle (fchmod refuses those), never of a name that
// could have been swapped for a link.
bool chmodHandle(int pathFd, mode_t mode)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(pathFd);
    return ::chmod(proc.constData(), mode) == 0;
}

void restoreModes(WalkState& state)
{
    for (auto it = state.widened.rbegin(); it != state.widened.rend(); ++it)
        chmodHandle(it->fd.get(), it->mode);
    state.widened.clear();
}

// Lists the folder named by the O_PATH handle `pathFd` (taken over) into `node`, recursing
// into real sub-folders. A folder of ours that lacks the owner's read or search bit gets
// them first (recorded in `state`, so a plan that is not carried out can put them back).
// Entries on another mount are collected in `state` and never entered.
bool walk(UniqueFd pathFd, const QString& dir, Node& node, WalkState& state, QString* err)
{
    Stat self;
    if (!statAt(pathFd.get(), {}, &self)) {
        *err = listingError(dir, errno);
        return false;
    }
    if (self.where != state.where) { // swapped for another mount since it was seen
        state.mountPoints.append(native(dir));
        return true;
    }
    node.dev = self.where.dev;
    node.ino = self.ino;
    constexpr mode_t listable = S_IRUSR | S_IXUSR;
    if ((self.mode & listable) != listable && self.uid == ::geteuid()) {
        Widened w;
        w.fd = UniqueFd(::fcntl(pathFd.get(), F_DUPFD_CLOEXEC, 0));
        w.mode = self.mode & 07777;
        if (!w.fd.valid() || !chmodHandle(pathFd.get(), w.mode | listable)) {
            *err = listingError(dir, errno);
            return false;
        }
        state.widened.push_back(std::move(w));
    }
    UniqueFd fd(::openat(pathFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueDir listing(fd.valid() ? ::fdopendir(fd.get()) : nullptr);
    if (!listing) {
        *err = listingError(dir, errno);
        return false;
    }
    fd.release(); // now owned by the listing
    const int dfd = ::dirfd(listing.get());
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(listing.get());
        if (!ent) {
            if (errno != 0) {
                *err = listingError(dir, errno);
                return false;
            }
            break;
        }
        const QByteArray name(ent->d_name);
        if (name == "." || name == "..")
            continue;
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        Stat st;
        if (!statAt(dfd, name, &st)) {
            if (errno == ENOENT)
                continue; // vanished since it was listed
            *err = listingError(path, errno);
            return false;
        }
        if (st.where != state.where) {
            state.mountPoints.append(native(path));
            continue;
        }
        Entry entry;
        entry.name = name;
        if (S_ISLNK(st.mode)) {
            entry.kind = Entry::Link;
        } else if (S_ISDIR(st.mode)) {
            UniqueFd child(::openat(dfd, name.constData(), kPathDirFlags));
            if (!child.valid()) {
                *err = listingError(path, errno);
                return false;
            }
            entry.kind = Entry::Dir;
            entry.node = std::make_unique<Node>();
            if (!walk(std::move(child), path, *entry.node, state, err))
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

struct Remover {
    SafeRemoveHooks hooks;
    SafeRemoveResult* result = nullptr;
    QString purgingPath;

    enum Pass { Links, Files, Dirs };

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
        Stat st;
        if (!fd.valid() || !statAt(fd.get(), {}, &st) || st.where.dev != e.node->dev || st.ino != e.node->ino)
            return UniqueFd();
        return fd;
    }

    // A folder that lacks the owner's write or search bit cannot be emptied: give them back.
    static void makeEmptiable(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
            ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }

    bool run(int dirFd, const Node& node, const QString& dir, Pass pass)
    {
        if (pass == Links)
            makeEmptiable(dirFd);
        for (const Entry& e : node.entries) {
            const QString path = dir + QLatin1Char('/') + QFile::decodeName(e.name);
            if (e.kind == Entry::Link && pass == Links) {
                if (unlinkAt(dirFd, e.name, 0) != 0) {
                    result->message = QStringLiteral("删不掉链接 %1；已停止，剩余内容在 %2（之前删掉的无法恢复）")
                                          .arg(native(path), native(purgingPath));
                    return false;
                }
                ++result->removedLinks;
            } else if (e.kind == Entry::File && pass == Files) {
                if (unlinkAt(dirFd, e.name, 0) != 0) {
                    result->message
                        = QStringLiteral("删不掉文件 %1（可能被占用）；已停止，剩余内容在 %2（之前删掉的无法恢复）")
                              .arg(native(path), native(purgingPath));
                    return false;
                }
                ++result->removedFiles;
            } else if (e.kind == Entry::Dir) {
                UniqueFd child = reopen(dirFd, e);
                if (!child.valid() || !run(child.get(), *e.node, path, pass)) {
                    if (result->message.isEmpty())
                        result->message = QStringLiteral("删不掉目录 %1；已停止").arg(native(path));
                    return false;
                }
                child.reset();
                if (pass == Dirs) {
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

// ".purging_<name>_<ms>" within NAME_MAX: a name too long for that keeps its start and end
// around a hash of the whole name, cut at character boundaries.
QByteArray purgingName(const QByteArray& name, qint64 ms)
{
    const QByteArray prefix = ".purging_";
    const QByteArray suffix = '_' + QByteArray::number(ms);
    const int budget = NAME_MAX - int(prefix.size() + suffix.size());
    if (name.size() <= budget)
        return prefix + name + suffix;
    const QByteArray mark = '~' + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(8) + '~';
    const auto continuation = [&](int i) { return (uchar(name.at(i)) & 0xC0) == 0x80; };
    int head = (budget - int(mark.size())) / 2;
    int tailStart = name.size() - (budget - int(mark.size()) - head);
    while (head > 0 && continuation(head))
        --head;
    while (tailStart < name.size() && continuation(tailStart))
        ++tailStart;
    return prefix + name.left(head) + mark + name.mid(tailStart) + suffix;
}

SafeRemoveResult refusal(const QString& dir, const QString& root, const QString& culprit)
{
    SafeRemoveResult r;
    r.refused = true;
    r.unsafePaths.append(native(culprit));
    r.message = QStringLiteral(
        "unsafe_path — 要删除的目录 %1 不在作品库 %2 之内，或路径上有一级是链接（%3），已拒绝，一个文件都没删")
                    .arg(native(dir), native(root), native(culprit));
    return r;
}

SafeRemoveResult mountRefusal(const QString& dir, const QStringList& mountPoints)
{
    SafeRemoveResult r;
    r.refused = true;
    r.unsafePaths = mountPoints;
    r.message
        = QStringLiteral("unsafe_path — 要删除的目录 %1 里或路径上有 %2 个挂载点（%3），已整体拒绝，一个文件都没删")
              .arg(native(dir))
              .arg(mountPoints.size())
              .arg(mountPoints.first());
    return r;
}

SafeRemoveResult nothingToDelete()
{
    SafeRemoveResult r;
    r.ok = true;
    return r;
}

SafeRemoveResult failure(const QString& message)
{
    SafeRemoveResult r;
    r.message = message;
    return r;
}

// Opens `path` (absolute, clean) one level at a time, following links, so paths beyond
// PATH_MAX open too. An O_PATH handle.
UniqueFd openFollowing(const QString& path)
{
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!fd.valid())
            break;
        fd = UniqueFd(::openat(fd.get(), QFile::encodeName(part).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return fd;
}

// The levels of `path` below the root `R`, reached from the root's handle without following
// links or crossing into another mount.
struct Descent {
    enum Outcome { Reached, Absent, Link, Mount, Error };
    Outcome outcome = Error;
    QString culprit; // the level that stopped the descent
    int error = 0;
    UniqueFd parent; // the last level's parent (O_PATH)
    UniqueFd last;   // the last level itself (O_PATH), when reached
    Where where;     // the root's mount
};

// With `lastMayBeFile`, the last level may be a file: it is checked like a folder but not opened.
Descent descend(const QString& R, const QStringList& parts, bool lastMayBeFile = false)
{
    Descent d;
    d.parent = openFollowing(R);
    Stat rootStat;
    if (!d.parent.valid() || !statAt(d.parent.get(), {}, &rootStat)) {
        d.error = errno;
        d.outcome = d.error == ENOENT ? Descent::Absent : Descent::Error;
        d.culprit = R;
        return d;
    }
    d.where = rootStat.where;
    QString cur = R;
    for (int i = 0; i < parts.size(); ++i) {
        cur += (cur.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + parts[i];
        d.culprit = cur;
        const QByteArray name = QFile::encodeName(parts[i]);
        Stat st;
        if (!statAt(d.parent.get(), name, &st)) {
            d.error = errno;
            d.outcome = d.error == ENOENT ? Descent::Absent : Descent::Error;
            return d;
        }
        if (S_ISLNK(st.mode)) {
            d.outcome = Descent::Link;
            return d;
        }
        if (st.where != d.where) {
            d.outcome = Descent::Mount;
            return d;
        }
        if (lastMayBeFile && i + 1 == parts.size() && !S_ISDIR(st.mode))
            break;
        UniqueFd next(::openat(d.parent.get(), name.constData(), kPathDirFlags));
        if (!next.valid()) {
            d.error = errno;
            d.outcome = d.error == ELOOP ? Descent::Link : d.error == ENOENT ? Descent::Absent : Descent::Error;
            return d;
        }
        if (i + 1 < parts.size())
            d.parent = std::move(next);
        else
            d.last = std::move(next);
    }
    d.outcome = Descent::Reached;
    return d;
}

SafeRemoveResult removeImpl(const QString& dir, const QString& root, bool checkOnly, const SafeRemoveHooks& hooks)
{
    if (dir.isEmpty()) {
        SafeRemoveResult r = failure(QStringLiteral("unsafe_path — 没有给出要删除的目录，已拒绝，一个文件都没删"));
        r.refused = true;
        return r;
    }
    if (!usableRoot(root)) {
        SafeRemoveResult r = failure(
            QStringLiteral("unsafe_path — 作品库路径“%1”不是绝对路径，已拒绝，一个文件都没删").arg(native(root)));
        r.refused = true;
        r.unsafePaths.append(native(root));
        return r;
    }
    const QString S = cleanAbs(dir);
    const QString R = QDir::cleanPath(root);
    if (!lexicallyInside(R, S)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(S).constData(), &st) != 0 && errno == ENOENT)
            return nothingToDelete();
        return refusal(S, root, S);
    }

    // Reach the folder from the root one level at a time without following links, so the
    // handles used below are those of the folders that were checked.
    const QStringList parts = S.mid(R.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Descent d = descend(R, parts);
    switch (d.outcome) {
    case Descent::Absent:
        return nothingToDelete();
    case Descent::Link:
        return refusal(S, root, d.culprit);
    case Descent::Mount:
        return mountRefusal(S, {native(d.culprit)});
    case Descent::Error:
        return failure(listingError(d.culprit, d.error) + QStringLiteral("；没有删除任何文件"));
    case Descent::Reached:
        break;
    }

    Node plan;
    WalkState state;
    state.where = d.where;
    QString err;
    if (!walk(UniqueFd(::fcntl(d.last.get(), F_DUPFD_CLOEXEC, 0)), S, plan, state, &err)) {
        restoreModes(state);
        return failure(err + QStringLiteral("；没有删除任何文件"));
    }
    if (!state.mountPoints.isEmpty()) {
        restoreModes(state);
        return mountRefusal(S, state.mountPoints);
    }

    SafeRemoveResult r;
    QStringList links, files, dirs;
    planPaths(plan, S, &links, &files, &dirs);
    for (const QStringList* list : {&links, &files, &dirs}) {
        for (const QString& path : *list) {
            if (!lexicallyInside(S, QDir::cleanPath(path)))
                r.unsafePaths.append(native(path));
        }
    }
    if (!r.unsafePaths.isEmpty() || checkOnly)
        restoreModes(state);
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

    UniqueFd folder(::openat(d.last.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        restoreModes(state);
        return failure(listingError(S, errno) + QStringLiteral("；没有删除任何文件"));
    }
    const int parentFd = d.parent.get();
    const QByteArray oldName = QFile::encodeName(parts.last());
    const QByteArray newName = hooks.inPlace ? oldName : purgingName(oldName, QDateTime::currentMSecsSinceEpoch());
    const QString purgingPath = QFileInfo(S).path() + QLatin1Char('/') + QFile::decodeName(newName);
    const auto renameAt = [&](const QByteArray& from, const QByteArray& to) {
        if (from == to)
            return 0;
        return hooks.renameAt ? hooks.renameAt(parentFd, from.constData(), parentFd, to.constData())
                              : renameNoReplace(parentFd, from.constData(), parentFd, to.constData());
    };
    if (renameAt(oldName, newName) != 0) {
        restoreModes(state);
        r.message = QStringLiteral("目录 %1 里有文件正被占用（或没有权限），没有删除任何文件；关掉占用它的程序后重试")
                        .arg(native(S));
        return r;
    }
    // The name may have been pointed elsewhere since the folder was opened: only the folder
    // that was checked is emptied, and only while it is still the caller's to delete.
    Stat moved;
    Stat opened;
    if (!statAt(parentFd, newName, &moved) || moved.where.dev != plan.dev || moved.ino != plan.ino
        || !statAt(folder.get(), {}, &opened) || opened.ino != plan.ino) {
        renameAt(newName, oldName);
        restoreModes(state);
        return refusal(S, root, S);
    }
    if (hooks.stillOurs && !hooks.stillOurs(folder.get())) {
        renameAt(newName, oldName);
        restoreModes(state);
        r.refused = true;
        r.message = QStringLiteral("目录 %1 已不归这次删除管（正在使用），一个文件都没删").arg(native(S));
        return r;
    }
    state.widened.clear();

    Remover remover;
    remover.hooks = hooks;
    remover.result = &r;
    remover.purgingPath = purgingPath;
    for (Remover::Pass pass : {Remover::Links, Remover::Files, Remover::Dirs}) {
        if (!remover.run(folder.get(), plan, purgingPath, pass))
            return r;
    }
    folder.reset();
    if (remover.unlinkAt(parentFd, newName, AT_REMOVEDIR) != 0) {
        r.message = QStringLiteral("删不掉目录 %1；已停止").arg(native(purgingPath));
        return r;
    }
    ++r.removedDirs;
    r.ok = true;
    return r;
}

} // namespace

bool isSymbolicLink(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(cleanAbs(path)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString resolvedPath(const QString& path)
{
    QString cur = cleanAbs(path);
    QStringList tail;
    for (int step = 0; step < 256; ++step) {
        QString f = finalPath(cur);
        if (!f.isEmpty()) {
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
    return cleanAbs(path);
}

bool isInsideResolved(const QString& root, const QString& path)
{
    if (!usableRoot(root))
        return false;
    return lexicallyInside(resolvedPath(root), resolvedPath(path));
}

QString firstUnsafeComponent(const QString& root, const QString& path) { return findUnsafeComponent(root, path).path; }

UnsafeComponent findUnsafeComponent(const QString& root, const QString& path)
{
    using Why = UnsafeComponent::Why;
    const QString q = cleanAbs(path);
    const QString r = QDir::cleanPath(root);
    if (!usableRoot(root) || !lexicallyInside(r, q))
        return {Why::Outside, q, 0};
    const Descent d = descend(r, q.mid(r.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts), true);
    switch (d.outcome) {
    case Descent::Reached:
    case Descent::Absent: // the rest does not exist yet
        return {};
    case Descent::Link:
        return {Why::Link, d.culprit, 0};
    case Descent::Mount:
        return {Why::OtherMount, d.culprit, 0};
    case Descent::Error:
        break;
    }
    return {Why::Unexaminable, d.culprit, d.error};
}

QString UnsafeComponent::reason(const QString& rootName) const
{
    switch (why) {
    case Why::None:
        return QString();
    case Why::Outside:
        return QStringLiteral("不在%1内").arg(rootName);
    case Why::Link:
        return QStringLiteral("是符号链接");
    case Why::OtherMount:
        return QStringLiteral("是另一个文件系统的挂载点");
    case Why::NotRegular:
        return QStringLiteral("不是普通文件");
    case Why::Unexaminable:
        break;
    }
    if (error == EACCES || error == EPERM)
        return QStringLiteral("无法查看（没有权限）");
    return QStringLiteral("无法查看（错误码 %1）").arg(error);
}

SafeRemoveResult removeTreeNoFollow(const QString& dir, const QString& root, const SafeRemoveHooks& hooks)
{
    return removeImpl(dir, root, false, hooks);
}

SafeRemoveResult checkTreeNoFollow(const QString& dir, const QString& root) { return removeImpl(dir, root, true, {}); }

} // namespace orvanta::fs
