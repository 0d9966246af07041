/*
 * Runs ffprobe and ffmpeg as child processes and turns their text output into numbers that the
 * tests can compare. probe() gives the streams and their formats, while the other media helpers
 * give times: where a stream ends, when the picture turns bright, when sound starts and how long
 * packets last. Each call blocks its thread until the tool ends or a time limit passes. Both tools
 * must be found on the PATH. Failures come back as values, such as ok = false, -1 or an empty
 * list.
 */
#pragma once

// Helpers shared by the recorder tests: ffprobe of a finished file and the program log.

#include "core/Logger.h"
#include "core/Singleton.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <algorithm>

namespace orvanta::test {

struct ProbedStream {
    QString codec;
    int width = 0;
    int height = 0;
    // A fraction as text, such as "30/1", not a number.
    QString frameRate;
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;  // counted by decoding
    double duration = 0;
};

struct ProbedFile {
    // Set only at the very end of probe(), so false means that ffprobe failed or took too long.
    bool ok = false;
    QString formatName;
    double duration = 0;
    // Empty when the file has no stream of this kind.
    std::optional<ProbedStream> video;
    std::optional<ProbedStream> audio;
};

inline ProbedFile probe(const QString& path)
{
    QProcess p;
    // -count_frames makes ffprobe decode the whole file to fill nb_read_frames, so a long
    // recording takes time.
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,nb_read_frames,"
                            "duration:format=duration,format_name"),
             QStringLiteral("-of"), QStringLiteral("json"), path});
    ProbedFile file;
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return file;
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    file.formatName = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString();
    file.duration = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    for (const QJsonValue& v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        ProbedStream ps;
        ps.codec = s.value(QStringLiteral("codec_name")).toString();
        ps.width = s.value(QStringLiteral("width")).toInt();
        ps.height = s.value(QStringLiteral("height")).toInt();
        ps.frameRate = s.value(QStringLiteral("r_frame_rate")).toString();
        ps.sampleRate = s.value(QStringLiteral("sample_rate")).toString().toInt();
        ps.channels = s.value(QStringLiteral("channels")).toInt();
        ps.frames = s.value(QStringLiteral("nb_read_frames")).toString().toLongLong();
        ps.duration = s.value(QStringLiteral("duration")).toString().toDouble();
        // With several streams of one kind the last one is kept.
        if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            file.video = ps;
        else if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
            file.audio = ps;
    }
    file.ok = true;
    return file;
}

// Time of the end of the last packet of a stream ("v" or "a"), in seconds; -1 when unreadable.
inline double streamEnd(const QString& path, const QString& stream)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        stream + QStringLiteral(":0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
    if (!p.waitForFinished(60000))
        return -1;
    double end = -1;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        // Packets come in decoding order, so the last line need not end last: ends of 0.10, 0.20
        // and 0.15 give 0.20.
        if (f.size() >= 2)
            end = std::max(end, f[0].toDouble() + f[1].toDouble());
    }
    return end;
}

// Runs a program and returns its standard output and error together.
inline QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    // ffmpeg writes its filter reports to standard error, where soundOnsets() looks for them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAll());
}

// Times (s) at which the picture turns bright (mean luma above 128 after a dark frame).
inline QList<double> brightOnsets(const QString& path)
{
    const QString out = runTool(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                 QStringLiteral("-i"), QStringLiteral("movie=%1,signalstats").arg(path),
                                 QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time:frame_tags=lavfi.signalstats.YAVG"),
                                 QStringLiteral("-of"), QStringLiteral("csv=p=0")});
    QList<double> onsets;
    // Starting as dark makes a picture that is bright from its first frame count as an onset.
    bool bright = false;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cols = line.split(QLatin1Char(','));
        if (cols.size() < 2)
            continue;
        const bool now = cols.at(1).toDouble() > 128;
        // Only the change from dark to bright counts: means of 20, 200, 210, 30 and 180 give
        // onsets at the second and the fifth frame.
        if (now && !bright)
            onsets.append(cols.at(0).toDouble());
        bright = now;
    }
    return onsets;
}

// Times (s) at which sound starts after at least 50 ms of silence (ffmpeg's silencedetect).
inline QList<double> soundOnsets(const QString& path)
{
    // -30dB is the level below which sound counts as silence. The null output discards the result,
    // as only the filter's messages are wanted.
    const QString out = runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-nostdin"), QStringLiteral("-i"), path, QStringLiteral("-vn"), QStringLiteral("-af"),
                                 QStringLiteral("silencedetect=n=-30dB:d=0.05"), QStringLiteral("-f"), QStringLiteral("null"),
                                 QStringLiteral("-")});
    QList<double> onsets;
    // From "silence_end: 1.25 | ..." this takes 1.25. Sound that plays from the first sample ends
    // no silence, so an empty list can mean that it started at once.
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("silence_end: ([0-9.]+)")).globalMatch(out))
        onsets.append(m.captured(1).toDouble());
    return onsets;
}

// Durations (s) of the video packets as the container stores them.
inline QList<double> videoPacketDurations(const QString& path)
{
    // Reads packets without decoding them, one line each, in the order they are stored.
    const QString out = runTool(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                 QStringLiteral("-show_entries"), QStringLiteral("packet=duration_time"), QStringLiteral("-of"),
                                 QStringLiteral("csv=p=0"), path});
    QList<double> durations;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        durations.append(line.trimmed().toDouble());
    return durations;
}

// Sends the program log to `path` as well, so tests can look for lines.
inline void captureLog(const QString& path)
{
    Singleton<Logger>::instance().setLogFile(path);
}

// Gives the whole log so far. To look at one recording alone, keep the length from before it and
// skip that much afterwards.
inline QString readLog(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace orvanta::test
