// Recording cost: a 10 s 1080p30 (--fps N for another rate) full-screen recording of changing content through
// RecordingFacade, then `ffmpeg -f x11grab ... -c:v libx264 -preset veryfast -b:v 8M` for the
// same 10 s on the same private Xvfb. Both are measured in steady state: CPU time of the
// recording process (the kernel's process CPU clock) from its 60th captured frame to the
// finished file (ours: `stopped`; ffmpeg: its exit), per second of video recorded after that
// frame (ours: the wall time to the stop; ffmpeg: frames written / rate). Prints
// frames written, padded and dropped, peak memory, and "ratio: X" with X = ffmpeg's CPU per
// recorded second / ours. With --gui-stalls the GUI thread of our side is kept busy for 1 s every
// 2 s while it records (a long tool handler, an analysis, a page being drawn): no frame may be
// lost to it. The changing window runs in a child process so that neither side pays for it.

#include "common/BenchSupport.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/capture/PlatformFactories.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

using namespace orvanta::bench;
using namespace orvanta::services;
using namespace orvanta::platform;

namespace
{

constexpr int kSeconds = 10;
constexpr int kWarmupFrames = 60;

// Grabs the capturer skipped because every buffer was still held downstream, from our log:
// in all and within the first second (while the encoder opens and takes its first frames).
struct Skips {
    qint64 all = -1;
    qint64 firstSecond = -1;
};
Skips captureSkips(const QString& logPath)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Skips skips { 0, 0 };
    const QString log = QString::fromUtf8(f.readAll());
    const QRegularExpression line(QStringLiteral("跳过 (\\d+) 帧（首秒内 (\\d+) 帧）"));
    for (const QRegularExpressionMatch& m : line.globalMatch(log)) {
        skips.all += m.captured(1).toLongLong();
        skips.firstSecond += m.captured(2).toLongLong();
    }
    return skips;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--changer") == 0)
        return runChanger();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool guiStalls = args.contains(QStringLiteral("--gui-stalls"));
    const int fpsAt = int(args.indexOf(QStringLiteral("--fps")));
    const int fps = fpsAt > 0 && fpsAt + 1 < args.size() ? qBound(1, args.at(fpsAt + 1).toInt(), 120) : 30;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("app.log"));
    orvanta::Singleton<orvanta::Logger>::instance().setLogFile(logPath);
    ChangingDisplay xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(error));
        return 1;
    }

    // Ours, through the facade; the screen capturer is watched (on its capture thread) to count
    // what it delivered.
    RecordingFacade::Components parts;
    parts.screen = createScreenCapture();
    parts.encoder = std::make_unique<encode::FfmpegEncoder>();
    IScreenCapture* screen = parts.screen.get();
    std::atomic<qint64> captured { 0 };
    std::atomic<double> cpuAtWarmup { -1 };
    QElapsedTimer wall;
    std::atomic<qint64> wallAtWarmup { 0 };
    QObject::connect(screen, &IScreenCapture::frameReady, [&](const CapturedFrame&) {
        if (++captured == kWarmupFrames) {
            cpuAtWarmup = procCpuSeconds(0);
            wallAtWarmup = wall.elapsed();
        }
    });
    RecordingFacade facade(std::move(parts));
    RecordingRequest request;
    request.fps = fps;
    request.audioSource = RecordingSpec::AudioSource::None;
    request.outputPath = dir.filePath(QStringLiteral("orvanta.mp4"));
    qint64 encoded = 0;
    qint64 capturedAtStop = 0;
    double recordedSeconds = 0;
    double ourCpu = 0;
    double ourSteadySeconds = 0;
    int stalls = 0;
    QTimer stall;
    QObject::connect(&stall, &QTimer::timeout, [&] {
        ++stalls;
        QThread::msleep(1000); // the GUI thread is busy
    });
    QObject::connect(&facade, &RecordingFacade::started, [&] {
        if (guiStalls)
            stall.start(2000);
        QTimer::singleShot(kSeconds * 1000, &app, [&] {
            stall.stop();
            ourSteadySeconds = (wall.elapsed() - wallAtWarmup.load()) / 1000.0;
            // Frames the capturer delivers after the stop was asked for are not part of the
            // recording; every frame delivered before it must be in the file.
            capturedAtStop = captured.load();
            facade.stop();
        });
    });
    QObject::connect(&facade, &RecordingFacade::stopped, [&](const QString&, qint64 durationMs) {
        // Up to the finished file, as ffmpeg is measured up to its exit.
        ourCpu = procCpuSeconds(0) - cpuAtWarmup.load();
        encoded = facade.service()->framesEncoded();
        recordedSeconds = durationMs / 1000.0;
        app.quit();
    });
    wall.start();
    const FacadeVerdict verdict = facade.start(request);
    if (verdict.code != 0) {
        std::fprintf(stderr, "start refused: %s\n", qPrintable(verdict.message));
        return 1;
    }
    app.exec();
    facade.shutdown();
    const double ourPeak = peakMemoryMb(0);
    const qint64 written = countFrames(request.outputPath);
    const Skips skips = captureSkips(logPath);
    const qint64 skipped = skips.all;

    // ffmpeg for the same 10 s, steady state from its 60th frame.
    const QString ffPath = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-stats_period"), QStringLiteral("0.05"),
            QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-framerate"), QString::number(fps),
            QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"), xvfb.display(),
            QStringLiteral("-t"), QString::number(kSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("8M"),
            ffPath });
    ffmpeg.waitForStarted();
    const qint64 pid = ffmpeg.processId();
    QString log;
    double ffCpuAtWarmup = -1;
    qint64 ffFramesAtWarmup = 0;
    double ffPeak = 0;
    while (ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.waitForReadyRead(20);
        log += QString::fromUtf8(ffmpeg.readAllStandardError());
        const qint64 ffFrames = lastLoggedNumber(log.right(4000), QStringLiteral("frame"));
        if (ffCpuAtWarmup < 0 && ffFrames >= kWarmupFrames) {
            ffCpuAtWarmup = procCpuSeconds(pid);
            ffFramesAtWarmup = ffFrames;
        }
        ffPeak = std::max(ffPeak, peakMemoryMb(pid));
    }
    ffmpeg.waitForFinished(kSeconds * 1000 + 120000);
    log += QString::fromUtf8(ffmpeg.readAllStandardError());
    const double ffCpu = cpuSeconds(RUSAGE_CHILDREN) - child0 - std::max(0.0, ffCpuAtWarmup);
    // Seconds of video written after the warm-up: its encoder finishes the last frames after the
    // capture ended, so the wall time to its exit is longer than what it recorded.
    const double ffSteadySeconds = double(lastLoggedNumber(log, QStringLiteral("frame")) - ffFramesAtWarmup) / fps;
    const qint64 ffWritten = countFrames(ffPath);
    xvfb.stopChanger();

    const qint64 padded = std::max<qint64>(0, written - encoded);
    const qint64 dropped = std::max<qint64>(0, capturedAtStop - encoded) + std::max<qint64>(0, skipped);
    const double ourPerSecond = ourSteadySeconds > 0 ? ourCpu / ourSteadySeconds : 0;
    const double ffPerSecond = ffSteadySeconds > 0 ? ffCpu / ffSteadySeconds : 0;
    std::printf("1920x1080 at %d fps, %d s, changing window, video only%s; steady state from frame %d\n", fps, kSeconds,
        guiStalls ? ", GUI thread busy 1 s of every 2 s" : "", kWarmupFrames);
    if (guiStalls)
        std::printf("GUI stalls: %d of 1 s\n", stalls);
    std::printf("orvanta  : %lld frames written (%lld captured, %lld encoded), %lld padded, drops: %lld "
                "(%lld skipped at capture, %lld of them in the first second), %.2f s recorded, %.3f CPU s per "
                "recorded s, peak memory %.0f MB\n",
        static_cast<long long>(written), static_cast<long long>(capturedAtStop), static_cast<long long>(encoded),
        static_cast<long long>(padded), static_cast<long long>(dropped), static_cast<long long>(skipped),
        static_cast<long long>(skips.firstSecond), recordedSeconds, ourPerSecond, ourPeak);
    std::printf("ffmpeg   : %lld frames written, %lld duplicated (padded), %lld dropped, %d s recorded, "
                "%.3f CPU s per recorded s, peak memory %.0f MB\n",
        static_cast<long long>(ffWritten), static_cast<long long>(lastLoggedNumber(log, QStringLiteral("dup"))),
        static_cast<long long>(lastLoggedNumber(log, QStringLiteral("drop"))), kSeconds, ffPerSecond, ffPeak);
    std::printf("ratio: %.2f\n", ourPerSecond > 0 ? ffPerSecond / ourPerSecond : 0.0);
    return 0;
}
