// The last stages of a compose job: one segment per step (with encoder fallback), the mux of
// segments, narration and chapters, and the move of the outputs into the build folder.

#include "compose/ComposeJob.h"
#include "compose/FfmpegArgs.h"
#include "compose/StepPlanner.h"
#include "core/Logger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace orvanta::services::compose
{

namespace
{

constexpr qsizetype kMaxPendingProgress = 4096;

// Reads ffmpeg's "-progress" stream by whole lines, so a "frame=" split across two reads is
// never taken for a smaller number. Keeps the last frame count seen.
struct ProgressReader {
    QString pending;
    qint64 lastFrame = -1;

    // The last frame count of the lines completed by `chunk`; −1 when they hold none.
    qint64 feed(const QString& chunk)
    {
        pending += chunk;
        const qsizetype cut = pending.lastIndexOf(u'\n');
        if (cut < 0) {
            if (pending.size() > kMaxPendingProgress)
                pending.clear();
            return -1;
        }
        const qint64 frame = parseProgressFrame(pending.left(cut + 1));
        pending.remove(0, cut + 1);
        if (frame >= 0)
            lastFrame = frame;
        return frame;
    }
};

// True when something, even a dangling link, already has this name.
bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

int ComposeService::videoPercent(const Job* job) const
{
    qint64 frames = job->doneFrames;
    for (const qint64 f : job->segmentFrames)
        frames += f;
    return int(frames * 78 / std::max<qint64>(job->timeline.totalFrames, 1) + 10);
}

void ComposeService::runSegments(Job* job)
{
    const int n = int(job->steps.size());
    if (job->nextSegment >= n && job->segmentFrames.isEmpty()) {
        runMux(job);
        return;
    }
    const QString jobId = job->jobId;
    // Until the first segment has shown its encoder at work, it runs alone: an encoder that
    // fails then fails there, and the next one starts over without wasted runs beside it.
    const int room = job->encoderConfirmed ? job->parallelRuns : 1;
    while (job->nextSegment < n && job->segmentFrames.size() < room) {
        const int index = job->nextSegment++;
        const StepSlot& slot = job->timeline.stepSlots.at(index);
        SegmentArgs a;
        a.input = job->steps.at(index).videoPath;
        a.plan = job->plans.at(index);
        a.headFrames = index == 0 ? job->timeline.headFrames : 0;
        a.slotFrames = slot.slotFrames;
        const QString srtName = segmentName(index, ".srt");
        if (job->burnEffective && QFileInfo::exists(job->workDir + u'/' + srtName))
            a.subtitlePath = srtName;
        a.encoder = job->usableEncoders.at(job->encoderIndex);
        a.output = segmentName(index, ".mp4");
        a.style = job->subtitleStyle;
        a.padMode = job->padMode;
        a.padColor = job->padColor;

        if (!setProgress(job, QStringLiteral("video"), videoPercent(job)))
            return;
        job->segmentFrames.insert(index, 0);
        const qint64 slotFrames = slot.slotFrames;
        const int encoderIndex = job->encoderIndex;
        auto reader = std::make_shared<ProgressReader>();
        runFfmpeg(
            job, withThreadLimit(segmentArgs(a), job->threadsPerRun, true),
            [this, jobId, index, encoderIndex, reader](const QString& chunk) {
                const qint64 f = reader->feed(chunk);
                Job* job = findJob(jobId);
                if (f < 0 || !job || job->encoderIndex != encoderIndex || !job->segmentFrames.contains(index))
                    return;
                job->segmentFrames[index] = f;
                if (!setProgress(job, QStringLiteral("video"), videoPercent(job)))
                    return;
                if (f > 0 && !job->encoderConfirmed) {
                    job->encoderConfirmed = true;
                    runSegments(job);
                }
            },
            [this, jobId, index, slotFrames, reader](bool ok, const QString& errorText) {
                Job* job = findJob(jobId);
                if (!job)
                    return;
                reader->feed(QStringLiteral("\n"));
                QString why = lastLines(errorText, 2);
                QString excerpt = lastLines(errorText, 4);
                // ffmpeg ends with success when its input ran out early (a take of length 0 gives
                // no frame at all); a segment shorter than its slot would shift every later step.
                if (ok && reader->lastFrame < slotFrames) {
                    ok = false;
                    why = excerpt = QStringLiteral("只写出 %1 帧，应为 %2 帧")
                                        .arg(std::max<qint64>(reader->lastFrame, 0))
                                        .arg(slotFrames);
                }
                job->segmentFrames.remove(index);
                if (ok) {
                    job->doneFrames += slotFrames;
                    job->encoderConfirmed = true;
                    runSegments(job);
                    return;
                }
                stopRuns(job); // the segments beside this one
                if (job->encoderIndex + 1 < job->usableEncoders.size()) {
                    const QString failedEncoder = job->usableEncoders.at(job->encoderIndex);
                    ++job->encoderIndex;
                    job->warnings.append(QStringLiteral("编码器 %1 失败（%2），改用 %3")
                                             .arg(failedEncoder, why, job->usableEncoders.at(job->encoderIndex)));
                    job->doneFrames = 0;
                    job->segmentFrames.clear();
                    job->nextSegment = 0;
                    job->encoderConfirmed = false;
                    runSegments(job);
                    return;
                }
                fail(job, QStringLiteral("ffmpeg_failed"),
                    QStringLiteral("第 %1 步的画面合成失败：%2").arg(QString::number(index + 1), excerpt));
            });
        if (findJob(jobId) != job) // the run could not start and ended the job
            return;
    }
}

void ComposeService::runMux(Job* job)
{
    if (!setProgress(job, QStringLiteral("mux"), 88))
        return;
    const QString jobId = job->jobId;
    const qint64 total = std::max<qint64>(job->timeline.totalFrames, 1);
    auto reader = std::make_shared<ProgressReader>();
    runFfmpeg(
        job, muxArgs(job->timeline.totalFrames, job->chapters),
        [this, jobId, reader, total](const QString& chunk) {
            const int f = reader->feed(chunk);
            if (f < 0)
                return;
            if (Job* job = findJob(jobId))
                setProgress(job, QStringLiteral("mux"), int(qint64(f) * 11 / total + 88));
        },
        [this, jobId](bool ok, const QString& errorText) {
            Job* job = findJob(jobId);
            if (!job)
                return;
            if (!ok) {
                fail(job, QStringLiteral("ffmpeg_failed"),
                    QStringLiteral("拼接封装失败：%1").arg(lastLines(errorText, 4)));
                return;
            }
            finalize(job);
        });
}

void ComposeService::finalize(Job* job)
{
    // Every output gets the same free base name: a stale .srt or .chapters.json of an earlier
    // build never costs the new video.
    QList<QPair<QString, QString>> outputs { { QStringLiteral("out.mp4"), QStringLiteral(".mp4") } };
    if (job->softSubtitles)
        outputs.append({ QStringLiteral("full.srt"), QStringLiteral(".srt") });
    if (job->chapters)
        outputs.append({ QStringLiteral("chapters.json"), QStringLiteral(".chapters.json") });
    const QString stem = job->buildDir + u'/' + safeFileStem(job->title) + u'_'
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    auto taken = [&outputs](const QString& base) {
        return std::any_of(outputs.cbegin(), outputs.cend(),
            [&base](const QPair<QString, QString>& o) { return nameTaken(base + o.second); });
    };
    QString base = stem;
    for (int n = 2; taken(base); ++n)
        base = stem + QStringLiteral("_%1").arg(n);

    ComposeResult result;
    QStringList moved;
    for (const auto& [from, suffix] : outputs) {
        const QString target = base + suffix;
        if (!QFile::rename(job->workDir + u'/' + from, target)) {
            for (const QString& path : std::as_const(moved))
                QFile::remove(path);
            fail(job, QStringLiteral("io_error"), QStringLiteral("成片改名到 %1 失败").arg(job->buildDir));
            return;
        }
        moved.append(target);
        if (suffix == QStringLiteral(".mp4"))
            result.path = target;
        else if (suffix == QStringLiteral(".srt"))
            result.srtPath = target;
        else
            result.chaptersPath = target;
    }

    result.durationMs = msOfFrames(job->timeline.totalFrames);
    result.encoder = job->usableEncoders.at(job->encoderIndex);
    result.plans = job->plans;
    result.timeline = job->timeline;
    result.cues = job->cues;
    result.warnings = job->warnings;
    if (job->chapters)
        result.chapters = job->chapterItems;
    result.elapsedMs = job->elapsed.elapsed();

    logInfo(QStringLiteral("Compose: %1 完成 · %2 · %3ms · 编码器 %4 · 耗时 %5ms")
                .arg(job->jobId, result.path, QString::number(result.durationMs), result.encoder,
                    QString::number(result.elapsedMs)));
    const QString jobId = job->jobId;
    const QString tutorialId = job->tutorialId;
    endJob(job, [this, jobId, tutorialId, result] { emit finished(jobId, tutorialId, result); });
}

} // namespace orvanta::services::compose
