// The first stages of a compose job: the ffmpeg probe, the still-tail analysis and the work
// files (narration track, subtitle files, concat list, metadata and chapters).

#include "compose/ComposeJob.h"
#include "compose/FfmpegArgs.h"
#include "compose/NarrationTrack.h"
#include "compose/StepPlanner.h"
#include "compose/Subtitles.h"
#include "cut/FfmpegToolchain.h"
#include "fs/PoolJob.h"

#include <algorithm>
#include <memory>

namespace orvanta::services::compose
{

namespace
{

using cutexport::FfmpegToolchain;

// runProbe ends the job with ffmpeg_unsupported when one of these is absent, before any take is
// read. The filters of burnt-in subtitles and of the still-tail analysis are not listed here
// because the job can go on without them, with a warning.
const QStringList kRequiredFilters { QStringLiteral("tpad"), QStringLiteral("pad"), QStringLiteral("scale"),
    QStringLiteral("fps"), QStringLiteral("trim"), QStringLiteral("setpts") };

QString workPath(const QString& workDir, const QString& name)
{
    return workDir + u'/' + name;
}

// What the segment and mux runs read from the work folder, taken from the job.
struct WorkFiles {
    QString workDir;
    QStringList voicePaths;
    Timeline timeline;
    // Timed on the whole video's timeline; writeWorkFilesOf shifts a copy for each step's own
    // subtitle file.
    QList<Cue> cues;
    // Filled from the job's burnEffective, so it is false as well when ffmpeg has no subtitles
    // filter.
    bool burnSubtitles = false;
    QString tutorialId;
    QString title;
    // Governs the chapters in meta.txt alone; chapters.json is written either way.
    bool chapters = false;
    QList<ChapterItem> chapterItems;
};

// Carries an error from the pool back to writeWorkFiles, which passes a non-empty reason on to
// fail().
struct WorkFilesFailure {
    QString reason; // empty: all written
    QString message;
};

// Reads the voices, builds the narration track and writes it, each step's subtitles (when they
// are burnt in), the whole subtitles, the concat list, the metadata and the chapters. Runs on
// the pool: a voice path may hold a slow disk's file, or a FIFO put there, the track runs to
// hundreds of megabytes, and every write waits for the disk to hold it.
WorkFilesFailure writeWorkFilesOf(const WorkFiles& files)
{
    NarrationTrack track = buildNarrationTrack(files.voicePaths, files.timeline);
    if (!track.reason.isEmpty())
        return { track.reason, track.message };
    if (!writeBytes(workPath(files.workDir, QStringLiteral("audio.wav")), track.wav))
        return { QStringLiteral("io_error"), QStringLiteral("写不了临时音轨") };
    // The track is on disk by now, so its bytes need not stay in memory while the text files are
    // written.
    track.wav.clear();

    QString concat;
    for (int i = 0; i < files.voicePaths.size(); ++i) {
        // A segment is a clip of its own that starts at 0, so its cues are counted from the start
        // of the step's slot. For a slot starting at frame 90 (3000 ms), a cue at 4200 to 5000 ms
        // becomes 1200 to 2000 ms. The slot start is used rather than the content start because
        // segmentArgs draws subtitles after the head has been padded in.
        const qint64 shift = msOfFrames(files.timeline.stepSlots.at(i).startFrame);
        QList<Cue> own;
        for (const Cue& cue : files.cues) {
            if (cue.step != i)
                continue;
            Cue moved = cue;
            moved.startMs -= shift;
            moved.endMs -= shift;
            own.append(moved);
        }
        if (files.burnSubtitles && !own.isEmpty()
            && !writeText(workPath(files.workDir, segmentName(i, ".srt")), toSrt(own)))
            return { QStringLiteral("io_error"), QStringLiteral("写不了字幕临时文件") };
        // The concat demuxer looks up relative names beside the list file, so the bare name is
        // enough. The list follows step order, which becomes the order of the video.
        concat += QStringLiteral("file '%1'\n").arg(segmentName(i, ".mp4"));
    }

    const qint64 durationMs = msOfFrames(files.timeline.totalFrames);
    // The chain stops at the first write that fails. full.srt takes the unshifted cues, since it
    // accompanies the whole video.
    const bool written = writeText(workPath(files.workDir, QStringLiteral("full.srt")), toSrt(files.cues))
        && writeText(workPath(files.workDir, QStringLiteral("segments.txt")), concat)
        && writeText(workPath(files.workDir, QStringLiteral("meta.txt")),
            toFfmetadata(files.title, files.chapters ? files.chapterItems : QList<ChapterItem>()))
        && writeBytes(workPath(files.workDir, QStringLiteral("chapters.json")),
            chaptersFileBytes(files.tutorialId, files.title, durationMs, files.chapterItems));
    if (!written)
        return { QStringLiteral("io_error"), QStringLiteral("写不了临时文件") };
    return {};
}

} // namespace

// Runs ffmpeg twice, for its encoders and then, from the first run's completion, for its filters,
// and settles what the job can use. A missing H.264 or AAC encoder or required filter ends the
// job; a missing subtitles filter just turns burning off.
void ComposeService::runProbe(Job* job)
{
    if (!setProgress(job, QStringLiteral("prepare"), 0))
        return;
    // The callbacks keep the id and look the job up again, because the job may have ended and its
    // record gone by the time a run completes.
    const QString jobId = job->jobId;
    // Shared by the two callbacks: one appends chunks as they arrive, the other parses the whole
    // text at the end, since a chunk may stop in the middle of a line.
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
                    // Keeps the order of encoderChain(): an ffmpeg with libx264 and h264_mf gives
                    // h264_mf, then libx264.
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
                    // What was asked for stays in burnSubtitles; later stages go by burnEffective.
                    job->burnEffective = job->burnSubtitles;
                    if (job->burnSubtitles && !job->filters.contains(QStringLiteral("subtitles"))) {
                        job->burnEffective = false;
                        job->warnings.append(
                            QStringLiteral("本机 ffmpeg 没有 libass（subtitles 滤镜），这次没有烧录字幕，只输出 .srt"));
                    }
                    if (!setProgress(job, QStringLiteral("prepare"), 2))
                        return;
                    // One entry per step, so analyses can store their results by index in whatever
                    // order they end. A step that is not analysed, or whose analysis fails, keeps
                    // -1 (unknown).
                    job->staticTailMs = QList<qint64>(job->steps.size(), -1);
                    job->nextAnalysis = 0;
                    runAnalyze(job);
                });
        });
}

// Entered from runProbe and again from each analysis's completion, which fills the place that
// became free. nextAnalysis carries the scan on from call to call, and the call that finds nothing
// left to start and no run going moves on to prepareFiles. With trimStaticTail off, that is the
// first call.
void ComposeService::runAnalyze(Job* job)
{
    const int n = int(job->steps.size());
    const QString jobId = job->jobId;
    while (job->policy.trimStaticTail && job->analysesRunning < job->parallelRuns) {
        // The next step whose take, less its lead, outlasts its narration.
        int k = job->nextAnalysis;
        // Steps planned by time window are passed over too. A 9000 ms take with a 1000 ms lead has
        // 8000 ms to show: it is skipped for an 8000 ms narration and analysed for one of 7500 ms.
        while (k < n
            && (job->steps.at(k).window
                || job->steps.at(k).takeMs - job->steps.at(k).leadMs <= job->steps.at(k).voiceMs))
            ++k;
        job->nextAnalysis = k;
        if (k >= n)
            break;
        // Maps the step index to 2 to 9 percent, between the 2 of the probe and the 10 of
        // prepareFiles: step index 3 of 5 gives 24 / 5 + 2 = 6.
        if (!setProgress(job, QStringLiteral("analyze"), k * 8 / std::max(n, 1) + 2))
            return;
        // Checked once, and not before a take needs analysing, so a job without such a take gets
        // no warning about it.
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
                // Ends the scan for good. No analysis has started at this point, so the code below
                // the loop goes straight on to prepareFiles with every tail unknown.
                job->nextAnalysis = n;
                break;
            }
        }
        // Moved on before the run starts, so neither the next turn of the loop nor a completion
        // picks this step again.
        job->nextAnalysis = k + 1;
        ++job->analysesRunning;
        // No output callback is given: showinfo logs to the error stream, which reaches the
        // completion as errorText.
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
    // The completion of a run still going calls this method again.
    if (job->analysesRunning > 0)
        return;
    // Warnings in step order, whichever run ended first.
    QList<int> failed = job->failedAnalyses.values();
    // The values come out of a set in no particular order.
    std::sort(failed.begin(), failed.end());
    for (const int k : std::as_const(failed))
        job->warnings.append(QStringLiteral("%1：末尾静止检测失败，按不裁剪处理").arg(stepLabel(job->steps.at(k), k)));
    job->failedAnalyses.clear();
    prepareFiles(job);
}

// Works in a chain where each result needs the one before: plans from takes and tails, the
// timeline from the plans, cues and chapters from the timeline. writeWorkFiles then takes copies
// of them.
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
    // A negative tail takes the head's length: with a 1500 ms head both are 45 frames. A tail of 0
    // is kept as no tail.
    const qint64 tailFrames = job->tailMs < 0 ? headFrames : roundFrames(job->tailMs);
    job->timeline = buildTimeline(job->plans, headFrames, tailFrames, job->policy.gapFrames);

    job->cues.clear();
    for (int i = 0; i < job->steps.size(); ++i) {
        const ComposeStepInput& step = job->steps.at(i);
        // Counted from the content start, not the slot start, so the first step's cues wait for
        // the head to pass.
        job->cues += cuesForStep(
            step.narration, msOfFrames(job->timeline.stepSlots.at(i).contentStartFrame), step.voiceMs, i, step.words);
    }
    job->chapterItems = chaptersFor(job->timeline, chapterTitles);

    writeWorkFiles(job);
}

// Copies what the pool needs into a WorkFiles value, so that thread touches no Job while the GUI
// thread may be ending it. The function returned from the pool work looks the job up again before
// it reports a failure or starts the segments.
void ComposeService::writeWorkFiles(Job* job)
{
    WorkFiles files;
    files.workDir = job->workDir;
    for (const ComposeStepInput& step : std::as_const(job->steps))
        files.voicePaths.append(step.voicePath);
    files.timeline = job->timeline;
    files.cues = job->cues;
    files.burnSubtitles = job->burnEffective;
    files.tutorialId = job->tutorialId;
    files.title = job->title;
    files.chapters = job->chapters;
    files.chapterItems = job->chapterItems;
    const QString jobId = job->jobId;
    // The order key belongs to the work folder, so a removal queued by a cancel waits until these
    // writes are done.
    fs::runOnPoolInOrder(this, workFolderOrder(job->workDir), [this, jobId, files]() -> fs::PoolAnswer {
        const WorkFilesFailure failure = writeWorkFilesOf(files);
        return [this, jobId, failure] {
            Job* job = findJob(jobId);
            if (!job) // cancelled meanwhile
                return;
            if (!failure.reason.isEmpty()) {
                fail(job, failure.reason, failure.message);
                return;
            }
            job->doneFrames = 0;
            job->nextSegment = 0;
            runSegments(job);
        };
    });
}

} // namespace orvanta::services::compose
