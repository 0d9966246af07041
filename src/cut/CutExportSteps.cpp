// The ffmpeg children of an export: started side by side, each within its share of the threads,
// their progress read, their ends judged, and an encoder that does not open replaced by the next.
#include "cut/CutExportShared.h"

#include "core/Logger.h"
#include "cut/ExportPlanner.h"
#include "cut/FfmpegToolchain.h"

#include <QDir>
#include <QThread>

#include <algorithm>

namespace orvanta::services::cutexport
{

namespace
{

constexpr qsizetype kErrorTailBytes = 4096;
constexpr qsizetype kLineBufferBytes = 65536;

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

qint64 CutExportService::runningProcessId() const
{
    for (const std::unique_ptr<Step>& step : m_running) {
        if (step->process->state() != QProcess::NotRunning)
            return step->process->processId();
    }
    return 0;
}

} // namespace orvanta::services::cutexport
