#pragma once

// Media and requests of the compose tests: takes made with the ffmpeg program, narrations as
// PCM WAV files, a fake ffmpeg chosen through ORVANTA_FFMPEG, and a wait for a job's end.

#include "compose/ComposeService.h"
#include "speech/TtsWav.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <cmath>

namespace orvanta::test
{

namespace compose = orvanta::services::compose;

inline bool runProgram(
    const QString& program, const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return ok;
}

// A moving testsrc2 picture at 30 fps of `moveSeconds`, held on its last frame up to
// `totalSeconds`; H.264 in MP4, no sound.
inline bool makeTake(const QString& path, int width, int height, int moveSeconds, int totalSeconds)
{
    QString graph = QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(width).arg(height).arg(moveSeconds);
    if (totalSeconds > moveSeconds)
        graph += QStringLiteral(",tpad=stop_mode=clone:stop_duration=%1").arg(totalSeconds - moveSeconds);
    return runProgram(QStringLiteral("ffmpeg"),
        { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", path });
}

// A 440 Hz mono narration of `ms` at `rate`; 8-bit samples are unsigned, wider ones signed.
inline bool makeNarration(const QString& path, qint64 ms, int rate = 24000, int bits = 16)
{
    services::tts::WavInfo wav;
    wav.sampleRate = rate;
    wav.channels = 1;
    wav.bitsPerSample = bits;
    const qint64 samples = rate * ms / 1000;
    wav.pcm.resize(samples * (bits / 8));
    for (qint64 i = 0; i < samples; ++i) {
        const double v = 0.3 * std::sin(2 * M_PI * 440 * double(i) / rate);
        if (bits == 8)
            wav.pcm[i] = char(quint8(128 + std::lround(v * 127)));
        else
            qToLittleEndian(qint16(std::lround(v * 32767)), wav.pcm.data() + i * 2);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(services::tts::buildWav(wav)) > 0;
}

// The two steps of the tutorial "演示" in `dir`: "take1.mp4" 1440×900 of 6 s whose picture stops
// changing after 3 s, "take2.mp4" 1280×720 of 4 s, and the 5 s narrations "voice1.wav" and
// "voice2.wav" of kDemoNarration1 and kDemoNarration2. Composed with the default settings they
// give 13267 ms: s1 trims 1000 ms of still tail, s2 freezes its last frame for 1000 ms.
inline const char* const kDemoNarration1 = "打开设置页面，找到网络选项，然后点击保存按钮。";
inline const char* const kDemoNarration2 = "完成后重启应用！";

inline bool makeDemoMedia(const QString& dir)
{
    return makeTake(dir + "/take1.mp4", 1440, 900, 3, 6) && makeTake(dir + "/take2.mp4", 1280, 720, 4, 4)
        && makeNarration(dir + "/voice1.wav", 5000) && makeNarration(dir + "/voice2.wav", 5000);
}

// Entries of a folder, hidden ones included.
inline QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The stand-in ffmpeg of these tests (see fake-ffmpeg-compose.sh).
inline QString fakeFfmpeg()
{
    return qEnvironmentVariable("ORVANTA_TEST_SOURCE_DIR") + QStringLiteral("/tests/compose/fake-ffmpeg-compose.sh");
}

// How one job ended.
struct JobEnd {
    bool finished = false;
    bool failed = false;
    compose::ComposeResult result;
    QString reason;
    QString message;
};

// Runs the event loop until the job ends (at most `timeoutMs`).
inline JobEnd waitForEnd(compose::ComposeService& service, const QString& jobId, int timeoutMs = 120000)
{
    JobEnd end;
    QEventLoop loop;
    QObject context;
    QObject::connect(&service, &compose::ComposeService::finished, &context,
        [&](const QString& id, const QString&, const compose::ComposeResult& result) {
            if (id != jobId)
                return;
            end.finished = true;
            end.result = result;
            loop.quit();
        });
    QObject::connect(&service, &compose::ComposeService::failed, &context,
        [&](const QString& id, const QString&, const QString& reason, const QString& message) {
            if (id != jobId)
                return;
            end.failed = true;
            end.reason = reason;
            end.message = message;
            loop.quit();
        });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return end;
}

// Streams and format of a media file as ffprobe reads them, frames counted.
inline QJsonObject probeMedia(const QString& path)
{
    QByteArray out;
    runProgram(QStringLiteral("ffprobe"),
        { "-v", "error", "-count_frames", "-show_streams", "-show_format", "-show_chapters", "-of", "json", path },
        &out);
    return QJsonDocument::fromJson(out).object();
}

} // namespace orvanta::test
