#include "core/PeerText.h"
#include "cut/CutExportService.h"

#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "cut/ExportPlanner.h"
#include "cut/FfmpegToolchain.h"
#include "cut/FrameTime.h"
#include "cut/PieceCopier.h"
#include "fs/SafeRemove.h"
#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvanta::services::cutexport
{

using subtitle::SubtitleExporter;

struct CutExportService::Step {
    int index = -1;
    QProcess* process = nullptr; // owned by the service
    ProgressState progress;
    QByteArray stdoutBuffer;
    QByteArray stderrTail;
};

namespace
{

constexpr qsizetype kErrorTailBytes = 4096;
const QString kWorkPrefix = QStringLiteral(".orvanta-export-");
const QString kLockName = QStringLiteral(".lock");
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

// Work folders left in `outputFolder` by an export whose program was killed: their lock file is
// no longer held. A folder whose lock another export holds stays.
void removeStaleWorkFolders(const QString& outputFolder)
{
    const QDir dir(outputFolder);
    const QStringList names
        = dir.entryList({ kWorkPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kLockName).constData(),
            O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT)
            continue;
        const bool stale = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!stale)
            continue;
        const fs::SafeRemoveResult removed = fs::removeTreeNoFollow(folder, outputFolder);
        if (removed.ok)
            logInfo(kLogPrefix + QStringLiteral("清除了上次中断留下的临时目录 ") + loggable(folder));
        else
            logWarning(kLogPrefix + QStringLiteral("上次中断留下的临时目录未能删除 ") + loggable(folder) + QStringLiteral(" · ")
                + loggable(removed.message));
    }
}

// How many segment children may run side by side: one per processor thread, at most four.
int laneBudget()
{
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

enum class SourceDamage { None, Pictures, Sound };

// What ffmpeg's error text tells of the source: pictures it could not read or decode (the
// demuxer's words, or a message of the source's video decoder; its encoders have other names,
// "libx264" and so on), or sound it could not decode. Runs go into a file only where its packets
// are whole (see ExportPlanner's seek point), so a sound decoder's error is the sound's own damage,
// not the pictures'.
SourceDamage damageOf(const QString& errorText, const SourceInfo& source)
{
    const QString videoDecoding = QStringLiteral("Error while decoding stream #0:%1:").arg(source.videoStreamIndex);
    const QString videoDecoder = QStringLiteral("[%1 @ ").arg(source.videoCodec);
    const QString audioDecoder = QStringLiteral("[%1 @ ").arg(source.audioCodec);
    SourceDamage damage = SourceDamage::None;
    for (const QString& line : errorText.split(u'\n')) {
        if (line.startsWith(QLatin1String("Error while decoding stream"))) {
            if (source.videoStreamIndex >= 0 && line.startsWith(videoDecoding))
                return SourceDamage::Pictures;
            damage = SourceDamage::Sound;
        } else if (line.contains(QLatin1String("corrupt input packet")) || line.contains(QLatin1String("partial file"))
            || line.contains(QLatin1String("Invalid data found when processing input"))
            || (!source.videoCodec.isEmpty() && line.contains(videoDecoder))) {
            return SourceDamage::Pictures;
        } else if (!source.audioCodec.isEmpty() && line.contains(audioDecoder)) {
            damage = SourceDamage::Sound;
        }
    }
    return damage;
}

QString secondsText(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 2) + QStringLiteral(" 秒");
}

// Segment children run side by side; left to itself each would start a decoder thread and
// several encoder threads per processor thread. The limit goes before "-i" (decoder) and before
// the closing "-f <muxer> <file>" (encoder).
QStringList withThreadLimit(QStringList args, int threads)
{
    const int input = int(args.indexOf(QStringLiteral("-i")));
    if (input < 0 || args.size() < input + 5 || args.at(args.size() - 3) != QStringLiteral("-f"))
        return args;
    const QString count = QString::number(threads);
    args.insert(args.size() - 3, count);
    args.insert(args.size() - 4, QStringLiteral("-threads"));
    args.insert(input, count);
    args.insert(input, QStringLiteral("-threads"));
    return args;
}

} // namespace

CutExportService::CutExportService(QObject* parent)
    : QObject(parent)
    , m_probeStop(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<FfmpegCapabilities>();
    qRegisterMetaType<SourceInfo>();
    qRegisterMetaType<ExportProgress>();
    qRegisterMetaType<ExportResult>();
}

CutExportService::~CutExportService()
{
    m_probeStop->store(true);
    if (m_preparationStop)
        m_preparationStop->store(true);
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    stopProcesses();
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
    // The dialog's probe already read the file whole: unchanged, it is not read again.
    std::optional<std::pair<SourceStamp, SourceInfo>> probed;
    if (m_probedSource.ok)
        probed.emplace(m_probedStamp, m_probedSource);
    m_preparationStop = std::make_shared<std::atomic<bool>>(false);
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
        QtConcurrent::run([reuse, caps = m_caps, path = m_ffmpegPath, source = request.sourcePath, probed,
                              stop = m_preparationStop]() -> Preparation {
            Preparation prepared { reuse ? caps : probeWithHardwareCheck(path), SourceInfo(), false };
            if (probed && probed->first == stampOf(source)) {
                prepared.source = probed->second;
                prepared.sourceReused = true;
            } else {
                prepared.source = MediaProbe::probe(source, stop.get());
            }
            return prepared;
        }));
}

void CutExportService::onPrepared(const Preparation& prepared)
{
    m_caps = prepared.caps;
    m_source = prepared.source;
    if (prepared.sourceReused)
        logInfo(kLogPrefix + QStringLiteral("原片未变，沿用已读到的原片信息"));
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    if (!m_caps.ok) {
        failWith(m_caps.error.isEmpty() ? QStringLiteral("未找到 ffmpeg") : m_caps.error);
        return;
    }
    const QString outputFolder = QFileInfo(m_request.outputPath).absolutePath();
    const QString workDir
        = outputFolder + QLatin1Char('/') + kWorkPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QString partPath = workDir + QStringLiteral("/output.part.") + ExportPlanner::fileExtension(m_request.format);

    m_plan = ExportPlanner::buildPlan(m_request, m_caps, m_source, partPath, {}, laneBudget());
    if (!m_plan.ok) {
        failWith(m_plan.error);
        return;
    }
    removeStaleWorkFolders(outputFolder);
    if (!QDir().mkdir(workDir)) {
        failWith(QStringLiteral("无法在输出目录创建临时目录: %1").arg(QDir::toNativeSeparators(workDir)));
        return;
    }
    m_workDir = workDir;
    // Held for the export's life: a later export tells a folder in use from one a killed program left.
    m_lockFd = ::open(QFile::encodeName(workDir + QLatin1Char('/') + kLockName).constData(),
        O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        failWith(QStringLiteral("无法在临时目录加锁: %1 · %2")
                     .arg(QDir::toNativeSeparators(workDir), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_partPath = partPath;
    if (!writePlanFiles())
        return;
    for (const QString& warning : std::as_const(m_plan.warnings))
        logWarning(kLogPrefix + warning);
    logInfo(kLogPrefix
        + QStringLiteral("开始导出 %1 段 → %2").arg(m_plan.segments.size()).arg(loggable(m_request.outputPath)));
    emit started(m_request.outputPath, int(m_plan.steps.size()));
    copyPicturesThenStart();
}

// The copied pieces' pictures, one piece after another on the thread pool; then the runs.
void CutExportService::copyPicturesThenStart()
{
    QList<std::pair<int, QString>> pieces; // segment, file
    for (const PlanStep& step : std::as_const(m_plan.steps)) {
        if (!step.picturesFile.isEmpty())
            pieces.append({ step.segmentIndex, m_workDir + QLatin1Char('/') + step.picturesFile });
    }
    if (pieces.isEmpty()) {
        startPlan();
        return;
    }
    struct Outcome {
        int piece = -1; // the first that failed; -1: all copied
        PieceCopy copy;
    };
    m_copyCancelled = std::make_shared<std::atomic<bool>>(false);
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, run = m_run] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        if (run != m_run || !m_busy)
            return;
        if (m_cancelRequested) {
            finishCancelled();
            return;
        }
        if (outcome.piece < 0) {
            startPlan();
            return;
        }
        const QString label = QStringLiteral("第 %1/%2 段").arg(outcome.piece + 1).arg(m_plan.segments.size());
        if (!outcome.copy.error.isEmpty()) {
            failWith(QStringLiteral("%1的画面复制失败：%2，未生成成片").arg(label, outcome.copy.error));
            return;
        }
        failWith(QStringLiteral("%1只读出 %2 帧，应为 %3 帧：原片在这里读不出完整的数据（文件可能被截断或已损坏），未生成成片")
                     .arg(label)
                     .arg(outcome.copy.written)
                     .arg(m_plan.segments.at(outcome.piece).frames));
    });
    watcher->setFuture(QtConcurrent::run(
        [pieces, path = m_request.sourcePath, source = m_source, segments = m_plan.segments, cancelled = m_copyCancelled] {
            for (const auto& [index, file] : pieces) {
                const PieceCopy copy = PieceCopier::copyPictures(path, source, segments.at(index), file, cancelled.get());
                if (!copy.ok)
                    return Outcome { index, copy };
            }
            return Outcome {};
        }));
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

void CutExportService::startPlan()
{
    m_stepFractions = QList<double>(m_plan.steps.size(), 0.0);
    m_nextStep = 0;
    m_encoderConfirmed = false;
    const int threads = std::max(QThread::idealThreadCount(), 1);
    m_parallelSegments = std::clamp(m_plan.lanes, 1, laneBudget());
    m_threadsPerSegment = std::max(threads / m_parallelSegments, 1);
    startReadySteps();
    emitProgress();
}

// Starts segment steps while there is room, and the join once every segment is done.
void CutExportService::startReadySteps()
{
    while (m_busy && !m_cancelRequested && m_nextStep < m_plan.steps.size()) {
        const PlanStep& next = m_plan.steps.at(m_nextStep);
        if (next.kind == PlanStep::Concat ? !m_running.empty() || m_checking > 0
                                          : int(m_running.size()) >= m_parallelSegments)
            return;
        startStep(m_nextStep++);
    }
}

void CutExportService::startStep(int index)
{
    auto step = std::make_unique<Step>();
    step->index = index;
    step->process = new QProcess(this);
    QProcess* process = step->process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setWorkingDirectory(m_workDir);
    connect(process, &QProcess::finished, this,
        [this, process](int exitCode, QProcess::ExitStatus status) { onStepFinished(process, exitCode, status); });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (Step* step = findStep(process))
            readStdout(step);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (Step* step = findStep(process))
            readStderr(step);
    });
    connect(process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) { onProcessError(process, error); });
    m_running.push_back(std::move(step));
    const PlanStep& planStep = m_plan.steps.at(index);
    process->start(m_caps.ffmpegPath,
        planStep.kind == PlanStep::Segment ? withThreadLimit(planStep.args, m_threadsPerSegment) : planStep.args,
        QIODevice::ReadWrite);
}

CutExportService::Step* CutExportService::findStep(QProcess* process) const
{
    for (const std::unique_ptr<Step>& step : m_running) {
        if (step->process == process)
            return step.get();
    }
    return nullptr;
}

void CutExportService::readStdout(Step* step)
{
    step->stdoutBuffer += step->process->readAllStandardOutput();
    bool moved = false;
    bool block = false;
    for (qsizetype nl = step->stdoutBuffer.indexOf('\n'); nl >= 0; nl = step->stdoutBuffer.indexOf('\n')) {
        const QString line = QString::fromUtf8(step->stdoutBuffer.left(nl));
        step->stdoutBuffer.remove(0, nl + 1);
        block = block || line.startsWith(QLatin1String("progress="));
        const qint64 before = step->progress.outTimeUs;
        ExportPlanner::feedProgressLine(line, step->progress);
        moved = moved || step->progress.outTimeUs != before;
    }
    // Progress lines are short; a run of output without a line feed is not one of them.
    if (step->stdoutBuffer.size() > kLineBufferBytes)
        step->stdoutBuffer.clear();
    // ffmpeg writes progress only once its output, and with it the encoder, is open.
    if (block)
        m_encoderConfirmed = true;
    if (moved) {
        const qint64 durationUs = m_plan.steps.at(step->index).durationUs;
        const double fraction = durationUs > 0 ? double(step->progress.outTimeUs) / double(durationUs) : 0.0;
        double& share = m_stepFractions[step->index];
        share = std::max(share, std::clamp(fraction, 0.0, 1.0));
        emitProgress();
    }
}

void CutExportService::readStderr(Step* step)
{
    step->stderrTail += step->process->readAllStandardError();
    if (step->stderrTail.size() > kErrorTailBytes)
        step->stderrTail = step->stderrTail.right(kErrorTailBytes);
}

void CutExportService::onProcessError(QProcess* process, QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !m_busy || !findStep(process))
        return;
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    failWith(QStringLiteral("无法启动 ffmpeg（%1）: %2")
                 .arg(QDir::toNativeSeparators(m_caps.ffmpegPath), process->errorString()));
}

void CutExportService::onStepFinished(QProcess* process, int exitCode, QProcess::ExitStatus status)
{
    // A step that was given up (failure, cancel, shutdown) is no longer among the running ones.
    Step* step = findStep(process);
    if (!m_busy || !step)
        return;
    if (m_cancelRequested) {
        finishCancelled();
        return;
    }
    readStdout(step);
    readStderr(step);
    const int index = step->index;
    const QString errorText = QString::fromUtf8(step->stderrTail).trimmed();
    const auto it = std::find_if(m_running.begin(), m_running.end(),
        [step](const std::unique_ptr<Step>& running) { return running.get() == step; });
    std::unique_ptr<Step> done = std::move(*it);
    m_running.erase(it);
    done->process->disconnect(this);
    done->process->deleteLater();

    const PlanStep planStep = m_plan.steps.at(index);
    if (status == QProcess::NormalExit && exitCode == 0) {
        const QString shortfall = shortfallOf(planStep, done->progress);
        if (!shortfall.isEmpty()) {
            failWith(shortfall);
            return;
        }
        // A piece's run opened its encoder: a later failure is no reason to try another one.
        if (planStep.kind == PlanStep::Segment)
            m_encoderConfirmed = true;
        if (planStep.kind == PlanStep::Segment && !planStep.picturesUs.isEmpty())
            checkPiece(index);
        else
            stepDone(index);
        return;
    }
    if (retryWithNextEncoder(planStep, errorText))
        return;
    const QString label = planStep.kind == PlanStep::Concat
        ? QStringLiteral("拼接")
        : QStringLiteral("第 %1/%2 段").arg(planStep.segmentIndex + 1).arg(planStep.segmentCount);
    QString prefix;
    if (m_encodersExhausted) {
        QStringList names;
        for (const QString& candidate : std::as_const(m_failedEncoders))
            names << ExportPlanner::encoderDisplayName(candidate);
        std::sort(names.begin(), names.end());
        prefix = QStringLiteral("本机可用的视频编码器都打不开（已试 %1）。").arg(names.join(QStringLiteral(" / ")));
    } else if (planStep.kind == PlanStep::Segment) {
        const SourceDamage damage = damageOf(errorText, m_source);
        if (damage == SourceDamage::Pictures)
            prefix = QStringLiteral("原片数据已损坏（文件可能被截断或写坏），未生成成片。");
        else if (damage == SourceDamage::Sound)
            prefix = QStringLiteral("原片的声音数据有错，解不出来（文件可能被截断或写坏），未生成成片。");
    }
    failWith(QStringLiteral("%1ffmpeg %2失败（退出码 %3）: %4").arg(prefix, label).arg(exitCode).arg(errorText));
}

void CutExportService::stepDone(int index)
{
    const PlanStep& planStep = m_plan.steps.at(index);
    m_stepFractions[index] = 1.0;
    emitProgress();
    if (planStep.kind == PlanStep::Concat)
        finalize();
    else
        startReadySteps();
}

void CutExportService::checkPiece(int index)
{
    ++m_checking;
    const QString piece = m_workDir + QLatin1Char('/') + m_plan.steps.at(index).args.last();
    auto* watcher = new QFutureWatcher<QList<qint64>>(this);
    connect(watcher, &QFutureWatcher<QList<qint64>>::finished, this, [this, watcher, index, run = m_run] {
        const QList<qint64> pictures = watcher->result();
        watcher->deleteLater();
        if (run != m_run || !m_busy)
            return;
        --m_checking;
        if (m_cancelRequested) {
            if (m_running.empty() && m_checking == 0)
                finishCancelled();
            return;
        }
        onPieceChecked(index, pictures);
    });
    watcher->setFuture(QtConcurrent::run([piece] { return MediaProbe::pictureTimesUs(piece); }));
}

// A piece holds the planned pictures at their times, or fails the export: a piece never passes
// with other pictures than the kept ones.
void CutExportService::onPieceChecked(int index, const QList<qint64>& pictures)
{
    const PlanStep& step = m_plan.steps.at(index);
    // Each picture at its own time, the first one included, so that a piece shifted or resampled
    // by a picture fails; within what the piece's container rounds (Matroska: a millisecond).
    const FrameRate rate(m_source.frameRateNum, m_source.frameRateDen);
    const qint64 tolerance = std::min(std::max<qint64>(rate.frameUs() / 4, 1500), pictureMarginUs(m_source) - 1);
    bool same = pictures.size() == step.picturesUs.size();
    for (qsizetype i = 0; same && i < pictures.size(); ++i)
        same = qAbs(pictures.at(i) - step.picturesUs.at(i)) <= tolerance;
    if (same) {
        stepDone(index);
        return;
    }
    if (step.picturesFile.isEmpty()) {
        failWith(QStringLiteral("第 %1/%2 段写出的画面与计划不符（应为 %3 帧，实为 %4 帧，或时间不在帧格上），未生成成片")
                     .arg(step.segmentIndex + 1)
                     .arg(step.segmentCount)
                     .arg(step.picturesUs.size())
                     .arg(pictures.size()));
        return;
    }
    failWith(QStringLiteral("第 %1/%2 段写出的画面与计划不符（应为 %3 帧，实为 %4 帧），关键帧无损模式无法精确剪出这一段，未生成成片；"
                            "请改用智能重编码")
                 .arg(step.segmentIndex + 1)
                 .arg(step.segmentCount)
                 .arg(step.picturesUs.size())
                 .arg(pictures.size()));
}

// A run that ended well but wrote less than planned read less than the source's index promised:
// the source is cut short or damaged, and the export must not pass for done. A copied piece's
// pictures were counted as they were copied.
QString CutExportService::shortfallOf(const PlanStep& step, const ProgressState& progress) const
{
    if (step.kind != PlanStep::Segment || (!step.picturesFile.isEmpty() && !step.picturesUs.isEmpty()))
        return QString();
    const QString label = QStringLiteral("第 %1/%2 段").arg(step.segmentIndex + 1).arg(step.segmentCount);
    const QString tail = QStringLiteral("：原片在这里读不出完整的数据（文件可能被截断或已损坏），未生成成片");
    if (step.frames >= 0) {
        if (progress.frames >= step.frames)
            return QString();
        return QStringLiteral("%1只写出 %2 帧，应为 %3 帧%4")
            .arg(label)
            .arg(std::max<qint64>(progress.frames, 0))
            .arg(step.frames)
            .arg(tail);
    }
    if (progress.outTimeUs >= step.durationUs - shortfallToleranceUs())
        return QString();
    return QStringLiteral("%1只写出 %2，应为 %3%4")
        .arg(label, secondsText(std::max<qint64>(progress.outTimeUs, 0)), secondsText(step.durationUs), tail);
}

// What a copied piece or the joined file may lack at its end: its last frames' own durations
// and the container's rounding, never a second.
qint64 CutExportService::shortfallToleranceUs() const
{
    const FrameRate rate(m_source.frameRateNum, m_source.frameRateDen);
    return 3 * (rate.isValid() ? rate.frameUs() : 40000) + 100000;
}

// An encoder that cannot be opened fails the segments started before any of them has shown it
// open: the first such failure stops the others, and the next candidate encoder redoes the plan
// from its first step.
bool CutExportService::retryWithNextEncoder(const PlanStep& step, const QString& errorText)
{
    if (m_request.precision != CutPrecision::SmartReencode || m_plan.videoEncoder.isEmpty()
        || step.kind != PlanStep::Segment || m_encoderConfirmed)
        return false;
    const QString failedEncoder = m_plan.videoEncoder;
    const QString tag = QStringLiteral("[%1 @ ").arg(ExportPlanner::baseEncoderName(failedEncoder));
    if (!errorText.contains(tag) && !errorText.contains(QLatin1String("Error while opening encoder"))
        && !errorText.contains(QLatin1String("Could not open encoder")))
        return false;
    stopProcesses();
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
    m_plan = ExportPlanner::buildPlan(m_request, m_caps, m_source, m_partPath, m_failedEncoders, laneBudget());
    if (!m_plan.ok) {
        failWith(m_plan.error);
        return true;
    }
    if (writePlanFiles())
        startPlan();
    return true;
}

void CutExportService::emitProgress()
{
    if (m_plan.steps.isEmpty() || m_stepFractions.size() != m_plan.steps.size())
        return;
    // The step shown is the earliest one still running, else the last one started.
    int shown = m_nextStep > 0 ? m_nextStep - 1 : 0;
    for (const std::unique_ptr<Step>& step : m_running)
        shown = std::min(shown, step->index);
    double fraction = 0;
    for (int i = 0; i < m_plan.steps.size(); ++i)
        fraction += m_plan.steps.at(i).weight * m_stepFractions.at(i);
    const PlanStep& step = m_plan.steps.at(shown);
    ExportProgress p;
    p.fraction = std::clamp(fraction, 0.0, 1.0);
    p.stepIndex = shown;
    p.stepCount = int(m_plan.steps.size());
    p.segmentNumber = step.kind == PlanStep::Segment ? step.segmentIndex : step.segmentCount;
    p.segmentCount = step.segmentCount;
    p.phaseText
        = ExportPlanner::phaseText(step, m_request.precision, m_request.subtitleEmbed, m_stepFractions.at(shown));
    emit progress(p);
}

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

// Ends the starting or running children without letting their ends reach onStepFinished.
void CutExportService::stopProcesses()
{
    std::vector<std::unique_ptr<Step>> running = std::move(m_running);
    m_running.clear();
    for (const std::unique_ptr<Step>& step : running) {
        step->process->disconnect(this);
        if (step->process->state() != QProcess::NotRunning) {
            step->process->kill();
            step->process->waitForFinished(5000);
        }
        // Later: this may run inside a signal of that very process (a failed start, its end).
        step->process->deleteLater();
    }
}

void CutExportService::cancel()
{
    if (!m_busy)
        return;
    m_cancelRequested = true;
    if (m_preparationStop)
        m_preparationStop->store(true);
    if (m_copyCancelled)
        m_copyCancelled->store(true);
    for (const std::unique_ptr<Step>& step : m_running) {
        if (step->process->state() != QProcess::NotRunning)
            step->process->kill();
    }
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
    using Probed = std::pair<SourceStamp, SourceInfo>;
    auto* watcher = new QFutureWatcher<Probed>(this);
    connect(watcher, &QFutureWatcher<Probed>::finished, this, [this, watcher] {
        const Probed probed = watcher->result();
        watcher->deleteLater();
        if (probed.second.ok) {
            m_probedStamp = probed.first;
            m_probedSource = probed.second;
        }
        emit sourceProbed(probed.second);
    });
    // The stamp is taken first: a file that changes while it is read no longer matches it.
    watcher->setFuture(QtConcurrent::run([path, stop = m_probeStop]() -> Probed {
        const SourceStamp stamp = stampOf(path);
        return { stamp, MediaProbe::probe(path, stop.get()) };
    }));
}

void CutExportService::stopProbes()
{
    m_probeStop->store(true);
    m_probeStop = std::make_shared<std::atomic<bool>>(false);
}

CutExportService::SourceStamp CutExportService::stampOf(const QString& path)
{
    const QFileInfo file(path);
    return { file.absoluteFilePath(), file.exists() ? file.size() : -1,
        file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1 };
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
    for (const std::unique_ptr<Step>& step : m_running) {
        if (step->process->state() != QProcess::NotRunning)
            return step->process->processId();
    }
    return 0;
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
