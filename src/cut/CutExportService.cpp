#include "cut/CutExportService.h"
#include "core/PeerText.h"

#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "cut/ExportPlanner.h"
#include "cut/FfmpegToolchain.h"
#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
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

constexpr qsizetype kErrorTailBytes = 4096;
constexpr qsizetype kLineBufferBytes = 65536;
const QString kLogPrefix = QStringLiteral("CutExportService: ");

// Successful probes per executable path and modification time, for the life of the process.
QHash<QString, FfmpegCapabilities> g_capsCache;
QMutex g_capsMutex;

// Cached probe of the executable plus test encodes of its hardware encoders. Any thread; the
// lock is held only for the lookup and the insertion, never while children run.
FfmpegCapabilities probeWithHardwareCheck(const QString& ffmpegPath)
{
    const QString path = ffmpegPath.isEmpty() ? FfmpegToolchain::locateFfmpeg() : ffmpegPath;
    QString key;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        key = info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
        QMutexLocker lock(&g_capsMutex);
        const auto it = g_capsCache.constFind(key);
        if (it != g_capsCache.constEnd())
            return it.value();
    }
    FfmpegCapabilities caps = FfmpegToolchain::probe(path, 15000);
    FfmpegToolchain::verifyHardwareEncoders(caps, 8000);
    if (caps.ok && !key.isEmpty()) {
        QMutexLocker lock(&g_capsMutex);
        g_capsCache.insert(key, caps);
    }
    return caps;
}

// Text from ffmpeg or a path, made safe for one log line: control characters escaped, capped.
QString loggable(const QString& text)
{
    return boundedPeerText(text, 2000);
}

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

CutExportService::CutExportService(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<FfmpegCapabilities>();
    qRegisterMetaType<SourceInfo>();
    qRegisterMetaType<ExportProgress>();
    qRegisterMetaType<ExportResult>();
}

CutExportService::~CutExportService()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    cleanupWorkDir();
}

void CutExportService::start(const ExportRequest& request)
{
    if (m_busy) {
        QMetaObject::invokeMethod(
            this, [this] { emit failed(QStringLiteral("已有导出任务在进行中，请稍候")); }, Qt::QueuedConnection);
        return;
    }
    m_busy = true;
    m_cancelRequested = false;
    m_request = request;
    m_elapsed.start();

    const bool reuse = m_caps.probed && m_caps.ok;
    auto* watcher = new QFutureWatcher<Preparation>(this);
    m_preparation = watcher;
    connect(watcher, &QFutureWatcher<Preparation>::finished, this, [this, watcher] {
        const Preparation prepared = watcher->result();
        watcher->deleteLater();
        if (m_preparation == watcher)
            m_preparation = nullptr;
        onPrepared(prepared);
    });
    watcher->setFuture(
        QtConcurrent::run([reuse, caps = m_caps, path = m_ffmpegPath, source = request.sourcePath]() -> Preparation {
            return { reuse ? caps : probeWithHardwareCheck(path), MediaProbe::probe(source) };
        }));
}

void CutExportService::onPrepared(const Preparation& prepared)
{
    m_caps = prepared.first;
    m_source = prepared.second;
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    if (!m_caps.ok) {
        failWith(m_caps.error.isEmpty() ? QStringLiteral("未找到 ffmpeg") : m_caps.error);
        return;
    }
    const QString outputFolder = QFileInfo(m_request.outputPath).absolutePath();
    const QString workDir = outputFolder + QStringLiteral("/.orvanta-export-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QString partPath = workDir + QStringLiteral("/output.part.") + ExportPlanner::fileExtension(m_request.format);

    m_plan = ExportPlanner::buildPlan(m_request, m_caps, m_source, partPath, {});
    if (!m_plan.ok) {
        failWith(m_plan.error);
        return;
    }
    if (!QDir().mkpath(workDir)) {
        failWith(QStringLiteral("无法在输出目录创建临时目录: %1").arg(QDir::toNativeSeparators(workDir)));
        return;
    }
    m_workDir = workDir;
    m_partPath = partPath;
    if (!writePlanFiles())
        return;
    for (const QString& warning : std::as_const(m_plan.warnings))
        logWarning(kLogPrefix + warning);
    logInfo(kLogPrefix
        + QStringLiteral("开始导出 %1 段 → %2").arg(m_plan.segments.size()).arg(loggable(m_request.outputPath)));
    emit started(m_request.outputPath, int(m_plan.steps.size()));
    runStep(0);
}

bool CutExportService::writePlanFiles()
{
    for (const auto& [name, bytes] : std::as_const(m_plan.files)) {
        QFile file(m_workDir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            failWith(QStringLiteral("写临时文件失败: %1 · %2").arg(name, file.errorString()));
            return false;
        }
    }
    return true;
}

void CutExportService::runStep(int index)
{
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    m_currentStep = index;
    m_progress = ProgressState();
    m_stdoutBuffer.clear();
    m_stderrTail.clear();
    if (!m_process) {
        m_process = new QProcess(this);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_process, &QProcess::finished, this, &CutExportService::onStepFinished);
        connect(m_process, &QProcess::readyReadStandardOutput, this, &CutExportService::onStdout);
        connect(m_process, &QProcess::readyReadStandardError, this, &CutExportService::onStderr);
        connect(m_process, &QProcess::errorOccurred, this, &CutExportService::onProcessError);
    }
    m_process->setWorkingDirectory(m_workDir);
    m_process->start(m_caps.ffmpegPath, m_plan.steps.at(index).args, QIODevice::ReadWrite);
    if (m_busy && m_currentStep == index)
        emitProgress(0);
}

void CutExportService::onStdout()
{
    if (!m_process || m_currentStep < 0)
        return;
    m_stdoutBuffer += m_process->readAllStandardOutput();
    bool moved = false;
    for (qsizetype nl = m_stdoutBuffer.indexOf('\n'); nl >= 0; nl = m_stdoutBuffer.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_stdoutBuffer.left(nl));
        m_stdoutBuffer.remove(0, nl + 1);
        const qint64 before = m_progress.outTimeUs;
        ExportPlanner::feedProgressLine(line, m_progress);
        moved = moved || m_progress.outTimeUs != before;
    }
    // Progress lines are short; a run of output without a line feed is not one of them.
    if (m_stdoutBuffer.size() > kLineBufferBytes)
        m_stdoutBuffer.clear();
    if (moved && m_currentStep < m_plan.steps.size()) {
        const qint64 durationUs = m_plan.steps.at(m_currentStep).durationUs;
        emitProgress(durationUs > 0 ? double(m_progress.outTimeUs) / double(durationUs) : 0.0);
    }
}

void CutExportService::onStderr()
{
    m_stderrTail += m_process->readAllStandardError();
    if (m_stderrTail.size() > kErrorTailBytes)
        m_stderrTail = m_stderrTail.right(kErrorTailBytes);
}

void CutExportService::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !m_busy || m_currentStep < 0)
        return;
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    failWith(QStringLiteral("无法启动 ffmpeg（%1）: %2")
                 .arg(QDir::toNativeSeparators(m_caps.ffmpegPath), m_process->errorString()));
}

void CutExportService::onStepFinished(int exitCode, QProcess::ExitStatus status)
{
    // A step that was given up (failure, cancel, shutdown) has no current step any more.
    if (!m_busy || m_currentStep < 0)
        return;
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    onStdout();
    onStderr();
    const int index = m_currentStep;
    if (status == QProcess::NormalExit && exitCode == 0) {
        emitProgress(1.0);
        if (index + 1 < m_plan.steps.size())
            runStep(index + 1);
        else
            finalize();
        return;
    }
    const QString errorText = QString::fromUtf8(m_stderrTail).trimmed();
    if (retryWithNextEncoder(errorText))
        return;
    const PlanStep& step = m_plan.steps.at(index);
    const QString label = step.kind == PlanStep::Concat
        ? QStringLiteral("拼接")
        : QStringLiteral("第 %1/%2 段").arg(step.segmentIndex + 1).arg(step.segmentCount);
    QString prefix;
    if (m_encodersExhausted) {
        QStringList names;
        for (const QString& candidate : std::as_const(m_failedEncoders))
            names << ExportPlanner::encoderDisplayName(candidate);
        std::sort(names.begin(), names.end());
        prefix = QStringLiteral("本机可用的视频编码器都打不开（已试 %1）。").arg(names.join(QStringLiteral(" / ")));
    }
    failWith(QStringLiteral("%1ffmpeg %2失败（退出码 %3）: %4").arg(prefix, label).arg(exitCode).arg(errorText));
}

bool CutExportService::retryWithNextEncoder(const QString& errorText)
{
    if (m_request.precision != CutPrecision::SmartReencode || m_plan.videoEncoder.isEmpty() || m_currentStep != 0
        || m_plan.steps.isEmpty() || m_plan.steps.first().kind != PlanStep::Segment)
        return false;
    const QString failedEncoder = m_plan.videoEncoder;
    const QString tag = QStringLiteral("[%1 @ ").arg(ExportPlanner::baseEncoderName(failedEncoder));
    if (!errorText.contains(tag) && !errorText.contains(QLatin1String("Error while opening encoder"))
        && !errorText.contains(QLatin1String("Could not open encoder")))
        return false;
    m_failedEncoders.insert(failedEncoder);
    const QString next = ExportPlanner::pickVideoEncoder(m_caps, m_request.format, m_failedEncoders);
    if (next.isEmpty()) {
        m_encodersExhausted = true;
        return false;
    }
    const QString message
        = QStringLiteral("视频编码器 %1 打不开（%2），已改用 %3")
              .arg(ExportPlanner::encoderDisplayName(failedEncoder), FfmpegToolchain::encoderFailureReason(errorText),
                  ExportPlanner::encoderDisplayName(next));
    logWarning(kLogPrefix + loggable(message));
    m_warnings << message;
    m_plan = ExportPlanner::buildPlan(m_request, m_caps, m_source, m_partPath, m_failedEncoders);
    if (!m_plan.ok) {
        failWith(m_plan.error);
        return true;
    }
    if (writePlanFiles())
        runStep(0);
    return true;
}

void CutExportService::emitProgress(double stepFraction)
{
    if (m_currentStep < 0 || m_currentStep >= m_plan.steps.size())
        return;
    const PlanStep& step = m_plan.steps.at(m_currentStep);
    ExportProgress p;
    p.fraction = ExportPlanner::overallFraction(m_plan.steps, m_currentStep, stepFraction);
    p.stepIndex = m_currentStep;
    p.stepCount = int(m_plan.steps.size());
    p.segmentNumber = step.kind == PlanStep::Segment ? step.segmentIndex : step.segmentCount;
    p.segmentCount = step.segmentCount;
    p.phaseText = ExportPlanner::phaseText(step, m_request.precision, m_request.subtitleEmbed, stepFraction);
    emit progress(p);
}

void CutExportService::finalize()
{
    m_currentStep = -1;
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
    ExportResult result;
    result.outputPath = m_request.outputPath;
    result.durationMs = m_plan.outputDurationUs / 1000;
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
    stopProcess();
    cleanupWorkDir();
    resetState();
    emit failed(copy);
}

void CutExportService::finishCancelled()
{
    logInfo(kLogPrefix + QStringLiteral("导出已取消"));
    stopProcess();
    cleanupWorkDir();
    resetState();
    emit cancelled();
}

// Ends a starting or running child without letting its end reach onStepFinished.
void CutExportService::stopProcess()
{
    m_currentStep = -1;
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void CutExportService::cancel()
{
    if (!m_busy)
        return;
    m_cancelRequested = true;
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void CutExportService::probeCapabilitiesAsync()
{
    auto* watcher = new QFutureWatcher<FfmpegCapabilities>(this);
    connect(watcher, &QFutureWatcher<FfmpegCapabilities>::finished, this, [this, watcher] {
        m_caps = watcher->result();
        watcher->deleteLater();
        emit capabilitiesReady(m_caps);
    });
    watcher->setFuture(QtConcurrent::run([path = m_ffmpegPath] { return probeWithHardwareCheck(path); }));
}

void CutExportService::probeSourceAsync(const QString& path)
{
    auto* watcher = new QFutureWatcher<SourceInfo>(this);
    connect(watcher, &QFutureWatcher<SourceInfo>::finished, this, [this, watcher] {
        const SourceInfo info = watcher->result();
        watcher->deleteLater();
        emit sourceProbed(info);
    });
    watcher->setFuture(QtConcurrent::run([path] { return MediaProbe::probe(path); }));
}

void CutExportService::setFfmpegPath(const QString& path)
{
    if (path == m_ffmpegPath)
        return;
    m_ffmpegPath = path;
    m_caps = FfmpegCapabilities();
}

qint64 CutExportService::runningProcessId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

void CutExportService::cleanupWorkDir()
{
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
    m_currentStep = -1;
    m_plan = ExportPlan();
    m_request = ExportRequest();
    m_source = SourceInfo();
    m_failedEncoders.clear();
    m_warnings.clear();
    m_encodersExhausted = false;
    m_partPath.clear();
    m_stdoutBuffer.clear();
    m_stderrTail.clear();
}

} // namespace orvanta::services::cutexport
