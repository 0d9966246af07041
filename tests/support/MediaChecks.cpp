/*
 * Turns a media file into a value a test can compare, through ffmpeg, ffprobe or Qt's hash. The
 * functions share no state, block the caller, and report failure in their return value.
 */
#include "support/MediaChecks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>

namespace orvanta::test
{

QString decodeComplaints(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    // The wait also fails when ffmpeg cannot be started, so a missing program gives a non-empty
    // text and is not mistaken for a file that decodes without complaint.
    if (!ffmpeg.waitForFinished(60000))
        return QStringLiteral("<ffmpeg did not finish>");
    return QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
}

qint64 fileLengthMs(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    double end = -1;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u',');
        // Packets of several streams interleave, so the last line need not end last. A packet
        // "9.96,0.04" ends at 10.0 s, which becomes 10000 ms.
        if (f.size() >= 2)
            end = std::max(end, f[0].toDouble() + f[1].toDouble());
    }
    return end < 0 ? -1 : qint64(end * 1000 + 0.5);
}

QByteArray fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace orvanta::test
