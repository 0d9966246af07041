// Screen capture cost: 1920x1080 capture at 60 fps of a screen that changes every frame, through
// our capturer and through `ffmpeg -f x11grab` on the same private Xvfb in the same run. Both are
// measured in steady state: CPU time of the capturing process (the kernel's process CPU clock,
// all threads) from its 60th frame to 10 s after the start (not start-up), frames delivered in
// that span, then system calls per frame of the capturing thread over 3 s more (counted by
// strace, apart from the CPU measurement). Prints peak memory of both and "ratio: X" with X =
// ffmpeg's CPU per frame / ours. With ORVANTA_CAPTURE_BACKEND=ximage our side runs the plain
// back-end and says so. The changing window runs in a child process of its own so that neither
// side pays for it.

#include "common/BenchSupport.h"
#include "platform/capture/PlatformFactories.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cstdio>

using namespace orvanta::bench;
using namespace orvanta::platform;

namespace
{

constexpr int kSeconds = 10;
constexpr int kFps = 60;
constexpr int kWarmupFrames = 60;
constexpr int kSyscallSeconds = 3;

struct Figures {
    QString name;
    double cpuMsPerFrame = 0;
    double fps = 0;
    double syscallsPerFrame = 0;
    double peakMb = 0;
    qint64 frames = 0;
};

// ffmpeg's measurement, driven by the frame counter of its progress log.
struct Window {
    qint64 frames0 = -1;
    double cpu0 = 0;
    qint64 wall0 = 0;
};

void print(const Figures& f)
{
    std::printf("%-15s: %lld frames in steady state, %.1f fps delivered, %.3f ms CPU/frame, %.1f system calls/frame, "
                "peak memory %.0f MB\n",
        qPrintable(f.name), static_cast<long long>(f.frames), f.fps, f.cpuMsPerFrame, f.syscallsPerFrame, f.peakMb);
}

Figures measureOurs(QCoreApplication& app)
{
    auto capturer = createScreenCapture();
    QElapsedTimer wall;
    std::atomic<qint64> frames { 0 };
    // The steady-state window opens on the capture thread at the warm-up frame, so that this
    // side, like ffmpeg, pays for no polling while it is measured.
    std::atomic<double> cpu0 { -1 };
    std::atomic<qint64> wall0 { 0 };
    QObject::connect(capturer.get(), &IScreenCapture::frameReady, [&](const CapturedFrame&) {
        if (++frames == kWarmupFrames) {
            cpu0 = procCpuSeconds(0);
            wall0 = wall.elapsed();
        }
    });
    ScreenCaptureSpec spec;
    spec.fps = kFps;
    spec.captureCursor = true;
    Figures f;
    SyscallCounter strace;
    qint64 straceFrames0 = 0;
    QTimer::singleShot(kSeconds * 1000, &app, [&] {
        const double cpu = procCpuSeconds(0);
        const qint64 n = frames.load() - kWarmupFrames;
        f.frames = n;
        f.cpuMsPerFrame = n > 0 && cpu0.load() >= 0 ? (cpu - cpu0.load()) * 1000 / n : 0;
        f.fps = n > 0 ? n * 1000.0 / double(wall.elapsed() - wall0.load()) : 0;
        strace.start(threadNamed(QStringLiteral("X11CaptureThread")));
        straceFrames0 = frames.load();
        QTimer::singleShot(kSyscallSeconds * 1000, &app, [&] {
            const qint64 calls = strace.stop();
            const qint64 n = frames.load() - straceFrames0;
            f.syscallsPerFrame = n > 0 && calls >= 0 ? double(calls) / n : -1;
            capturer->stop();
            app.quit();
        });
    });
    wall.start();
    capturer->start(spec);
    app.exec();
    f.name = QStringLiteral("orvanta %1").arg(capturer->activeBackend());
    f.peakMb = peakMemoryMb(0);
    return f;
}

Figures measureFfmpeg(const QString& display)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-nostdin"), QStringLiteral("-stats_period"), QStringLiteral("0.05"), QStringLiteral("-f"),
            QStringLiteral("x11grab"), QStringLiteral("-draw_mouse"), QStringLiteral("1"), QStringLiteral("-framerate"),
            QString::number(kFps), QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"),
            display, QStringLiteral("-t"), QString::number(kSeconds + kSyscallSeconds + 5), QStringLiteral("-f"),
            QStringLiteral("null"), QStringLiteral("-") });
    ffmpeg.waitForStarted();
    const qint64 pid = ffmpeg.processId();
    QElapsedTimer wall;
    wall.start();
    QString log;
    auto frameNow = [&] {
        ffmpeg.waitForReadyRead(20);
        log += QString::fromUtf8(ffmpeg.readAllStandardError());
        return lastLoggedNumber(log.right(4000), QStringLiteral("frame"));
    };
    Window w;
    Figures f;
    f.name = QStringLiteral("ffmpeg x11grab");
    while (wall.elapsed() < kSeconds * 1000) {
        const qint64 n = frameNow();
        if (w.frames0 < 0 && n >= kWarmupFrames) {
            w.frames0 = n;
            w.cpu0 = procCpuSeconds(pid);
            w.wall0 = wall.elapsed();
        }
    }
    const qint64 n = frameNow() - w.frames0;
    f.frames = n;
    f.cpuMsPerFrame = n > 0 ? (procCpuSeconds(pid) - w.cpu0) * 1000 / n : 0;
    f.fps = n * 1000.0 / double(wall.elapsed() - w.wall0);
    // ffmpeg grabs on its main thread.
    SyscallCounter strace;
    strace.start(pid);
    const qint64 straceFrames0 = frameNow();
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < kSyscallSeconds * 1000)
        frameNow();
    const qint64 calls = strace.stop();
    const qint64 straceFrames = frameNow() - straceFrames0;
    f.syscallsPerFrame = straceFrames > 0 && calls >= 0 ? double(calls) / straceFrames : -1;
    f.peakMb = peakMemoryMb(pid);
    ffmpeg.kill();
    ffmpeg.waitForFinished();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--changer") == 0)
        return runChanger();
    QCoreApplication app(argc, argv);
    ChangingDisplay xvfb;
    QString error;
    if (!xvfb.start(&error)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(error));
        return 1;
    }
    const Figures ours = measureOurs(app);
    const Figures ffmpeg = measureFfmpeg(xvfb.display());
    xvfb.stopChanger();

    std::printf(
        "screen 1920x1080, %d fps requested, %d s, changing window, pointer drawn; steady state from frame %d\n", kFps,
        kSeconds, kWarmupFrames);
    print(ours);
    print(ffmpeg);
    std::printf("ratio: %.2f\n", ours.cpuMsPerFrame > 0 ? ffmpeg.cpuMsPerFrame / ours.cpuMsPerFrame : 0.0);
    return 0;
}
