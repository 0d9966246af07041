#pragma once

#include "support/ChildProcess.h"
#include "support/ScreenProbe.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// Pictures pulled out of a recorded video with the ffmpeg program, to see what was recorded.
namespace orvanta::test {

// One frame of `video` at `seconds`, written under `dir`; null when it cannot be read.
inline QImage videoFrame(const QString& video, double seconds, const QString& dir)
{
    const QString out = dir + QStringLiteral("/frame-%1.png").arg(seconds);
    runProgram(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                                           QString::number(seconds), QStringLiteral("-i"), video, QStringLiteral("-frames:v"),
                                           QStringLiteral("1"), out });
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

// The frames of `video` from `fromSeconds` for `seconds`, ten a second, written into `dir` (made
// when missing; give each call a directory of its own).
inline QList<QImage> videoFrames(const QString& video, double fromSeconds, double seconds, const QString& dir)
{
    QDir(dir).mkpath(QStringLiteral("."));
    runProgram(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                                           QString::number(qMax(0.0, fromSeconds)), QStringLiteral("-t"), QString::number(seconds),
                                           QStringLiteral("-i"), video, QStringLiteral("-vf"), QStringLiteral("fps=10"),
                                           dir + QStringLiteral("/f%03d.png") });
    QList<QImage> frames;
    for (const QString& name : QDir(dir).entryList({ QStringLiteral("f*.png") }, QDir::Files, QDir::Name))
        frames << QImage(dir + QLatin1Char('/') + name).convertToFormat(QImage::Format_RGB32);
    return frames;
}

// The most pixels of `colour` (within `tolerance`) any of `frames` shows inside `area`.
inline int mostInAnyFrame(const QList<QImage>& frames, const QRect& area, const QColor& colour, int tolerance)
{
    int most = 0;
    for (const QImage& frame : frames)
        most = qMax(most, countColour(frame.copy(area), colour, tolerance));
    return most;
}

} // namespace orvanta::test
