// Screen capture cost: 10 s of 1920x1080 capture at 60 fps of a screen that changes every
// frame, through our capturer and through `ffmpeg -f x11grab` on the same private Xvfb in the
// same run. Prints delivered fps and CPU time per frame for both, then "ratio: X" with
// X = ffmpeg's CPU per frame / ours. The changing window runs in a child process of its own so
// that neither side pays for it.

#include "common/BenchSupport.h"
#include "platform/PlatformFactories.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

using namespace orvanta::bench;
using namespace orvanta::platform;

namespace {

constexpr int kSeconds = 10;
constexpr int kFps = 60;

}  // namespace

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

    // Ours.
    auto capturer = createScreenCapture();
    qint64 frames = 0;
    qint64 firstUs = -1;
    qint64 lastUs = 0;
    QObject::connect(capturer.get(), &IScreenCapture::frameReady, [&](const CapturedFrame& frame) {
        const FrameInfo& info = frame.info();
        if (firstUs < 0)
            firstUs = info.timestampUs;
        lastUs = info.timestampUs;
        ++frames;
    });
    ScreenCaptureSpec spec;
    spec.fps = kFps;
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    capturer->start(spec);
    QTimer::singleShot(kSeconds * 1000, &app, [&] {
        capturer->stop();
        app.quit();
    });
    app.exec();
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double ourSeconds = wall.elapsed() / 1000.0;
    const double ourFps = frames > 1 ? (frames - 1) / ((lastUs - firstUs) / 1e6) : 0.0;
    capturer.reset();

    // ffmpeg x11grab on the same display.
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-framerate"),
                  QString::number(kFps), QStringLiteral("-video_size"), QStringLiteral("1920x1080"), QStringLiteral("-i"),
                  xvfb.display(), QStringLiteral("-t"), QString::number(kSeconds), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(kSeconds * 1000 + 60000);
    const double ffCpu = cpuSeconds(RUSAGE_CHILDREN) - child0;
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const qint64 ffFrames = lastLoggedNumber(log, QStringLiteral("frame"));
    xvfb.stopChanger();

    const double ourPerFrame = frames > 0 ? ourCpu * 1000 / frames : 0;
    const double ffPerFrame = ffFrames > 0 ? ffCpu * 1000 / ffFrames : 0;
    std::printf("screen 1920x1080, %d fps requested, %d s, changing window\n", kFps, kSeconds);
    std::printf("orvanta xshm : %lld frames in %.1f s, %.1f fps delivered, CPU %.2f s = %.3f ms/frame\n",
                static_cast<long long>(frames), ourSeconds, ourFps, ourCpu, ourPerFrame);
    std::printf("ffmpeg x11grab: %lld frames in %d s, %.1f fps delivered, CPU %.2f s = %.3f ms/frame\n",
                static_cast<long long>(ffFrames), kSeconds, double(ffFrames) / kSeconds, ffCpu, ffPerFrame);
    std::printf("ratio: %.2f\n", ourPerFrame > 0 ? ffPerFrame / ourPerFrame : 0.0);
    return 0;
}
