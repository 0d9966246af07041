// Export cost: ten 3 s keep segments of a 60 s 1080p30 source with sound, exported to MP4 by
// smart re-encode through CutExportService (chunks of segments run side by side, then the join),
// then the same cut as one ffmpeg command with a trim/atrim + concat filter graph and the same
// encoder settings. The two take turns over several rounds ("--rounds N", 5 by default) while two
// spinning processes keep two cores busy ("--no-load": a quiet machine). Prints wall and CPU
// seconds (of the ffmpeg children) of every round, the medians and frames of both, the same cut
// of a source with B-frames as a keyframe-lossless copy (its median and frames, never fewer than
// the kept ones), the same smart export and command on an imported Matroska file with B-frames
// (its pictures start after the container's start) with "mkv ratio: X", then "ratio: X" with X = the
// command's median wall time / ours on the MP4.

#include "common/BenchSupport.h"
#include "common/Rounds.h"
#include "cut/CutExportService.h"
#include "cut/ExportPlanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvanta::bench;
using namespace orvanta::services::cutexport;
using orvanta::services::cut::KeepSegment;

namespace
{

constexpr int kSeconds = 60;
constexpr int kSegments = 10;

bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), QStringList { "-hide_banner", "-nostdin", "-loglevel", "error", "-y" } + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A moving test pattern with a tone, keyframes every 2 s, as a screen recording would have.
bool makeSource(const QString& path, const QStringList& extra = {})
{
    const QString d = QString::number(kSeconds);
    return runFfmpeg(QStringList { "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + d, "-f", "lavfi", "-i",
                         "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", "-shortest" }
        + extra + QStringList { path });
}

QList<KeepSegment> keeps()
{
    QList<KeepSegment> list;
    for (int i = 0; i < kSegments; ++i)
        list.append({ i * 6000 + 500, i * 6000 + 3500 });
    return list;
}

// The same cut as one command: trim each span, join them with the concat filter, encode once.
QStringList oneCommand(const QString& source, int kbps, const QString& output)
{
    QString graph;
    QString inputs;
    const QList<KeepSegment> spans = keeps();
    for (int i = 0; i < spans.size(); ++i) {
        const QString s = ExportPlanner::formatSeconds(spans.at(i).startMs * 1000);
        const QString e = ExportPlanner::formatSeconds(spans.at(i).endMs * 1000);
        graph += QStringLiteral("[0:v]trim=start=%1:end=%2,setpts=PTS-STARTPTS[v%3];").arg(s, e).arg(i);
        graph += QStringLiteral("[0:a]atrim=start=%1:end=%2,asetpts=PTS-STARTPTS[a%3];").arg(s, e).arg(i);
        inputs += QStringLiteral("[v%1][a%1]").arg(i);
    }
    graph += inputs + QStringLiteral("concat=n=%1:v=1:a=1[v][a]").arg(spans.size());
    return QStringList { "-i", source, "-filter_complex", graph, "-map", "[v]", "-map", "[a]" }
    + ExportPlanner::videoEncodeArgs(QStringLiteral("libx264"), kbps)
        + QStringList { "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", output };
}

// The timings of one side over the rounds.
struct Side {
    QList<double> wall;
    QList<double> cpu;
    qint64 frames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = roundsArg(argc, argv, 5);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    if (!makeSource(source)) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }

    ExportRequest request;
    request.sourcePath = source;
    request.keepSegments = keeps();
    request.videoKbps = 6000;

    CutExportService service;
    QEventLoop loop;
    QString failure;
    QObject::connect(&service, &CutExportService::capabilitiesReady, &loop, &QEventLoop::quit);
    QObject::connect(&service, &CutExportService::finished, &loop, &QEventLoop::quit);
    QObject::connect(&service, &CutExportService::failed, &loop, [&](const QString& message) {
        failure = message;
        loop.quit();
    });
    // Probe first, as the export dialog does when it opens, so the timing holds only the export.
    service.probeCapabilitiesAsync();
    loop.exec();

    Side ours;
    Side theirs;
    const auto runExport = [&](Side& side, const QString& name) {
        request.outputPath = dir.filePath(name);
        QElapsedTimer timer;
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        timer.start();
        service.start(request);
        loop.exec();
        side.wall << timer.nsecsElapsed() / 1e9;
        side.cpu << cpuSeconds(RUSAGE_CHILDREN) - cpu;
        side.frames = failure.isEmpty() ? countFrames(request.outputPath) : 0;
        return failure.isEmpty();
    };
    const auto runOurs = [&](int round) { return runExport(ours, QStringLiteral("ours-%1.mp4").arg(round)); };
    const auto runCommand = [&](Side& theirs, const QString& input, int round) {
        const QString output = dir.filePath(QStringLiteral("command-%1.mp4").arg(round));
        QElapsedTimer timer;
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        timer.start();
        const bool ok = runFfmpeg(oneCommand(input, request.videoKbps, output));
        theirs.wall << timer.nsecsElapsed() / 1e9;
        theirs.cpu << cpuSeconds(RUSAGE_CHILDREN) - cpu;
        theirs.frames = ok ? countFrames(output) : 0;
        return ok;
    };
    const auto runTheirs = [&](int round) { return runCommand(theirs, source, round); };

    const BusyCores load(argc, argv, 2);
    std::printf("%d segments of 3 s from 60 s 1080p30, libx264 %d kbit/s; %d rounds, the sides taking turns; "
                "%d cores kept busy\n",
        kSegments, request.videoKbps, rounds, load.count());
    for (int round = 0; round < rounds; ++round) {
        const bool first = oursFirst(round);
        if (!(first ? runOurs(round) : runTheirs(round)) || !(first ? runTheirs(round) : runOurs(round))) {
            std::fprintf(stderr, "%s\n",
                failure.isEmpty() ? "the ffmpeg command failed"
                                  : qPrintable(QStringLiteral("export failed: ") + failure));
            return 1;
        }
        std::printf("round %d: CutExportService %.2f s wall, %.2f s CPU; ffmpeg command %.2f s wall, %.2f s CPU\n",
            round + 1, ours.wall.last(), ours.cpu.last(), theirs.wall.last(), theirs.cpu.last());
    }

    // The lossless copy of a source with B-frames: pieces end at keyframes, later than the keeps.
    const QString bframes = dir.filePath(QStringLiteral("bframes.mp4"));
    if (!makeSource(bframes, { "-bf", "3" })) {
        std::fprintf(stderr, "could not make the source with B-frames\n");
        return 1;
    }
    Side lossless;
    request.sourcePath = bframes;
    request.precision = CutPrecision::KeyframeLossless;
    for (int round = 0; round < rounds; ++round) {
        if (!runExport(lossless, QStringLiteral("lossless-%1.mp4").arg(round))) {
            std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("lossless export failed: ") + failure));
            return 1;
        }
    }

    // An imported Matroska file with B-frames and sound, smart re-encoded beside the same command.
    const QString mkv = dir.filePath(QStringLiteral("imported.mkv"));
    if (!makeSource(mkv, { "-bf", "3" })) {
        std::fprintf(stderr, "could not make the Matroska source\n");
        return 1;
    }
    Side oursMkv;
    Side theirsMkv;
    request.sourcePath = mkv;
    request.precision = CutPrecision::SmartReencode;
    for (int round = 0; round < rounds; ++round) {
        const bool first = oursFirst(round);
        const auto runOursMkv = [&] { return runExport(oursMkv, QStringLiteral("mkv-%1.mp4").arg(round)); };
        const auto runTheirsMkv = [&] { return runCommand(theirsMkv, mkv, round); };
        if (!(first ? runOursMkv() : runTheirsMkv()) || !(first ? runTheirsMkv() : runOursMkv())) {
            std::fprintf(stderr, "%s\n",
                failure.isEmpty() ? "the ffmpeg command failed on the Matroska source"
                                  : qPrintable(QStringLiteral("Matroska export failed: ") + failure));
            return 1;
        }
    }

    std::printf("CutExportService: median %.2f s wall, %.2f s CPU, %lld frames\n", median(ours.wall), median(ours.cpu),
        ours.frames);
    std::printf("ffmpeg trim/concat command: median %.2f s wall, %.2f s CPU, %lld frames\n", median(theirs.wall),
        median(theirs.cpu), theirs.frames);
    std::printf("CutExportService keyframe-lossless (B-frames, copied): median %.2f s wall, %.2f s CPU, %lld frames "
                "(%d kept)\n",
        median(lossless.wall), median(lossless.cpu), lossless.frames, kSegments * 90);
    std::printf("Matroska source: CutExportService median %.2f s wall, %lld frames; command median %.2f s wall, "
                "%lld frames\n",
        median(oursMkv.wall), oursMkv.frames, median(theirsMkv.wall), theirsMkv.frames);
    std::printf("mkv ratio: %.2f\n", median(oursMkv.wall) > 0 ? median(theirsMkv.wall) / median(oursMkv.wall) : 0.0);
    const double oursWall = median(ours.wall);
    const double oursCpu = median(ours.cpu);
    std::printf("CPU seconds: ours %.2f, command %.2f (command / ours %.2f)\n", oursCpu, median(theirs.cpu),
        oursCpu > 0 ? median(theirs.cpu) / oursCpu : 0.0);
    std::printf("ratio: %.2f\n", oursWall > 0 ? median(theirs.wall) / oursWall : 0.0);
    return 0;
}
