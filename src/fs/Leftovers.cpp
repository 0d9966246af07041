/*
 * Clears what interrupted runs left behind: half-written temporary files and trees whose removal
 * did not finish. Candidates need a matching name and a time before a limit, taken from the
 * modification time for files and from the number in the name for trees. Each place is walked
 * through open descriptors down to a set depth, and counts and failure texts gather in one
 * LeftoverSweep. The start-up function chooses places and limits and gives the walk to the pool,
 * while finishPurgingTrees deals with the trees of a single folder directly.
 */
#include "fs/Leftovers.h"

#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::fs
{

namespace
{

constexpr qint64 kSharedFolderWriteAgeMs = 3600 * 1000;
// Set once during static initialisation and constant afterwards, so pool jobs can read it without
// a lock. It divides the trees of earlier runs from those of this one.
const qint64 g_processStartMs = QDateTime::currentMSecsSinceEpoch();
constexpr int kTutorialsDepth = 3; // tutorials/<id>/<voice|build|…>, and .trash/<id>/<…>

// The work folders of jobs, judged by their own sweeps.
bool isJobFolderName(const QByteArray& name)
{
    // The walk does not descend into a folder with such a name, so temporary files inside it stay
    // untouched here.
    return name.startsWith(".compose-") || name.startsWith(".orvanta-export-") || name.startsWith("orvanta-asr-");
}

// Holds the place by reference and the results by pointer, so both must outlive the walk.
struct LeftoverWalk {
    const LeftoverPlace& place;
    qint64 purgedBeforeMs;
    dev_t device;
    LeftoverSweep* sweep;

    // `fd` is the open folder `path`, `depth` levels left below it.
    void visit(int fd, const QString& path, int depth)
    {
        // Opening "." again gives the listing its own descriptor, which closedir closes; fd stays
        // with the caller and remains usable for the calls relative to it.
        const int listingFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
        if (!listing) {
            if (listingFd >= 0)
                ::close(listingFd);
            return;
        }
        // Names are collected first, so the listing is closed before trees are deleted or
        // subfolders entered, and no directory stream stays open during the recursion.
        QList<QByteArray> purging;
        QList<QByteArray> folders;
        const qint64 writtenBefore = place.writtenBefore.toMSecsSinceEpoch();
        while (const dirent* ent = ::readdir(listing)) {
            const QByteArray name(ent->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat st {
            };
            // Entries on another device than the place itself are passed over, so the walk does
            // not cross into a mounted file system. Links are examined themselves, not their
            // targets.
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device)
                continue;
            // The decoded form serves matching and messages; system calls keep the raw bytes, so
            // they name exactly the entry that was listed.
            const QString decoded = QFile::decodeName(name);
            if (S_ISREG(st.st_mode) && isWriterTemporaryName(decoded)) {
                // Seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250. A
                // file modified exactly at the limit is kept.
                const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
                if (modified >= writtenBefore)
                    continue;
                if (::unlinkat(fd, name.constData(), 0) == 0)
                    ++sweep->temporaries;
                else
                    sweep->failures.append(QStringLiteral("删不掉写到一半的临时文件 %1（%2）")
                                               .arg(QDir::toNativeSeparators(path + QLatin1Char('/') + decoded),
                                                   QString::fromLocal8Bit(std::strerror(errno))));
            } else if (S_ISDIR(st.st_mode)) {
                qint64 ms = 0;
                // A purging tree that is too recent is neither deleted nor walked into, because
                // the branch for ordinary folders is skipped for it.
                if (isPurgingName(decoded, &ms)) {
                    if (ms < purgedBeforeMs)
                        purging.append(name);
                } else if (depth > 0 && !isJobFolderName(name)) {
                    folders.append(name);
                }
            }
        }
        ::closedir(listing);
        for (const QByteArray& name : std::as_const(purging)) {
            SafeRemoveHooks hooks;
            hooks.inPlace = true;
            const QString tree = path + QLatin1Char('/') + QFile::decodeName(name);
            const SafeRemoveResult removed = removeTreeNoFollow(tree, path, hooks);
            if (removed.ok)
                ++sweep->trees;
            else
                sweep->failures.append(
                    QStringLiteral("没删完的目录 %1 还在：%2").arg(QDir::toNativeSeparators(tree), removed.message));
        }
        for (const QByteArray& name : std::as_const(folders)) {
            // The entry may have changed since it was listed: O_NOFOLLOW refuses a link now at the
            // name, and a folder that cannot be opened is skipped without a failure text.
            const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            // Each level lowers depth by one. From depth 2 the walk enters children at 1 and
            // grandchildren at 0, where files and purging trees are still handled but no further
            // folders are entered.
            visit(child, path + QLatin1Char('/') + QFile::decodeName(name), depth - 1);
            ::close(child);
        }
    }
};

} // namespace

bool isWriterTemporaryName(const QString& name)
{
    // Matches the names writeFileAtomic gives its temporary files, such as ".notes.txt.tmp-1f".
    // Its random part is a 64-bit number in hex, hence at most 16 digits. The two must change
    // together.
    static const QRegularExpression pattern(QStringLiteral("\\A\\..+\\.tmp-[0-9a-f]{1,16}\\z"));
    return pattern.match(name).hasMatch();
}

bool isPurgingName(const QString& name, qint64* ms)
{
    // The greedy middle part makes the last underscore count: ".purging_a_12_34" yields 34.
    static const QRegularExpression pattern(QStringLiteral("\\A\\.purging_.+_([0-9]{1,19})\\z"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    // Nineteen digits can still exceed qint64, as 9999999999999999999 does; such a name is
    // rejected and *ms stays unchanged.
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return false;
    if (ms)
        *ms = value;
    return true;
}

qint64 processStartMs()
{
    return g_processStartMs;
}

int finishPurgingTrees(const QString& folder, const QString& namePrefix, QStringList* failures)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString prefix = QStringLiteral(".purging_") + namePrefix;
    int finished = 0;
    const QStringList names = QDir(root).entryList(
        { prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        qint64 ms = 0;
        // The wildcard filter accepts names without a valid time, so the full pattern is checked
        // here. Trees stamped at or after this process's start are left alone.
        if (!isPurgingName(name, &ms) || ms >= g_processStartMs)
            continue;
        SafeRemoveHooks hooks;
        hooks.inPlace = true;
        const QString tree = root + QLatin1Char('/') + name;
        const SafeRemoveResult removed = removeTreeNoFollow(tree, root, hooks);
        if (removed.ok)
            ++finished;
        else if (failures)
            failures->append(
                QStringLiteral("没删完的目录 %1 还在：%2").arg(QDir::toNativeSeparators(tree), removed.message));
    }
    return finished;
}

LeftoverSweep sweepLeftovers(const QList<LeftoverPlace>& places, qint64 purgedBeforeMs)
{
    LeftoverSweep sweep;
    for (const LeftoverPlace& place : places) {
        const QString folder = QDir::cleanPath(QDir(place.folder).absolutePath());
        // The place itself may be a link the user made (a recordings folder moved elsewhere).
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {
        };
        // The device of the opened place becomes the boundary that the walk compares each entry
        // with.
        if (::fstat(fd, &st) == 0) {
            LeftoverWalk walk { place, purgedBeforeMs, st.st_dev, &sweep };
            walk.visit(fd, folder, place.depth);
        }
        ::close(fd);
    }
    return sweep;
}

void sweepLeftoversAtStart(const QString& dataFolder, const QString& recordingsFolder, LeftoverLog log)
{
    // In the recordings folders a temporary file counts as dead only when it was last modified
    // more than an hour ago (3600 * 1000 ms).
    const QDateTime shared = QDateTime::currentDateTime().addMSecs(-kSharedFolderWriteAgeMs);
    QList<LeftoverPlace> places;
    // This instance alone writes in the data folder, and its own writes have begun by now (the
    // settings, the thumbnails' mark): only what an earlier run left is dead.
    if (!dataFolder.isEmpty())
        places.append({ dataFolder, 2, QDateTime::fromMSecsSinceEpoch(g_processStartMs) });
    if (!recordingsFolder.isEmpty()) {
        // Depth 0 handles just the folder's direct entries; tutorials gets a deeper walk as a
        // place of its own.
        places.append({ recordingsFolder, 0, shared });
        places.append({ recordingsFolder + QStringLiteral("/tutorials"), kTutorialsDepth, shared });
    }
    // Removals of this run name their trees with a later time and are left to finish themselves.
    const qint64 startedMs = g_processStartMs;
    // The captures are copies, since the job must not depend on this call's locals. The log
    // callback is called from inside the job, with true for failures and false for the summary.
    runOnPool(nullptr, [places, startedMs, log]() -> PoolAnswer {
        const LeftoverSweep sweep = sweepLeftovers(places, startedMs);
        for (const QString& failure : sweep.failures)
            log(QStringLiteral("启动清扫：") + failure, true);
        if (sweep.temporaries > 0 || sweep.trees > 0)
            log(QStringLiteral("启动清扫：删掉 %1 个写到一半的临时文件，删完 %2 个上次没删完的目录")
                    .arg(sweep.temporaries)
                    .arg(sweep.trees),
                false);
        return {};
    });
}

} // namespace orvanta::fs
