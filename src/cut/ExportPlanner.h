#pragma once

#include "cut/ExportTypes.h"
#include "cut/FfmpegCapabilities.h"
#include "cut/MediaProbe.h"

#include <QSet>

namespace orvanta::services::cutexport
{

// Turns an export request into ffmpeg runs. Static, pure and thread-safe; only checkRequest asks
// the file system whether files and folders exist. Implemented over several files: formats and
// encoder arguments, the segment timeline, the checks, and the plan itself.
// A plan's shape: re-encoding, one run per chunk of consecutive segments (one filter graph each;
// a hardware encoder gets one run for all); copying, and re-encoding a variable-rate source,
// which keeps its pictures' own times, one run per segment. The pieces carry their sound as
// FLAC, and one concat run ("concat.txt") joins them, copying the pictures; subtitles come from
// the remapped "subs.srt" in the work folder.
class ExportPlanner
{
public:
    // Encoder candidates: an ffmpeg encoder name, optionally followed by "@hw" (hardware forced).
    static QString baseEncoderName(const QString& candidate);
    static QString encoderDisplayName(const QString& candidate);
    // Hardware encoders (everything but FFmpeg's software "lib…" ones) serve few sessions at once.
    static bool isHardwareEncoder(const QString& candidate);
    static QStringList videoEncodeArgs(const QString& candidate, int kbps);

    // Names of each output format.
    static QString fileExtension(OutputFormat format);
    static QString muxerName(OutputFormat format);
    static QString audioEncoderName(OutputFormat format);
    static QString subtitleEncoderName(OutputFormat format);
    static QString formatLabel(OutputFormat format);
    static QStringList videoEncoderChain(OutputFormat format);
    static QString sidecarPath(const ExportRequest& request);
    static int resolveVideoKbps(const ExportRequest& request, const SourceInfo& source);

    // The segment timeline.
    static QList<cut::KeepSegment> normalizeSegments(const QList<cut::KeepSegment>& spans);
    static QList<EffectiveSegment> effectiveSegments(
        const QList<cut::KeepSegment>& spans, CutPrecision precision, const SourceInfo& source, QStringList* warnings);
    static QList<database::Subtitle> remapSubtitles(
        const QList<database::Subtitle>& subtitles, const QList<EffectiveSegment>& segments);

    // Checks and encoder choice.
    static bool candidateUsable(const FfmpegCapabilities& caps, const QString& candidate);
    static QString pickVideoEncoder(const FfmpegCapabilities& caps, OutputFormat format, const QSet<QString>& excluded);
    static SupportCheck formatSupport(const FfmpegCapabilities& caps, CutPrecision precision, OutputFormat format);
    static SupportCheck subtitleSupport(
        const FfmpegCapabilities& caps, CutPrecision precision, OutputFormat format, SubtitleEmbed embed);
    static SupportCheck checkRequest(
        const FfmpegCapabilities& caps, const ExportRequest& request, const SourceInfo& source);
    static ExportEstimate estimate(const ExportRequest& request, const SourceInfo& source);

    // The plan and its progress. `lanes`: how many runs may go side by side; re-encoding splits
    // the segments into that many chunks (one with a hardware encoder).
    static ExportPlan buildPlan(const ExportRequest& request, const FfmpegCapabilities& caps, const SourceInfo& source,
        const QString& partPath, const QSet<QString>& excluded, int lanes = 1);
    static QString formatSeconds(qint64 us);
    static void feedProgressLine(const QString& line, ProgressState& state);
    static double overallFraction(const QList<PlanStep>& steps, int index, double stepFraction);
    static QString phaseText(const PlanStep& step, CutPrecision precision, SubtitleEmbed embed, double stepFraction);
};

} // namespace orvanta::services::cutexport
