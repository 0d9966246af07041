// The first stages of a compose job: the ffmpeg probe, the still-tail analysis and the work
// files (narration track, subtitle files, concat list, metadata and chapters).

#include "compose/ComposeJob.h"
#include "compose/FfmpegArgs.h"
#include "compose/StepPlanner.h"
#include "compose/Subtitles.h"
#include "cut/FfmpegToolchain.h"
#include "speech/TtsWav.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace orvanta::services::compose
{

namespace
{

using cutexport::FfmpegToolchain;

const QStringList kRequiredFilters { QStringLiteral("tpad"), QStringLiteral("pad"), QStringLiteral("scale"),
    QStringLiteral("fps"), QStringLiteral("trim"), QStringLiteral("setpts") };

// A WAV data chunk holds at most 4 GiB less its header.
constexpr qint64 kMaxTrackBytes = qint64(0xFFFFFFFFu) - 36;

QString workPath(const QString& workDir, const QString& name)
{
    return workDir + u'/' + name;
}

} // namespace

void ComposeService::runProbe(Job* job)
{
    if (!setProgress(job, QStringLiteral("prepare"), 0))
        return;
    const QString jobId = job->jobId;
    auto encodersText = std::make_shared<QString>();
    runFfmpeg(
        job, { QStringLiteral("-hide_banner"), QStringLiteral("-encoders") },
        [encodersText](const QString& chunk) { *encodersText += chunk; },
        [this, jobId, encodersText](bool ok, const QString& errorText) {
            Job* job = findJob(jobId);
            if (!job)
                return;
            if (!ok) {
                fail(job, QStringLiteral("ffmpeg_failed"),
                    QStringLiteral("ffmpeg -encoders 失败：%1").arg(lastLines(errorText, 3)));
                return;
            }
            job->encoders = FfmpegToolchain::parseEncoders(*encodersText);
            auto filtersText = std::make_shared<QString>();
            runFfmpeg(
                job, { QStringLiteral("-hide_banner"), QStringLiteral("-filters") },
                [filtersText](const QString& chunk) { *filtersText += chunk; },
                [this, jobId, filtersText](bool ok, const QString& errorText) {
                    Job* job = findJob(jobId);
                    if (!job)
                        return;
                    if (!ok) {
                        fail(job, QStringLiteral("ffmpeg_failed"),
                            QStringLiteral("ffmpeg -filters 失败：%1").arg(lastLines(errorText, 3)));
                        return;
                    }
                    job->filters = FfmpegToolchain::parseFilters(*filtersText);
                    job->usableEncoders.clear();
                    for (const QString& encoder : encoderChain()) {
                        if (job->encoders.contains(encoder))
                            job->usableEncoders.append(encoder);
                    }
                    if (job->usableEncoders.isEmpty() || !job->encoders.contains(QStringLiteral("aac"))) {
                        fail(job, QStringLiteral("ffmpeg_unsupported"),
                            QStringLiteral("本机 ffmpeg 缺少 H.264（h264_mf / libopenh264 / libx264）或 AAC 编码器"));
                        return;
                    }
                    for (const QString& filter : kRequiredFilters) {
                        if (!job->filters.contains(filter)) {
                            fail(job, QStringLiteral("ffmpeg_unsupported"),
                                QStringLiteral("本机 ffmpeg 缺少 %1 滤镜").arg(filter));
                            return;
                        }
                    }
                    job->burnEffective = job->burnSubtitles;
                    if (job->burnSubtitles && !job->filters.contains(QStringLiteral("subtitles"))) {
                        job->burnEffective = false;
                        job->warnings.append(
                            QStringLiteral("本机 ffmpeg 没有 libass（subtitles 滤镜），这次没有烧录字幕，只输出 .srt"));
                    }
                    if (!setProgress(job, QStringLiteral("prepare"), 2))
                        return;
                    job->staticTailMs = QList<qint64>(job->steps.size(), -1);
                    job->nextAnalysis = 0;
                    runAnalyze(job);
                });
        });
}

void ComposeService::runAnalyze(Job* job)
{
    const int n = int(job->steps.size());
    const QString jobId = job->jobId;
    while (job->policy.trimStaticTail && job->analysesRunning < job->parallelRuns) {
        // The next step whose take, less its lead, outlasts its narration.
        int k = job->nextAnalysis;
        while (k < n
            && (job->steps.at(k).window
                || job->steps.at(k).takeMs - job->steps.at(k).leadMs <= job->steps.at(k).voiceMs))
            ++k;
        job->nextAnalysis = k;
        if (k >= n)
            break;
        if (!setProgress(job, QStringLiteral("analyze"), k * 8 / std::max(n, 1) + 2))
            return;
        if (!job->analysisFiltersChecked) {
            job->analysisFiltersChecked = true;
            QStringList missing;
            for (const QString& filter : staticDetectFilters()) {
                if (!job->filters.contains(filter))
                    missing.append(filter);
            }
            if (!missing.isEmpty()) {
                job->warnings.append(
                    QStringLiteral("本机 ffmpeg 缺少 %1 滤镜，末尾静止画面不裁剪（画面长的步骤只加速）")
                        .arg(missing.join(QStringLiteral(" / "))));
                job->nextAnalysis = n;
                break;
            }
        }
        job->nextAnalysis = k + 1;
        ++job->analysesRunning;
        runFfmpeg(job, withThreadLimit(staticDetectArgs(job->steps.at(k).videoPath), job->threadsPerRun, false), {},
            [this, jobId, k](bool ok, const QString& errorText) {
                Job* job = findJob(jobId);
                if (!job)
                    return;
                --job->analysesRunning;
                if (ok)
                    job->staticTailMs[k] = parseStaticTailStart(errorText, job->steps.at(k).takeMs);
                else
                    job->failedAnalyses.insert(k);
                runAnalyze(job);
            });
        if (findJob(jobId) != job) // the run could not start and ended the job
            return;
    }
    if (job->analysesRunning > 0)
        return;
    // Warnings in step order, whichever run ended first.
    QList<int> failed = job->failedAnalyses.values();
    std::sort(failed.begin(), failed.end());
    for (const int k : std::as_const(failed))
        job->warnings.append(QStringLiteral("%1：末尾静止检测失败，按不裁剪处理").arg(stepLabel(job->steps.at(k), k)));
    job->failedAnalyses.clear();
    prepareFiles(job);
}

void ComposeService::prepareFiles(Job* job)
{
    if (!setProgress(job, QStringLiteral("analyze"), 10))
        return;

    QStringList chapterTitles;
    job->plans.clear();
    for (int i = 0; i < job->steps.size(); ++i) {
        const ComposeStepInput& step = job->steps.at(i);
        StepSource source;
        source.takeMs = step.takeMs;
        source.leadMs = step.leadMs;
        source.staticTailMs = job->staticTailMs.value(i, -1);
        source.window = step.window;
        const StepPlan plan = planStep(source, step.voiceMs, job->policy);
        const QString label = stepLabel(step, i);
        if (!plan.warning.isEmpty())
            job->warnings.append(QStringLiteral("%1：%2").arg(label, plan.warning));
        const QString adjustment = describeAdjustment(plan);
        if (!adjustment.isEmpty())
            job->warnings.append(QStringLiteral("%1：%2").arg(label, adjustment));
        job->plans.append(plan);
        chapterTitles.append(step.title);
    }

    const qint64 headFrames = roundFrames(job->headMs);
    const qint64 tailFrames = job->tailMs < 0 ? headFrames : roundFrames(job->tailMs);
    job->timeline = buildTimeline(job->plans, headFrames, tailFrames, job->policy.gapFrames);

    job->cues.clear();
    for (int i = 0; i < job->steps.size(); ++i) {
        const ComposeStepInput& step = job->steps.at(i);
        job->cues += cuesForStep(
            step.narration, msOfFrames(job->timeline.stepSlots.at(i).contentStartFrame), step.voiceMs, i, step.words);
    }
    job->chapterItems = chaptersFor(job->timeline, chapterTitles);

    if (!writeNarrationTrack(job) || !writeSubtitleAndListFiles(job))
        return;
    job->doneFrames = 0;
    job->nextSegment = 0;
    runSegments(job);
}

bool ComposeService::writeNarrationTrack(Job* job)
{
    tts::WavInfo track;
    qint64 bytesPerFrame = 0;
    for (int i = 0; i < job->steps.size(); ++i) {
        const ComposeStepInput& step = job->steps.at(i);
        QFile file(step.voicePath);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(job, QStringLiteral("voice_missing"),
                QStringLiteral("读不了第 %1 步的配音 %2").arg(QString::number(i + 1), step.voicePath));
            return false;
        }
        if (file.size() > kMaxTrackBytes) {
            fail(job, QStringLiteral("voice_invalid"),
                QStringLiteral("第 %1 步的配音不是 PCM WAV：%2")
                    .arg(QString::number(i + 1), QStringLiteral("文件过大")));
            return false;
        }
        QString reason;
        const std::optional<tts::WavInfo> wav = tts::parseWav(file.readAll(), &reason);
        if (!wav) {
            fail(job, QStringLiteral("voice_invalid"),
                QStringLiteral("第 %1 步的配音不是 PCM WAV：%2").arg(QString::number(i + 1), reason));
            return false;
        }
        if (i == 0) {
            if (wav->sampleRate % kComposeFps != 0) {
                fail(job, QStringLiteral("voice_invalid"),
                    QStringLiteral("配音采样率 %1 不能按 30fps 帧边界对齐").arg(wav->sampleRate));
                return false;
            }
            track.sampleRate = wav->sampleRate;
            track.channels = wav->channels;
            track.bitsPerSample = wav->bitsPerSample;
            bytesPerFrame = qint64(wav->channels) * (wav->sampleRate / kComposeFps) * (wav->bitsPerSample / 8);
            const qint64 trackBytes = bytesPerFrame * job->timeline.totalFrames;
            if (trackBytes > kMaxTrackBytes) {
                fail(job, QStringLiteral("io_error"), QStringLiteral("写不了临时音轨"));
                return false;
            }
            // Silence: 8-bit PCM is unsigned with its zero level at 0x80; wider samples are signed.
            track.pcm = QByteArray(trackBytes, wav->bitsPerSample == 8 ? char(0x80) : char(0));
        } else if (wav->sampleRate != track.sampleRate || wav->channels != track.channels
            || wav->bitsPerSample != track.bitsPerSample) {
            fail(job, QStringLiteral("voice_invalid"),
                QStringLiteral("第 %1 步的配音格式与第 1 步不一致（%2Hz/%3ch/%4bit），请重新 step_tts")
                    .arg(i + 1)
                    .arg(wav->sampleRate)
                    .arg(wav->channels)
                    .arg(wav->bitsPerSample));
            return false;
        }
        const StepSlot& slot = job->timeline.stepSlots.at(i);
        const qint64 offset = bytesPerFrame * slot.contentStartFrame;
        if (offset < 0 || offset >= track.pcm.size())
            continue;
        const qint64 count = std::min(
            { qint64(wav->pcm.size()), bytesPerFrame * slot.contentFrames, qint64(track.pcm.size()) - offset });
        if (count > 0)
            std::memcpy(track.pcm.data() + offset, wav->pcm.constData(), size_t(count));
    }

    const QByteArray bytes = tts::buildWav(track);
    track.pcm.clear();
    if (!writeBytes(workPath(job->workDir, QStringLiteral("audio.wav")), bytes)) {
        fail(job, QStringLiteral("io_error"), QStringLiteral("写不了临时音轨"));
        return false;
    }
    return true;
}

bool ComposeService::writeSubtitleAndListFiles(Job* job)
{
    QString concat;
    for (int i = 0; i < job->steps.size(); ++i) {
        const qint64 shift = msOfFrames(job->timeline.stepSlots.at(i).startFrame);
        QList<Cue> own;
        for (const Cue& cue : job->cues) {
            if (cue.step != i)
                continue;
            Cue moved = cue;
            moved.startMs -= shift;
            moved.endMs -= shift;
            own.append(moved);
        }
        if (job->burnEffective && !own.isEmpty()
            && !writeText(workPath(job->workDir, segmentName(i, ".srt")), toSrt(own))) {
            fail(job, QStringLiteral("io_error"), QStringLiteral("写不了字幕临时文件"));
            return false;
        }
        concat += QStringLiteral("file '%1'\n").arg(segmentName(i, ".mp4"));
    }

    const qint64 durationMs = msOfFrames(job->timeline.totalFrames);
    const bool written = writeText(workPath(job->workDir, QStringLiteral("full.srt")), toSrt(job->cues))
        && writeText(workPath(job->workDir, QStringLiteral("segments.txt")), concat)
        && writeText(workPath(job->workDir, QStringLiteral("meta.txt")),
            toFfmetadata(job->title, job->chapters ? job->chapterItems : QList<ChapterItem>()))
        && writeBytes(workPath(job->workDir, QStringLiteral("chapters.json")),
            chaptersFileBytes(job->tutorialId, job->title, durationMs, job->chapterItems));
    if (!written) {
        fail(job, QStringLiteral("io_error"), QStringLiteral("写不了临时文件"));
        return false;
    }
    return true;
}

} // namespace orvanta::services::compose
