// The end of an export: the written file checked and put in place with its subtitle file, or
// the failure or the cancel told; the work folder removed and the service idle again.
#include "cut/CutExportShared.h"

#include "core/Logger.h"
#include "cut/ExportPlanner.h"
#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace orvanta::services::cutexport
{

using subtitle::SubtitleExporter;

namespace
{

// Makes the file's bytes durable, so that the rename below cannot put an empty file in place.
void syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Renames `from` over `to` in one step, replacing an existing file; on failure `to` is untouched.
bool atomicReplace(const QString& from, const QString& to, QString* error)
{
    syncFile(from);
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    syncFile(QFileInfo(to).absolutePath());
    return true;
}

} // namespace

void CutExportService::finalize()
{
    if (!QFileInfo(m_partPath).isFile()) {
        failWith(QStringLiteral("ffmpeg 未产出成片文件"));
        return;
    }
    QString stagedSidecar;
    if (m_request.sidecarSrt && !SubtitleExporter::toSrt(m_plan.subtitles).trimmed().isEmpty()) {
        stagedSidecar = m_workDir + QStringLiteral("/sidecar.srt");
        QString error;
        if (!SubtitleExporter::writeSrtFile(m_plan.subtitles, stagedSidecar, &error)) {
            failWith(QStringLiteral("写字幕文件失败: ") + error);
            return;
        }
    }
    // The result's duration is what the written file holds, not what the plan asked for.
    const qint64 writtenUs = MediaProbe::durationUs(m_partPath);
    if (writtenUs < 0) {
        failWith(QStringLiteral("ffmpeg 产出的成片读不出来"));
        return;
    }
    if (writtenUs < m_plan.outputDurationUs - shortfallToleranceUs()) {
        failWith(QStringLiteral("成片只有 %1，应为 %2：原片读不出完整的数据（文件可能被截断或已损坏），未生成成片")
                     .arg(secondsText(writtenUs), secondsText(m_plan.outputDurationUs)));
        return;
    }
    ExportResult result;
    result.outputPath = m_request.outputPath;
    result.durationMs = writtenUs / 1000;
    result.warnings = m_warnings + m_plan.warnings;

    QString error;
    if (!atomicReplace(m_partPath, m_request.outputPath, &error)) {
        failWith(QStringLiteral("写入成片失败: %1 · %2").arg(QDir::toNativeSeparators(m_request.outputPath), error));
        return;
    }
    if (!stagedSidecar.isEmpty()) {
        const QString target = ExportPlanner::sidecarPath(m_request);
        if (!atomicReplace(stagedSidecar, target, &error)) {
            failWith(QStringLiteral("成片已保存到 %1，但字幕文件写入失败: %2")
                         .arg(QDir::toNativeSeparators(m_request.outputPath), error));
            return;
        }
        result.sidecarPath = target;
    }
    result.fileSize = QFileInfo(m_request.outputPath).size();
    result.elapsedMs = m_elapsed.elapsed();
    logInfo(
        kLogPrefix + QStringLiteral("导出完成 → %1 · %2 ms").arg(loggable(m_request.outputPath)).arg(result.elapsedMs));
    cleanupWorkDir();
    resetState();
    emit finished(result);
}

void CutExportService::failWith(const QString& message)
{
    const QString copy = message;
    logError(kLogPrefix + loggable(copy));
    stopProcesses();
    cleanupWorkDir();
    resetState();
    emit failed(copy);
}

void CutExportService::finishCancelled()
{
    logInfo(kLogPrefix + QStringLiteral("导出已取消"));
    stopProcesses();
    cleanupWorkDir();
    resetState();
    emit cancelled();
}

void CutExportService::cleanupWorkDir()
{
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    if (m_workDir.isEmpty())
        return;
    if (!QDir(m_workDir).removeRecursively())
        logWarning(kLogPrefix + QStringLiteral("临时目录未能删净 ") + loggable(m_workDir));
    m_workDir.clear();
}

void CutExportService::resetState()
{
    m_busy = false;
    m_cancelRequested = false;
    m_stepFractions.clear();
    m_nextStep = 0;
    m_checking = 0;
    ++m_run;
    if (m_copyCancelled)
        m_copyCancelled->store(true);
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
