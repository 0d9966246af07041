#pragma once

// Recordings for the export dialog's tests: a video made with ffmpeg and its rows in orvanta.db,
// seeded through the entity types.

#include "database/CutDecision.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "support/MediaFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

namespace orvanta::test
{

// testsrc2 640×360 at 30 fps with a sine tone silenced from 3 to 5 s, a keyframe every second.
inline bool makeRecordingVideo(const QString& path, int seconds, QString* error)
{
    const QString d = QString::number(seconds);
    return makeMedia(
        { "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=" + d, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + d, "-af", "volume=enable='between(t,3,5)':volume=0",
            "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest" },
        path, error);
}

// A recordings row for the video; 0 when it cannot be stored.
inline int storeRecording(const QString& videoPath, const QString& title = QString())
{
    database::Recording recording;
    recording.filePath = videoPath;
    recording.fileName = videoPath.section(QLatin1Char('/'), -1);
    recording.title = title;
    return recording.store() ? recording.id : 0;
}

inline QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// The container duration ffprobe reads, in seconds; -1 when it cannot.
inline double probedSeconds(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path });
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

} // namespace orvanta::test
