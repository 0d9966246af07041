// The encoder vocabulary and the names that belong to each output format.

#include "cut/ExportPlanner.h"

#include "speech/SubtitleExporter.h"

#include <algorithm>
#include <cmath>

namespace orvanta::services::cutexport
{

// Drops the part from the first "@" on; a name without one comes back whole. ffmpeg knows only the
// base name, so this is what goes after "-c:v".
QString ExportPlanner::baseEncoderName(const QString& candidate)
{
    return candidate.section(QLatin1Char('@'), 0, 0);
}

QString ExportPlanner::encoderDisplayName(const QString& candidate)
{
    if (candidate.endsWith(QLatin1String("@hw")))
        return baseEncoderName(candidate) + QStringLiteral("（硬件）");
    return baseEncoderName(candidate);
}

// Any name that does not start with "lib" counts, so plain "h264_mf" does as well as "h264_mf@hw".
// buildPlan gives such an encoder a single lane. The empty name, as in a copying plan, does not
// count.
bool ExportPlanner::isHardwareEncoder(const QString& candidate)
{
    return !candidate.isEmpty() && !baseEncoderName(candidate).startsWith(QLatin1String("lib"));
}

QStringList ExportPlanner::videoEncodeArgs(const QString& candidate, int kbps)
{
    const QString base = baseEncoderName(candidate);
    const QString rate = QString::number(kbps) + QLatin1Char('k');
    // The peak is one and a half times the target and the buffer twice the target: 4000 gives
    // 6000k and 8000k. Multiplying before halving keeps the odd part, so 301 gives 451.
    const QString maxRate = QString::number((3 * kbps) / 2) + QLatin1Char('k');
    const QString bufSize = QString::number(2 * kbps) + QLatin1Char('k');
    QStringList args { QStringLiteral("-c:v"), base, QStringLiteral("-b:v"), rate };
    // The branches compare the base name, so a suffix makes no difference here. An encoder without
    // a branch, such as h264_mf or hevc_mf, gets just the target rate.
    if (base == QLatin1String("libx264")) {
        args << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-maxrate") << maxRate
             << QStringLiteral("-bufsize") << bufSize;
    } else if (base == QLatin1String("libx265")) {
        // x265 prints its own log lines regardless of ffmpeg's "-loglevel", so its level is set
        // separately.
        args << QStringLiteral("-preset") << QStringLiteral("fast") << QStringLiteral("-x265-params")
             << QStringLiteral("log-level=error");
    } else if (base == QLatin1String("h264_nvenc") || base == QLatin1String("hevc_nvenc")) {
        args << QStringLiteral("-preset") << QStringLiteral("p4") << QStringLiteral("-rc") << QStringLiteral("vbr")
             << QStringLiteral("-maxrate") << maxRate << QStringLiteral("-bufsize") << bufSize;
    } else if (base == QLatin1String("libvpx-vp9")) {
        args << QStringLiteral("-deadline") << QStringLiteral("realtime") << QStringLiteral("-cpu-used")
             << QStringLiteral("8") << QStringLiteral("-row-mt") << QStringLiteral("1");
    } else if (base == QLatin1String("libopenh264")) {
        args << QStringLiteral("-maxrate") << maxRate;
    }
    // Both pixel formats are 4:2:0, which needs even dimensions; buildPlan crops an odd source for
    // that reason.
    if (candidate.endsWith(QLatin1String("@hw")))
        args << QStringLiteral("-hw_encoding") << QStringLiteral("1") << QStringLiteral("-pix_fmt")
             << QStringLiteral("nv12");
    else
        args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    return args;
}

QString ExportPlanner::fileExtension(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mkv:
        return QStringLiteral("mkv");
    case OutputFormat::WebM:
        return QStringLiteral("webm");
    default:
        return QStringLiteral("mp4");
    }
}

// This is ffmpeg's name for the container, used for the lookup in caps.muxers and after "-f". It
// is not the file extension: MKV is "matroska" here.
QString ExportPlanner::muxerName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mkv:
        return QStringLiteral("matroska");
    case OutputFormat::WebM:
        return QStringLiteral("webm");
    default:
        return QStringLiteral("mp4");
    }
}

// WebM does not take AAC, hence Opus, for which buildPlan also sets the sample rate to 48000.
QString ExportPlanner::audioEncoderName(OutputFormat format)
{
    return format == OutputFormat::WebM ? QStringLiteral("libopus") : QStringLiteral("aac");
}

QString ExportPlanner::subtitleEncoderName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mp4:
        return QStringLiteral("mov_text");
    case OutputFormat::Mkv:
        return QStringLiteral("srt");
    case OutputFormat::WebM:
        return QStringLiteral("webvtt");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}

QString ExportPlanner::formatLabel(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mp4:
        return QStringLiteral("MP4 · H.264");
    case OutputFormat::Mkv:
        return QStringLiteral("MKV · H.265");
    case OutputFormat::WebM:
        return QStringLiteral("WebM · VP9");
    }
    return QString();
}

// Ordered by preference, since pickVideoEncoder takes the first usable entry. An encoder added
// here also needs a branch in videoEncodeArgs if it wants more than a bit rate and a pixel format.
QStringList ExportPlanner::videoEncoderChain(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Mp4:
        return { QStringLiteral("h264_mf@hw"), QStringLiteral("h264_mf"), QStringLiteral("h264_nvenc"),
            QStringLiteral("libopenh264"), QStringLiteral("libx264") };
    case OutputFormat::Mkv:
        return { QStringLiteral("hevc_mf@hw"), QStringLiteral("hevc_mf"), QStringLiteral("hevc_nvenc"),
            QStringLiteral("libx265") };
    case OutputFormat::WebM:
        return { QStringLiteral("libvpx-vp9") };
    }
    return {};
}

// checkRequest compares this result with the source and output paths, so code that writes the
// sidecar has to take its path from here too.
QString ExportPlanner::sidecarPath(const ExportRequest& request)
{
    if (!request.sidecarPath.isEmpty())
        return request.sidecarPath;
    return subtitle::SubtitleExporter::defaultSrtPath(request.outputPath);
}

int ExportPlanner::resolveVideoKbps(const ExportRequest& request, const SourceInfo& source)
{
    // A requested rate is returned as it is, without the format factor or the limits below.
    if (request.videoKbps > 0)
        return request.videoKbps;
    double base = 4000;
    if (source.bitRate >= 1) {
        // The source's rate covers the sound too, so 128 kbps are taken off for it: 5128000 with
        // sound gives 5000. A very low rate can turn negative here; the lower limit at the end
        // raises it to 300.
        base = double(source.bitRate) / 1000.0 - (source.hasAudio ? 128 : 0);
    } else if (source.width >= 1 && source.height >= 1 && source.frameRateNum >= 1) {
        // Without a known bit rate, 0.07 bits per pixel are assumed: 1920×1080 at 30/1 gives
        // 4354.56, truncated to 4354 for MP4.
        base = double(source.frameRateNum) / source.frameRateDen * source.width * source.height * 0.07 / 1000.0;
    }
    // The factor applies to whichever base was found, including the fallback: 4000 becomes 2400
    // for MKV.
    if (request.format == OutputFormat::Mkv)
        base *= 0.6;
    else if (request.format == OutputFormat::WebM)
        base *= 0.7;
    // Clamp in double first: a huge derived rate must not overflow the int conversion.
    return int(std::clamp(std::trunc(base), 300.0, 50000.0));
}

} // namespace orvanta::services::cutexport
