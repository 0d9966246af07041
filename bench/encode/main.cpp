// Encode throughput: 600 synthetic 1920x1080 BGRA frames with 30 fps stamps and 20 s of stereo
// float PCM through FfmpegEncoder, then the same frames through the ffmpeg program fed by a
// pipe. Prints frames per second for both and "ratio: X" (ours / the program's).

#include "recorder/FfmpegEncoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>

using orvanta::services::encode::EncoderSpec;
using orvanta::services::encode::FfmpegEncoder;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 600;
constexpr int kFps = 30;
// The 600 frames cycle through these 30 pictures 20 times. One picture is 1920 * 1080 * 4 =
// 8,294,400 bytes, so the set holds about 249 MB in memory.
constexpr int kDistinct = 30;

// A moving gradient with a bright bar: each frame differs from the one before.
QList<QByteArray> makeFrames()
{
    QList<QByteArray> frames;
    for (int f = 0; f < kDistinct; ++f) {
        // The buffer starts uninitialized, which is fine only while the loops below write all four
        // bytes of each pixel.
        QByteArray pixels(qsizetype(kWidth) * kHeight * 4, Qt::Uninitialized);
        auto* p = reinterpret_cast<uchar*>(pixels.data());
        // The bar moves 1920 / 30 = 64 pixels a frame. In frame 29 it starts at 1856, so only 64
        // of its 120 pixels fit.
        const int bar = f * kWidth / kDistinct;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uchar* q = p + (qsizetype(y) * kWidth + x) * 4;
                const bool inBar = x >= bar && x < bar + 120;
                q[0] = uchar(inBar ? 250 : (x + f * 3) & 0xff);
                q[1] = uchar((y + f * 5) & 0xff);
                q[2] = uchar(inBar ? 20 : ((x ^ y) + f) & 0xff);
                q[3] = 255;
            }
        }
        frames.append(pixels);
    }
    return frames;
}

QByteArray pcmSecond(int second)
{
    // Eight bytes per sample moment: two interleaved channels of four-byte floats.
    QByteArray pcm(48000 * 8, Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(pcm.data());
    for (int i = 0; i < 48000; ++i) {
        // The phase uses the sample's index from the start of the run: second 1, i = 0 is sample
        // 48000.
        const float v = float(0.4 * std::sin(2 * M_PI * 440.0 * (second * 48000 + i) / 48000.0));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return pcm;
}

// Returns frames per second, or 0 if opening or a video push fails. The timed span includes open,
// making the tone and close.
double runOurs(const QList<QByteArray>& frames, const QString& path)
{
    FfmpegEncoder encoder;
    EncoderSpec spec;
    spec.outputPath = path;
    spec.sourceWidth = kWidth;
    spec.sourceHeight = kHeight;
    spec.fps = kFps;
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!encoder.open(spec, &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
        return 0;
    }
    int second = 0;
    for (int i = 0; i < kFrames; ++i) {
        // Frames 0, 30, ... 570 each push one second of sound ahead of the pictures it
        // accompanies, 20 pushes in all.
        if (i % kFps == 0) {
            const QByteArray pcm = pcmSecond(second++);
            if (!encoder.pushAudioFrame(pcm, 48000, 0, &error))
                std::fprintf(stderr, "audio: %s\n", qPrintable(error));
        }
        // Computed from the index, so rounding never adds up: frame 1 gets 33333, frame 30 exactly
        // 1000000.
        const qint64 stampUs = qint64(i) * 1000000 / kFps;
        if (!encoder.pushVideoFrame(frames.at(i % kDistinct), kWidth, kHeight, kWidth * 4, stampUs, &error)) {
            std::fprintf(stderr, "video: %s\n", qPrintable(error));
            return 0;
        }
    }
    encoder.close(&error);
    return kFrames / (timer.nsecsElapsed() / 1e9);
}

// The clock starts before the process does, so launch time counts. Only pictures are piped; the
// tone belongs to runOurs alone.
double runProgram(const QList<QByteArray>& frames, const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    // Raw video has no header, so the size, pixel format and rate given here must match what
    // makeFrames builds.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                  QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "-r", QString::number(kFps), "-i", "-", "-c:v",
                  "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60", "-bf", "0", "-b:v", "8M", path});
    if (!ffmpeg.waitForStarted()) {
        std::fprintf(stderr, "ffmpeg did not start\n");
        return 0;
    }
    for (int i = 0; i < kFrames; ++i) {
        const QByteArray& frame = frames.at(i % kDistinct);
        ffmpeg.write(frame);
        // QProcess::write only queues data in memory. Waiting above four frames (about 33 MB)
        // keeps the roughly 5 GB of input from piling up.
        while (ffmpeg.bytesToWrite() > 4 * frame.size())
            ffmpeg.waitForBytesWritten(1000);
    }
    // Closing the pipe gives ffmpeg its end of input; without it the unlimited wait below would
    // not return.
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(-1);
    return kFrames / (timer.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Built before either clock starts, so drawing the pictures counts for neither side.
    const QList<QByteArray> frames = makeFrames();
    const double ours = runOurs(frames, dir.filePath(QStringLiteral("ours.mp4")));
    const double program = runProgram(frames, dir.filePath(QStringLiteral("program.mp4")));
    std::printf("FfmpegEncoder: %.1f frames/s (%d frames 1920x1080, with 20 s of stereo PCM)\n", ours, kFrames);
    std::printf("ffmpeg program: %.1f frames/s\n", program);
    std::printf("ratio: %.2f\n", program > 0 ? ours / program : 0.0);
    // A rate of 0 marks a failed run and makes the exit code 1.
    return ours > 0 && program > 0 ? 0 : 1;
}
