// Recording cost: a 10 s 1080p30 full-screen recording of changing content through
// RecordingFacade, then `ffmpeg -f x11grab ... -c:v libx264 -preset veryfast -b:v 8M` for the
// same 10 s on the same private Xvfb. Prints frames written, frames padded or dropped and CPU
// seconds per recorded second for both, then "ratio: X" with X = ffmpeg's CPU per recorded
// second / ours. The changing window runs in a child process so that neither side pays for it.

#include "common/BenchSupport.h"
#include "platform/PlatformFactories.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace orvanta::bench;
using namespace orvanta::services;
using namespace orvanta::platform;

namespace {

constexpr int kSeconds = 10;
constexpr int kFps = 30;

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--changer") == 0)
        return runChanger();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ChangingDisplay xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(error));
        return 1;
    }

    // Ours, through the facade; the screen capturer is watched to count what it delivered.
    RecordingFacade::Components parts;
    parts.screen = createScreenCapture();
    parts.encoder = std::make_unique<encode::FfmpegEncoder>();
    IScreenCapture* screen = parts.screen.get();
    qint64 captured = 0;
    QObject::connect(screen, &IScreenCapture::frameReady, [&] { ++captured; });
    RecordingFacade facade(std::move(parts));
    RecordingRequest request;
    request.fps = kFps;
    request.audioSource = RecordingSpec::AudioSource::None;
    request.outputPath = dir.filePath(QStringLiteral("orvanta.mp4"));
    qint64 encoded = 0;
    double recordedSeconds = 0;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    QObject::connect(&facade, &RecordingFacade::started, [&] {
        QTimer::singleShot(kSeconds * 1000, &app, [&] {
            encoded = facade.status().framesEncoded;
            facade.stop();
        });
    });
    QObject::connect(&facade, &RecordingFacade::stopped, [&](const QString&, qint64 durationMs) {
        recordedSeconds = durationMs / 1000.0;
        app.quit();
    });
    const FacadeVerdict verdict = facade.start(request);
    if (verdict.code != 0) {
        std::fprintf(stderr, "start refused: %s\n", qPrintable(verdict.message));
        return 1;
    }
    app.exec();
    facade.shutdown();
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const qint64 written = countFrames(request.outputPath);

    // ffmpeg for the same 10 s.
    const QString ffPath = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                  QStringLiteral("-framerate"), QString::number(kFps), QStringLiteral("-video_size"),
                  QStringLiteral("1920x1080"), QStringLiteral("-i"), xvfb.display(), QStringLiteral("-t"),
                  QString::number(kSeconds), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("8M"), ffPath});
    ffmpeg.waitForFinished(kSeconds * 1000 + 120000);
    const double ffCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const qint64 ffWritten = countFrames(ffPath);
    xvfb.stopChanger();

    const qint64 padded = std::max<qint64>(0, written - encoded);
    const qint64 dropped = std::max<qint64>(0, captured - encoded);
    const double ourPerSecond = recordedSeconds > 0 ? ourCpu / recordedSeconds : 0;
    const double ffPerSecond = ffCpu / kSeconds;
    std::printf("1920x1080 at %d fps, %d s, changing window, video only\n", kFps, kSeconds);
    std::printf("orvanta  : %lld frames written (%lld captured, %lld encoded), %lld padded, %lld dropped, "
                "%.2f s recorded, CPU %.2f s = %.3f CPU s per recorded s\n",
                static_cast<long long>(written), static_cast<long long>(captured), static_cast<long long>(encoded),
                static_cast<long long>(padded), static_cast<long long>(dropped), recordedSeconds, ourCpu, ourPerSecond);
    std::printf("ffmpeg   : %lld frames written, %lld duplicated (padded), %lld dropped, %d s recorded, "
                "CPU %.2f s = %.3f CPU s per recorded s\n",
                static_cast<long long>(ffWritten), static_cast<long long>(lastLoggedNumber(log, QStringLiteral("dup"))),
                static_cast<long long>(lastLoggedNumber(log, QStringLiteral("drop"))), kSeconds, ffCpu, ffPerSecond);
    std::printf("ratio: %.2f\n", ourPerSecond > 0 ? ffPerSecond / ourPerSecond : 0.0);
    return 0;
}
