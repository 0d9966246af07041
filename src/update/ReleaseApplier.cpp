/*
 * Replaces the program's tree with a newer one. stage() unpacks into a folder beside the program's
 * folder, exchange() swaps the two by one rename and queues the old tree's move to its keeping
 * place, and the path recorded at the swap is started again at teardown. exchange() needs a
 * stage() that succeeded, as it checks only that a folder is there. Queued jobs share the mutex
 * and counter in StagingWork with stage(), so a job from before a newer staging does nothing; the
 * restart path is process-wide, under its own mutex.
 */
#include "update/ReleaseApplier.h"

#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"
#include "fs/SystemReason.h"
#include "update/ReleaseArchive.h"
#include "update/UpdateLog.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvanta
{

namespace
{

QMutex g_restartMutex;
QString g_restartProgram;

QString errnoText(int error)
{
    return fs::reasonForErrno(error);
}

void removeLeftover(const QString& staging, const QString& parent)
{
    // exists() follows links and is false for a dangling one, so a link is asked for separately;
    // left in place, it would make the mkdir in stage() fail.
    if (!QFileInfo::exists(staging) && !QFileInfo(staging).isSymLink())
        return;
    const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(staging, parent);
    if (removed.ok)
        qCInfo(norvUpdate()).noquote() << "Update staging folder left by an earlier run removed:" << staging;
    else
        qCWarning(norvUpdate()).noquote() << "Update staging folder not removed:" << staging << removed.message;
}

} // namespace

// Shared by the pool's jobs on the staging folder and stage(), which hold the mutex while they
// work there.
struct ReleaseApplier::StagingWork {
    QMutex mutex;
    std::atomic<int> stagings { 0 }; // begun
};

ReleaseApplier::ReleaseApplier(const QString& programDir)
    : m_programDir(QDir::cleanPath(QFileInfo(programDir).absoluteFilePath()))
    , m_stagingWork(std::make_shared<StagingWork>())
{
}

// A sibling of the program's folder, as a rename cannot cross file systems: /opt/apps/Orvanta
// gives /opt/apps/.Orvanta.update-staging.
QString ReleaseApplier::stagingDir() const
{
    const QFileInfo info(m_programDir);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".update-staging");
}

QString ReleaseApplier::previousDir() const
{
    return m_programDir + QStringLiteral(".previous");
}

// The counter is read on queueing and again when the job runs. Queued at 1 and run after another
// stage() made it 2, the job is dropped, since the folder now holds the newer staging. The job's
// shared pointer keeps mutex and counter alive even when the applier is gone.
void ReleaseApplier::queueStagingWork_(std::function<void()> work) const
{
    const int stagings = m_stagingWork->stagings;
    fs::runOnPoolInOrder(nullptr, QStringLiteral("update-staging:") + stagingDir(),
        [shared = m_stagingWork, stagings, work = std::move(work)]() -> fs::PoolAnswer {
            QMutexLocker lock(&shared->mutex);
            if (shared->stagings == stagings)
                work();
            return {};
        });
}

void ReleaseApplier::removeLeftoverStaging() const
{
    // A whole program tree, left by an interrupted unpacking or by a program that went down
    // before it had kept its old tree.
    queueStagingWork_(
        [staging = stagingDir(), parent = QFileInfo(m_programDir).absolutePath()] { removeLeftover(staging, parent); });
}

bool ReleaseApplier::apply(const QString& packagePath, const QString& version)
{
    return stage(packagePath, version) && exchange();
}

namespace
{

bool notApplied(const QString& reason, const QString& staging = {}, const QString& parent = {})
{
    if (!staging.isEmpty())
        fs::removeTreeNoFollow(staging, parent);
    qCWarning(norvUpdate()).noquote() << "Update not applied:" << reason;
    return false;
}

} // namespace

bool ReleaseApplier::stage(const QString& packagePath, const QString& version) const
{
    // The staging folder's removals on the pool wait until this is done, and those queued before
    // are dropped: the leftover goes here.
    QMutexLocker lock(&m_stagingWork->mutex);
    ++m_stagingWork->stagings;
    const QString parent = QFileInfo(m_programDir).absolutePath();
    const QString staging = stagingDir();
    const QByteArray stagingName = QFile::encodeName(staging);
    struct stat program;
    // lstat refuses a program folder that is itself a link, where the swap would move the link and
    // not the tree. The mode read here goes to the staged folder at the end.
    if (::lstat(QFile::encodeName(m_programDir).constData(), &program) != 0 || !S_ISDIR(program.st_mode))
        return notApplied(QStringLiteral("program folder %1 unusable").arg(m_programDir));
    removeLeftover(staging, parent);
    // Fails if anything still has this name, so the archive goes only into a folder made here;
    // 0700 keeps other users out while it fills.
    if (::mkdir(stagingName.constData(), 0700) != 0)
        return notApplied(QStringLiteral("staging folder %1: %2").arg(staging, errnoText(errno)));
    QString error;
    if (!extractReleaseArchive(packagePath, staging, version, &error))
        return notApplied(QStringLiteral("extraction failed: %1").arg(error), staging, parent);
    // Comes last because the real mode may admit others: 0700 turns into, say, 0755 only once the
    // tree is complete.
    if (::chmod(stagingName.constData(), program.st_mode & 07777) != 0)
        return notApplied(QStringLiteral("staging folder mode: %1").arg(errnoText(errno)), staging, parent);
    return true;
}

bool ReleaseApplier::exchange()
{
    const QString parent = QFileInfo(m_programDir).absolutePath();
    const QString staging = stagingDir();
    const QByteArray stagingName = QFile::encodeName(staging);
    struct stat staged;
    if (::lstat(stagingName.constData(), &staged) != 0 || !S_ISDIR(staged.st_mode))
        return notApplied(QStringLiteral("nothing staged at %1").arg(staging));
    // RENAME_EXCHANGE needs both names to exist and swaps them atomically; afterwards the old tree
    // lies at the staging path.
    if (::renameat2(
            AT_FDCWD, stagingName.constData(), AT_FDCWD, QFile::encodeName(m_programDir).constData(), RENAME_EXCHANGE)
        != 0) {
        // Built before the queueing, which could change errno.
        const QString reason = QStringLiteral("exchange of %1 and %2: %3").arg(staging, m_programDir, errnoText(errno));
        queueStagingWork_([staging, parent] { fs::removeTreeNoFollow(staging, parent); });
        return notApplied(reason);
    }

    // The new tree is in place; the old one keeps for a rollback by hand, once the older one is
    // gone. Queued while the program runs, this is done before its process ends: the application
    // waits for its pool as it goes.
    queueStagingWork_([staging, previous = previousDir(), parent] {
        if (QFileInfo::exists(previous) || QFileInfo(previous).isSymLink()) {
            const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(previous, parent);
            if (!removed.ok)
                qCWarning(norvUpdate()).noquote() << "Update: older previous version not removed:" << removed.message;
        }
        // A rename cannot replace a folder that has content, so this depends on the removal above.
        if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(previous).constData()) != 0)
            qCWarning(norvUpdate()).noquote() << "Update: previous version stays at" << staging << errnoText(errno);
    });
    {
        QMutexLocker lock(&g_restartMutex);
        g_restartProgram = m_programDir + QStringLiteral("/Orvanta");
    }
    qCInfo(norvUpdate()).noquote() << "Update applied to" << m_programDir;
    return true;
}

QString ReleaseApplier::takeRecordedRestart()
{
    QMutexLocker lock(&g_restartMutex);
    // Read and cleared under one lock, so a second caller gets an empty text and the program is
    // started once.
    return std::exchange(g_restartProgram, QString());
}

void ReleaseApplier::startRecordedRestart()
{
    const QString program = takeRecordedRestart();
    if (program.isEmpty())
        return;
    if (QProcess::startDetached(program, {}))
        qCInfo(norvUpdate()).noquote() << "Update: started the new version" << program;
    else
        qCWarning(norvUpdate()).noquote() << "Update: the new version did not start:" << program;
}

} // namespace orvanta
