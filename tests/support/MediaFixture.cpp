/*
 * Generates small media files by running ffmpeg on its synthetic lavfi sources. One function
 * starts the process and judges its outcome; the others only compose argument lists for it, where
 * order matters because ffmpeg applies options to the input or output that follows them. Calls
 * block until ffmpeg ends or 60 s pass.
 */
#include "support/MediaFixture.h"

#include <QDir>
#include <QProcess>

namespace orvanta::test
{

bool makeMedia(const QStringList& args, const QString& outPath, QString* error)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") } + args
                     + QStringList { outPath });
    // The exit code means something only after a normal exit, so a crash is ruled out before it is
    // read.
    const bool ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
                    && ffmpeg.exitCode() == 0;
    // If ffmpeg never started there is no output to read and *error ends up empty, so callers must
    // go by the return value. On success *error is left untouched.
    if (!ok && error)
        *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return ok;
}

bool makeLavfiAudio(const QString& source, const QString& outPath, const QStringList& outputArgs)
{
    return makeMedia(QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source }
                         + outputArgs,
                     outPath);
}

bool makeTalkWithPause(const QString& outPath, QString* error)
{
    return makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=320x180:rate=25:duration=10"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=10"), QStringLiteral("-af"),
                         QStringLiteral("volume=enable='between(t,3,5)':volume=0"), QStringLiteral("-c:v"),
                         QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                         QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("-shortest") },
        outPath, error);
}

QList<NamedMedia> makeSpeechOnPictureTime(const QString& folder, QString* error)
{
    const QStringList picture { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=size=64x48:rate=10:duration=10") };
    // `seconds` of sound, the tone from `from` to `from` + 2 s of its own clock; `more` follows.
    const auto sound = [](double seconds, double from, const QString& more) {
        // The sum is non-zero outside the tone's window, and only there is the volume set to 0.
        // With `from` = 1 the sound is muted before 1 s and after 3 s. `more` brings its own
        // leading comma, as it extends the filter chain.
        return QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1,"
                           "volume=enable='lt(t,%2)+gt(t,%3)':volume=0%4")
                .arg(seconds)
                .arg(from)
                .arg(from + 2)
                .arg(more) };
    };
    const QStringList encode { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
        QStringLiteral("ultrafast"), QStringLiteral("-c:a"), QStringLiteral("aac") };
    // Each row puts the tone at 3 to 5 s of picture time. Late: the sound's clock is shifted by 2,
    // so 1 to 3 s becomes 3 to 5. Early: the picture is shifted by 1, so 4 to 6 s of sound is 3 to
    // 5 of picture. Gap: samples from 2 s on move 1 s later, so 2 to 4 s becomes 3 to 5.
    const QList<std::pair<NamedMedia, QStringList>> made {
        { { QStringLiteral("sound 2 s late"), QDir(folder).filePath(QStringLiteral("late.mp4")) },
            picture + QStringList { QStringLiteral("-itsoffset"), QStringLiteral("2") } + sound(8, 1, {}) + encode },
        { { QStringLiteral("sound 1 s early"), QDir(folder).filePath(QStringLiteral("early.mkv")) },
            QStringList { QStringLiteral("-itsoffset"), QStringLiteral("1") } + picture + sound(11, 4, {}) + encode },
        { { QStringLiteral("1 s gap in the sound"), QDir(folder).filePath(QStringLiteral("gap.mkv")) },
            picture + sound(9, 2, QStringLiteral(",asetpts='if(gte(T,2),PTS+1/TB,PTS)'")) + encode },
    };
    QList<NamedMedia> videos;
    for (const auto& [video, args] : made) {
        if (!makeMedia(args, video.path, error))
            return {};
        videos.append(video);
    }
    return videos;
}

} // namespace orvanta::test
