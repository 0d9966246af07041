// Compose cost: a 20-step tutorial (takes 1440×900 at 30 fps, 6 s each, still after 3 s;
// narrations of 5 s) with burned-in subtitles and chapters, composed by ComposeService (probe,
// still-tail analysis, one segment run per step, mux), against one ffmpeg command that builds
// the same 1920×1080 video from the same takes and narration track in one filter graph (per take
// trim, setpts, fps, scale, pad, tpad; concat; subtitles; the same encoder settings). The two
// take turns over several rounds ("--rounds N", 3 by default) while two spinning processes keep
// two cores busy ("--no-load": a quiet machine). Prints the wall and CPU times of
// every round, the medians and frame counts of both, then "ratio: X" with X = the command's
// median wall time / ours.

#include "compose/ComposeService.h"
#include "compose/FfmpegArgs.h"
#include "compose/StepPlanner.h"
#include "compose/Subtitles.h"
#include "speech/TtsWav.h"

#include "common/Rounds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace orvanta::services;
using namespace orvanta::services::compose;

namespace
{

// Every step uses the same take and voice file, so this count sets the number of segments and also
// the number of video inputs of the single command.
constexpr int kSteps = 20;
// Samples per second of the narration. It should divide evenly by the frame rate, because
// narrationTrack() places sound by whole frames.
constexpr int kRate = 24000;

// CPU seconds (user + system) of the finished child processes so far.
double childCpuSeconds()
{
    rusage u {};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a difference
    // taken around a run holds that run's processes and leaves out the spinners, which are still
    // alive.
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Blocks until the program ends. Without `out` the child's output goes to our own terminal; with
// it, standard output is collected and standard error is not shown.
bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    // No time limit. A program that cannot start makes waitForFinished() false, and the exit code
    // is read only after a normal exit because it means nothing after a crash.
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = p.readAllStandardOutput();
    return ok;
}

bool makeTake(const QString& path)
{
    // Three seconds of moving pattern, then tpad repeats the last frame for three more: 6 s or 180
    // frames, which must agree with takeMs in main().
    return run("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1440x900:rate=30:duration=3,tpad=stop_mode=clone:stop_duration=3", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", path });
}

QByteArray narrationPcm(qint64 ms)
{
    // Multiplying before dividing keeps parts of a second: 24000 * 5000 / 1000 = 120000 samples,
    // or 240000 bytes.
    const qint64 samples = kRate * ms / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    // A 330 Hz tone as signed 16-bit little-endian samples. The loop fills the whole buffer, which
    // was allocated uninitialized.
    for (qint64 i = 0; i < samples; ++i)
        qToLittleEndian(qint16(std::lround(9000 * std::sin(2 * M_PI * 330 * double(i) / kRate))), pcm.data() + i * 2);
    return pcm;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

int countFrames(const QString& path)
{
    QByteArray out;
    run("ffprobe",
        { "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
            "csv=p=0", path },
        &out);
    // Empty or non-numeric output, as after a failed ffprobe run, gives 0.
    return out.trimmed().toInt();
}

// The narration track of the whole video, laid out as the composed one: each narration at its
// step's content start, silence elsewhere.
QByteArray narrationTrack(const ComposeResult& r, const QByteArray& pcm)
{
    // Dividing first gives whole samples per frame, so offsets never split a 16-bit sample. At 30
    // fps: 24000 / 30 = 800 samples, 1600 bytes.
    const qint64 bytesPerFrame = kRate / kComposeFps * 2;
    // Zero bytes are silence in signed PCM, so the gaps between narrations need no further work.
    QByteArray track(bytesPerFrame * r.timeline.totalFrames, '\0');
    for (const StepSlot& slot : r.timeline.stepSlots) {
        // Cuts the narration at the end of the step's content so that it cannot run into the next
        // slot. At 1600 bytes per frame, 240000 bytes fill 150 frames.
        const qint64 n = std::min<qint64>(pcm.size(), bytesPerFrame * slot.contentFrames);
        std::memcpy(track.data() + bytesPerFrame * slot.contentStartFrame, pcm.constData(), size_t(n));
    }
    return tts::buildWav({ kRate, 1, 16, track });
}

// Takes plans and slot lengths from a finished compose run, so both sides show the same frames.
// The graph names full.srt without a folder, so the command has to run inside `dir`.
QStringList oneCommand(const QString& take, const ComposeResult& r, const QString& dir)
{
    QStringList args { "-hide_banner", "-loglevel", "error", "-nostdin", "-y" };
    for (int i = 0; i < kSteps; ++i)
        args << "-i" << take;
    // Follows the takes, which are inputs 0 to 19, and so becomes input 20, mapped below as
    // "20:a".
    args << "-i" << dir + "/track.wav";
    QString graph;
    QString labels;
    for (int i = 0; i < kSteps; ++i) {
        SegmentArgs s;
        s.plan = r.plans.at(i);
        // Only the first segment carries the frames that precede the steps.
        s.headFrames = i == 0 ? r.timeline.headFrames : 0;
        s.slotFrames = r.timeline.stepSlots.at(i).slotFrames;
        s.encoder = QStringLiteral("libx264");
        // The same per-take chain as a segment run, without the subtitles.
        QString chain = segmentArgs(s).at(9);
        // The chain is picked from segmentArgs() by position and reads [0:v] and writes [v]; a
        // change there must be matched here. For i = 3 the labels become [3:v] and [v3], and the
        // semicolon separates it from the next chain.
        chain.replace(QStringLiteral("[0:v]"), QStringLiteral("[%1:v]").arg(i));
        chain.replace(QStringLiteral("[v]"), QStringLiteral("[v%1];").arg(i));
        graph += chain;
        labels += QStringLiteral("[v%1]").arg(i);
    }
    // concat joins the takes in label order, [v0] to [v19]. Subtitles come after it because the
    // cue times count from the start of the whole video.
    graph += labels
        + QStringLiteral("concat=n=%1:v=1:a=0,subtitles=filename=full.srt:charenc=UTF-8:force_style='%2'[v]")
              .arg(kSteps)
              .arg(subtitleForceStyle());
    args << "-filter_complex" << graph << "-map"
         << "[v]"
         << "-map" << QStringLiteral("%1:a").arg(kSteps) << "-r"
         << "30";
    args += videoEncodeArgs(QStringLiteral("libx264"));
    args << "-c:a"
         << "aac"
         << "-b:a"
         << "192000"
         << "-ar"
         << "48000"
         << "-ac"
         << "2"
         << "-movflags"
         << "+faststart" << dir + "/one.mp4";
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = orvanta::bench::roundsArg(argc, argv, 3);
    QTemporaryDir dir;
    const QString take = dir.filePath("take.mp4");
    const QString voice = dir.filePath("voice.wav");
    const QByteArray pcm = narrationPcm(5000);
    // The fixtures are made once, before any timing, and shared by all rounds.
    if (!makeTake(take) || !writeFile(voice, tts::buildWav({ kRate, 1, 16, pcm }))) {
        std::fprintf(stderr, "could not make the fixtures\n");
        return 1;
    }
    ComposeRequest request;
    request.tutorialId = QStringLiteral("bench");
    request.title = QStringLiteral("基准");
    request.buildDir = dir.filePath("build");
    for (int i = 0; i < kSteps; ++i) {
        ComposeStepInput step;
        step.id = QStringLiteral("s%1").arg(i + 1);
        step.title = QStringLiteral("第 %1 节").arg(i + 1);
        step.narration = QStringLiteral("打开设置页面，找到网络选项，然后点击保存按钮。");
        step.videoPath = take;
        step.voicePath = voice;
        // These lengths describe the fixtures made above and must change along with makeTake() and
        // narrationPcm().
        step.takeMs = 6000;
        step.voiceMs = 5000;
        request.steps.append(step);
    }

    ComposeService service;
    QEventLoop loop;
    ComposeResult result;
    QString failure;
    // Either closing signal ends the wait in runOurs(). Only this one sets `result`, so an empty
    // path afterwards means failure.
    QObject::connect(
        &service, &ComposeService::finished, &loop, [&](const QString&, const QString&, const ComposeResult& r) {
            result = r;
            loop.quit();
        });
    QObject::connect(&service, &ComposeService::failed, &loop,
        [&](const QString&, const QString&, const QString&, const QString& message) {
            failure = message;
            loop.quit();
        });
    // Wall seconds at which each stage of our latest round began, for the breakdown.
    QList<QPair<QString, double>> stages;
    QElapsedTimer ours;
    QObject::connect(
        &service, &ComposeService::progress, &loop, [&](const QString&, const QString&, const QString& stage, int) {
            // Progress may be reported repeatedly within a stage; only a change of name adds an
            // entry, so the stored time is the stage's start.
            if (stages.isEmpty() || stages.last().first != stage)
                stages.append({ stage, ours.elapsed() / 1000.0 });
        });

    QList<double> oursWall, oursCpu, theirWall, theirCpu;
    const auto runOurs = [&] {
        stages.clear();
        // Cleared so that a failed round cannot pass for the previous round's success.
        result = {};
        const double cpuBefore = childCpuSeconds();
        // Started before the service, since the progress handler reads this timer.
        ours.start();
        const QString jobId = service.start(request, &failure);
        // An empty id means no job was started, so no closing signal would end the loop. The empty
        // result then takes the failure path below.
        if (!jobId.isEmpty())
            loop.exec();
        // Both figures are taken before the command's inputs are written, which therefore costs
        // our side nothing.
        oursWall << ours.elapsed() / 1000.0;
        oursCpu << childCpuSeconds() - cpuBefore;
        if (result.path.isEmpty()) {
            std::fprintf(stderr, "compose failed: %s\n", qPrintable(failure));
            return false;
        }
        // The command builds the same video from the same narration track and cues.
        if (!writeFile(dir.filePath("track.wav"), narrationTrack(result, pcm))
            || !writeFile(dir.filePath("full.srt"), toSrt(result.cues).toUtf8())) {
            std::fprintf(stderr, "could not write the command's inputs\n");
            return false;
        }
        return true;
    };
    // Needs `result`, track.wav and full.srt from an earlier successful runOurs().
    const auto runTheirs = [&] {
        QProcess command;
        // Lets the subtitles filter find full.srt by its bare name, with no path to escape in the
        // filter syntax.
        command.setWorkingDirectory(dir.path());
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        const double cpuBefore = childCpuSeconds();
        QElapsedTimer theirs;
        theirs.start();
        command.start("ffmpeg", oneCommand(take, result, dir.path()));
        const bool ok = command.waitForFinished(-1) && command.exitCode() == 0;
        theirWall << theirs.elapsed() / 1000.0;
        theirCpu << childCpuSeconds() - cpuBefore;
        if (!ok)
            std::fprintf(stderr, "the one-command ffmpeg run failed\n");
        return ok;
    };

    // Must outlive the rounds: the spinners run until this object is destroyed at the end of
    // main().
    const orvanta::bench::BusyCores load(argc, argv, 2);
    std::printf("steps: %d; %d rounds, the sides taking turns (ours first in round 1: it lays out the command's "
                "inputs); %d cores kept busy\n",
        kSteps, rounds, load.count());
    for (int round = 0; round < rounds; ++round) {
        // Counting from 0, even rounds start with ours and odd ones with the command, which then
        // uses the result of the round before.
        const bool first = round == 0 || orvanta::bench::oursFirst(round);
        // The second side runs only if the first succeeded, and any failure ends the program
        // without a ratio.
        if (!(first ? runOurs() : runTheirs()) || !(first ? runTheirs() : runOurs()))
            return 1;
        std::printf("round %d: compose service %.2f s wall, %.1f s CPU; one ffmpeg command %.2f s wall, %.1f s CPU\n",
            round + 1, oursWall.last(), oursCpu.last(), theirWall.last(), theirCpu.last());
    }

    using orvanta::bench::median;
    std::printf("output %lld frames (%.3f s)\n", static_cast<long long>(result.timeline.totalFrames),
        result.durationMs / 1000.0);
    // Frames are counted by decoding the last round's file, after all timing is done.
    std::printf("compose service: median %.2f s wall, %.1f s CPU of its ffmpeg runs, %d frames\n", median(oursWall),
        median(oursCpu), countFrames(result.path));
    std::printf("  stages of the last round:\n");
    for (int i = 0; i < stages.size(); ++i) {
        // A stage lasts until the next one begins, the last until the end of the round. Starts at
        // 0.5 and 2.0 s in a 9.0 s round give 1.5 and 7.0 s.
        const double end = i + 1 < stages.size() ? stages.at(i + 1).second : oursWall.last();
        std::printf("  %-8s %6.2f s\n", qPrintable(stages.at(i).first), end - stages.at(i).second);
    }
    std::printf("one ffmpeg command: median %.2f s wall, %.1f s CPU, %d frames\n", median(theirWall), median(theirCpu),
        countFrames(dir.filePath("one.mp4")));
    std::printf("CPU seconds: ours %.1f, command %.1f (command / ours %.2f)\n", median(oursCpu), median(theirCpu),
        median(theirCpu) / median(oursCpu));
    // Above 1 our side is faster: medians of 30 s for the command and 20 s for ours print 1.50.
    std::printf("ratio: %.2f\n", median(theirWall) / median(oursWall));
    return 0;
}
