#pragma once

// Media fixtures of the export tests, generated with the ffmpeg program.

#include <QList>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <utility>

// Millisecond spans, e.g. kept segments, as test data.
using Spans = QList<std::pair<qint64, qint64>>;
Q_DECLARE_METATYPE(Spans)

namespace orvanta::test
{

// The numbers of a file's frames in the order a player shows them, for sources that carry each
// frame's number in its brightness (0–63) and colour (× 64 in U, × 512 in V; V at 128 adds none).
inline QList<int> frameNumbers(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-f", "lavfi", "-i", QStringLiteral("movie=%1,signalstats").arg(path), "-show_entries",
            "frame_tags=lavfi.signalstats.YAVG,lavfi.signalstats.UAVG,lavfi.signalstats.VAVG", "-of", "csv=p=0" });
    QList<int> numbers;
    if (!p.waitForFinished(120000))
        return numbers;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u',');
        if (f.size() >= 3)
            numbers << int(std::lround(f.at(0).toDouble() / 4)) + 64 * int(std::lround((f.at(1).toDouble() - 128) / 16))
                    + 512 * int(std::lround((f.at(2).toDouble() - 128) / 16));
    }
    return numbers;
}

// Runs ffmpeg quietly with `args`; true on exit code 0.
inline bool runFfmpeg(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("ffmpeg"), QStringList { "-hide_banner", "-loglevel", "error", "-nostdin", "-y" } + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A black 320x240 picture at 30 frames per second with a 440 Hz tone, H.264 + AAC in MP4, with a
// keyframe every `gop` frames; `extra` goes before the output path.
inline bool makeSource(const QString& path, int seconds, int gop, const QStringList& extra = {})
{
    const QString d = QString::number(seconds);
    return runFfmpeg(
        QStringList { "-f", "lavfi", "-i", "color=c=black:s=320x240:r=30:d=" + d, "-f", "lavfi", "-i",
            "sine=f=440:d=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-g", QString::number(gop), "-keyint_min",
            QString::number(gop), "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest" }
        + extra + QStringList { path });
}

} // namespace orvanta::test
