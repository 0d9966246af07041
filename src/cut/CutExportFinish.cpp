// The end of an export: the written file checked and put in place with its subtitle file on the
// thread pool, or the failure or the cancel told; the work folder removed there and the service
// idle again.
#include "cut/CutExportShared.h"

#include "core/Logger.h"
#include "cut/ExportPlanner.h"
#include "fs/FolderMark.h"
#include "fs/PoolJob.h"
#include "fs/SafeRemove.h"
#include "fs/SystemReason.h"
#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta::services::cutexport
{

using subtitle::SubtitleExporter;

namespace
{

// What putting the written file in place takes from the export.
struct Placement {
    QString partPath;
    QString outputPath;
    QString workDir;
    QString sidecarPath; // empty: no subtitle file
    QList<database::Subtitle> subtitles;
    qint64 plannedUs = 0;
    qint64 leastUs = 0; // the shortest written file that passes
    qint64 plannedPictures = 0;
    std::shared_ptr<std::atomic<bool>> stop; // a cancel, judged up to the rename
};

struct Placed {
    bool cancelled = false;
    QString failure; // empty when put in place (or cancelled)
    qint64 writtenUs = 0;
    qint64 fileSize = 0;
};

// The durability call: fsync, or a test's failing stand-in.
std::atomic<int (*)(int)> g_sync { ::fsync };

// Makes the bytes of the file or folder at `path` durable; false with the system's reason when
// they may not be (a write-back error is told here and nowhere else).
bool syncPath(const QString& path, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = fs::reasonForErrno(errno);
        return false;
    }
    const bool synced = g_sync.load()(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        *error = QStringLiteral("同步到磁盘失败（%1）").arg(fs::reasonForErrno(syncError));
    return synced;
}

// Renames the durable file `from` over `to` in one step, replacing an existing file, and makes
// the new name durable; on a failed rename `to` is untouched.
bool renameOver(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = fs::reasonForErrno(errno);
        return false;
    }
    return syncPath(QFileInfo(to).absolutePath(), error);
}

// Reads the written file back, stages the subtitle file, and renames both into place. Runs on
// the pool: the file is read whole and made durable, gigabytes for a long recording, and the
// rename over an earlier output frees that file's blocks.
Placed place(const Placement& p)
{
    Placed placed;
    const auto fail = [&placed](const QString& message) {
        placed.failure = message;
        return placed;
    };
    if (p.stop->load()) {
        placed.cancelled = true;
        return placed;
    }
    if (!QFileInfo(p.partPath).isFile())
        return fail(QStringLiteral("ffmpeg 未产出成片文件"));
    const QString stagedSidecar = p.workDir + QStringLiteral("/sidecar.srt");
    if (!p.sidecarPath.isEmpty()) {
        QString error;
        if (!SubtitleExporter::writeSrtFile(p.subtitles, stagedSidecar, &error))
            return fail(QStringLiteral("写字幕文件失败: ") + error);
    }
    // The result's duration is what the written file holds, not what the plan asked for.
    placed.writtenUs = MediaProbe::durationUs(p.partPath);
    if (placed.writtenUs < 0)
        return fail(QStringLiteral("ffmpeg 产出的成片读不出来"));
    if (placed.writtenUs < p.leastUs) {
        return fail(QStringLiteral("成片只有 %1，应为 %2：原片读不出完整的数据（文件可能被截断或已损坏），未生成成片")
                        .arg(secondsText(placed.writtenUs), secondsText(p.plannedUs)));
    }
    const QString fault = writtenPicturesFault(p.partPath, p.plannedPictures);
    if (!fault.isEmpty())
        return fail(fault);
    QString error;
    if (!syncPath(p.partPath, &error))
        return fail(QStringLiteral("写入成片失败: %1 · %2").arg(QDir::toNativeSeparators(p.outputPath), error));
    // The cancel's last chance: from the rename on, the export completes.
    if (p.stop->load()) {
        placed.cancelled = true;
        return placed;
    }
    if (!renameOver(p.partPath, p.outputPath, &error))
        return fail(QStringLiteral("写入成片失败: %1 · %2").arg(QDir::toNativeSeparators(p.outputPath), error));
    if (!p.sidecarPath.isEmpty()) {
        if (!syncPath(stagedSidecar, &error) || !renameOver(stagedSidecar, p.sidecarPath, &error)) {
            return fail(QStringLiteral("成片已保存到 %1，但字幕文件写入失败: %2")
                            .arg(QDir::toNativeSeparators(p.outputPath), error));
        }
    }
    placed.fileSize = QFileInfo(p.outputPath).size();
    return placed;
}

} // namespace

QString workFolderOrder(const QString& workDir)
{
    return QStringLiteral("cut-export:") + workDir;
}

void setSyncForTesting(int (*sync)(int fd))
{
    g_sync.store(sync ? sync : ::fsync);
}

void removeWorkFolder(const QString& workDir)
{
    // Never through a link: a link put at the folder's name is refused, its target untouched.
    const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(workDir, QFileInfo(workDir).absolutePath());
    if (!removed.ok)
        logWarning(kLogPrefix + QStringLiteral("临时目录未能删净 ") + loggable(workDir) + QStringLiteral(" · ")
            + loggable(removed.message));
}

void CutExportService::finalize()
{
    Placement placement;
    placement.partPath = m_partPath;
    placement.outputPath = m_request.outputPath;
    placement.workDir = m_workDir;
    if (m_request.sidecarSrt && !SubtitleExporter::toSrt(m_plan.subtitles).trimmed().isEmpty()) {
        placement.sidecarPath = ExportPlanner::sidecarPath(m_request);
        placement.subtitles = m_plan.subtitles;
    }
    placement.plannedUs = m_plan.outputDurationUs;
    placement.leastUs = m_plan.outputDurationUs - shortfallToleranceUs();
    for (const PlanStep& step : std::as_const(m_plan.steps)) {
        if (step.kind == PlanStep::Segment)
            placement.plannedPictures += step.frames;
    }
    // A cancel that came before this stops the export before anything is read.
    m_placingStop = std::make_shared<std::atomic<bool>>(m_cancelRequested);
    placement.stop = m_placingStop;
    // The pool work only carries the service's address to the answer, which runs on the GUI
    // thread and not at all once the service has gone.
    fs::runOnPoolInOrder(this, workFolderOrder(m_workDir), [this, placement]() -> fs::PoolAnswer {
        const Placed placed = place(placement);
        return [this, placed, sidecarPath = placement.sidecarPath] {
            m_placingStop.reset();
            if (placed.cancelled) {
                finishCancelled();
                return;
            }
            if (!placed.failure.isEmpty()) {
                failWith(placed.failure);
                return;
            }
            ExportResult result;
            result.outputPath = m_request.outputPath;
            result.sidecarPath = sidecarPath;
            result.durationMs = placed.writtenUs / 1000;
            result.fileSize = placed.fileSize;
            result.warnings = m_warnings + m_plan.warnings;
            result.elapsedMs = m_elapsed.elapsed();
            logInfo(kLogPrefix
                + QStringLiteral("导出完成 → %1 · %2 ms").arg(loggable(m_request.outputPath)).arg(result.elapsedMs));
            endExport([this, result] { emit finished(result); });
        };
    });
}

void CutExportService::failWith(const QString& message)
{
    const QString copy = message;
    logError(kLogPrefix + loggable(copy));
    endExport([this, copy] { emit failed(copy); });
}

void CutExportService::finishCancelled()
{
    logInfo(kLogPrefix + QStringLiteral("导出已取消"));
    endExport([this] { emit cancelled(); });
}

void CutExportService::endExport(std::function<void()> announce)
{
    stopProcesses();
    ++m_run; // the piece copies and checks under way answer no more
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    if (m_workDir.isEmpty()) {
        resetState();
        announce();
        return;
    }
    removeWorkFolderLater([this, announce] {
        resetState();
        announce();
    });
}

void CutExportService::removeWorkFolderLater(std::function<void()> answer)
{
    const QString workDir = std::exchange(m_workDir, QString());
    // The mark is let go of once the folder has gone (or the job is dropped as the program ends).
    auto lock = std::make_shared<fs::FolderMark>(std::move(m_workMark));
    // A big folder, or a disk busy with other work, may take a while: the window goes on meanwhile.
    fs::runOnPoolInOrder(this, workFolderOrder(workDir), [workDir, lock, answer]() mutable -> fs::PoolAnswer {
        removeWorkFolder(workDir);
        lock.reset();
        return answer;
    });
}

void CutExportService::resetState()
{
    m_busy = false;
    m_cancelRequested = false;
    m_stepFractions.clear();
    m_nextStep = 0;
    m_checking = 0;
    m_copyCancelled.reset();
    m_encoderConfirmed = false;
    m_plan = ExportPlan();
    m_request = ExportRequest();
    m_source = SourceInfo();
    m_failedEncoders.clear();
    m_warnings.clear();
    m_encodersExhausted = false;
    m_partPath.clear();
}

} // namespace orvanta::services::cutexport
