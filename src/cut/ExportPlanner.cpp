// The ffmpeg runs of one export attempt, and reading their progress.

#include "cut/ExportPlanner.h"
#include "cut/FrameTime.h"

#include "speech/SubtitleExporter.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvanta::services::cutexport
{

using subtitle::SubtitleExporter;

namespace
{

constexpr qint64 kFadeUs = 15000;
constexpr qint64 kMinFadeSegmentUs = 60000;
// The sound of a piece starts with its picture: where the source's sound starts later (or a seek
// lands after the sound frame that holds the piece's start), silence fills up to it; without it
// the joined file's picture would start where its sound does, after its first picture.
const QString kSoundFromStart = QStringLiteral("aresample=async=1:min_hard_comp=0.001:first_pts=0");

QStringList commonArgs()
{
    return { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
        QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
        QStringLiteral("-nostats") };
}

// Seconds with a sign, for filter times before the seek point.
QString signedSeconds(qint64 us)
{
    return us < 0 ? QLatin1Char('-') + ExportPlanner::formatSeconds(-us) : ExportPlanner::formatSeconds(us);
}

// Short fades at the joins so that the cuts do not click.
QString fadeFilter(int index, int count, qint64 durationUs)
{
    QStringList parts;
    const QString fade = ExportPlanner::formatSeconds(kFadeUs);
    if (index > 0)
        parts << QStringLiteral("afade=t=in:st=0:d=%1").arg(fade);
    if (index < count - 1)
        parts << QStringLiteral("afade=t=out:st=%1:d=%2").arg(ExportPlanner::formatSeconds(durationUs - kFadeUs), fade);
    return parts.join(QLatin1Char(','));
}

// Where a run reading `source` goes into it: at the keyframe at or before `startUs` (a seek to a
// later time may land on the next keyframe, decoded before pictures shown ahead of it). "-ss"
// counts from the container's start, which may lie before the first picture. A container without
// a keyframe index is read from its start: its seek may land after the keyframe, or in the middle
// of a sound frame that then fails to decode.
qint64 seekPoint(const SourceInfo& source, qint64 startUs)
{
    if (!source.seeksExactly)
        return 0;
    const auto key = std::upper_bound(source.keyframesUs.begin(), source.keyframesUs.end(), startUs + 500);
    const qint64 at = key == source.keyframesUs.begin() ? 0 : *(key - 1);
    return std::max<qint64>(0, at + source.originUs);
}

// The arguments of one copied piece: its pictures, copied beforehand into `picturesFile`, and the
// sound of the same span from the source, cut to the sample.
QStringList copyPieceArgs(const SourceInfo& source, const EffectiveSegment& seg, const QString& sourceArg,
    const QString& picturesFile, bool fade, int index, int count)
{
    QStringList args { QStringLiteral("-i"), picturesFile };
    if (!source.hasAudio)
        return args << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-c:v") << QStringLiteral("copy");
    const qint64 seekUs = seekPoint(source, seg.startUs);
    const qint64 from = seg.startUs + source.originUs - seekUs;
    const qint64 to = seg.endUs + source.originUs - seekUs;
    if (seekUs > 0)
        args << QStringLiteral("-ss") << ExportPlanner::formatSeconds(seekUs);
    args << QStringLiteral("-t") << ExportPlanner::formatSeconds(to) << QStringLiteral("-i")
         << sourceArg << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
         << QStringLiteral("1:a:0") << QStringLiteral("-c:v") << QStringLiteral("copy");
    QString filter = QStringLiteral("atrim=start=%1:end=%2,asetpts=PTS-%1/TB,%3")
                         .arg(ExportPlanner::formatSeconds(from), ExportPlanner::formatSeconds(to), kSoundFromStart);
    if (fade)
        filter += QLatin1Char(',') + fadeFilter(index, count, seg.endUs - seg.startUs);
    return args << QStringLiteral("-af") << filter;
}

// Splits the segments into at most `chunks` runs of consecutive ones with about equal durations.
QList<QList<int>> chunkSegments(const QList<EffectiveSegment>& segments, int chunks)
{
    const int n = int(segments.size());
    const int k = std::clamp(chunks, 1, std::max(n, 1));
    qint64 total = 0;
    for (const EffectiveSegment& seg : segments)
        total += seg.endUs - seg.startUs;
    QList<QList<int>> result(1);
    qint64 done = 0;
    for (int i = 0; i < n; ++i) {
        const int open = int(result.size());
        if (!result.last().isEmpty() && open < k && (done * k >= total * open || n - i <= k - open))
            result.append(QList<int>());
        result.last().append(i);
        done += segments.at(i).endUs - segments.at(i).startUs;
    }
    return result;
}

// The filter graph of one chunk: each segment taken by time from the input (seeked to the
// chunk's first segment, so times are relative to it), its sound cut to the sample, then all
// joined in order. A source on its frame grid gets its pictures on that grid with exactly each
// segment's frame count; a variable-rate one keeps its pictures' own times (one segment a chunk,
// since the join would space the pieces by their average frame distance).
struct ChunkGraph {
    const SourceInfo& source;
    qint64 seekUs = 0;
    bool fades = false;
    int totalSegments = 0;
    bool ownTimes = false;

    QString build(const QList<EffectiveSegment>& segments, const QList<int>& members, const QString& videoTail) const
    {
        const qint64 marginUs = pictureMarginUs(source);
        const QString rate = QStringLiteral("%1/%2").arg(source.frameRateNum).arg(source.frameRateDen);
        QString graph;
        QString inputs;
        for (int j = 0; j < members.size(); ++j) {
            const int i = members.at(j);
            const EffectiveSegment& seg = segments.at(i);
            const qint64 a = seg.startUs - seekUs;
            const qint64 b = seg.endUs - seekUs;
            const QString grid = ownTimes ? QString() : QStringLiteral("fps=fps=%1:start_time=0,").arg(rate);
            // A picture read a little before the segment's start (within the margin) shows at it.
            const QString pts = ownTimes ? QStringLiteral("max(PTS-%1/TB\\,0)") : QStringLiteral("PTS-%1/TB");
            graph += QStringLiteral("[0:v]trim=start=%1:end=%2,setpts=%3,%4trim=end_frame=%5[v%6];")
                         .arg(signedSeconds(a - marginUs), signedSeconds(b - marginUs),
                             pts.arg(ExportPlanner::formatSeconds(a)), grid)
                         .arg(seg.frames)
                         .arg(j);
            inputs += QStringLiteral("[v%1]").arg(j);
            if (source.hasAudio) {
                graph += QStringLiteral("[0:a]atrim=start=%1:end=%2,asetpts=PTS-%1/TB,%3")
                             .arg(ExportPlanner::formatSeconds(a), ExportPlanner::formatSeconds(b), kSoundFromStart);
                const qint64 durationUs = seg.endUs - seg.startUs;
                if (fades && durationUs > kMinFadeSegmentUs)
                    graph += QLatin1Char(',') + fadeFilter(i, totalSegments, durationUs);
                graph += QStringLiteral("[a%1];").arg(j);
                inputs += QStringLiteral("[a%1]").arg(j);
            }
        }
        const QString video = videoTail.isEmpty() ? QStringLiteral("[v]") : QStringLiteral("[vc]");
        graph += inputs
            + QStringLiteral("concat=n=%1:v=1:a=%2%3%4")
                  .arg(members.size())
                  .arg(source.hasAudio ? 1 : 0)
                  .arg(video, source.hasAudio ? QStringLiteral("[a]") : QString());
        if (!videoTail.isEmpty())
            graph += QStringLiteral(";[vc]%1[v]").arg(videoTail);
        return graph;
    }
};

// The times a piece from `startUs` to `endUs` must show its pictures at: the source's own, from
// the piece's start (a picture read a little before it counts as at its start).
QList<qint64> picturesBetween(const SourceInfo& source, qint64 startUs, qint64 endUs, qint64 marginUs)
{
    QList<qint64> times;
    const auto [first, end] = picturesIn(source, startUs, endUs, marginUs);
    for (qsizetype i = first; i < end; ++i)
        times.append(std::max<qint64>(source.framesUs.at(i) - startUs, 0));
    return times;
}

ExportPlan failed(ExportPlan plan, const QString& error)
{
    plan.ok = false;
    plan.error = error;
    return plan;
}

} // namespace

ExportPlan ExportPlanner::buildPlan(const ExportRequest& request, const FfmpegCapabilities& caps,
    const SourceInfo& source, const QString& partPath, const QSet<QString>& excluded, int lanes)
{
    ExportPlan plan;
    const SupportCheck check = checkRequest(caps, request, source);
    if (!check.ok)
        return failed(plan, check.message);

    const bool reencode = request.precision == CutPrecision::SmartReencode;
    if (reencode) {
        plan.videoEncoder = pickVideoEncoder(caps, request.format, excluded);
        if (plan.videoEncoder.isEmpty()) {
            QStringList tried(excluded.begin(), excluded.end());
            tried.sort();
            return failed(plan,
                QStringLiteral("视频编码器都打不开（已试 %1），无法输出 %2")
                    .arg(tried.join(QStringLiteral(" / ")), formatLabel(request.format)));
        }
    }

    plan.segments = effectiveSegments(request.keepSegments, request.precision, source, &plan.warnings);
    // Says why of each keep: shorter than a frame, or after the source's last picture.
    if (plan.segments.isEmpty()) {
        return failed(plan,
            plan.warnings.isEmpty()
                ? QStringLiteral("没有可导出的画面：保留段都不足一帧")
                : QStringLiteral("没有可导出的画面：%1").arg(plan.warnings.join(QStringLiteral("；"))));
    }
    for (const EffectiveSegment& seg : std::as_const(plan.segments))
        plan.outputDurationUs += seg.endUs - seg.startUs;

    const bool embedded
        = request.subtitleEmbed == SubtitleEmbed::Soft || request.subtitleEmbed == SubtitleEmbed::BurnIn;
    if (embedded || request.sidecarSrt) {
        plan.subtitles = remapSubtitles(request.subtitles, plan.segments);
        const QString srt = SubtitleExporter::toSrt(plan.subtitles);
        if (embedded) {
            if (srt.trimmed().isEmpty()) {
                return failed(plan,
                    request.subtitleEmbed == SubtitleEmbed::Soft ? QStringLiteral("保留段内没有字幕，无法软嵌字幕")
                                                                 : QStringLiteral("保留段内没有字幕，无法烧录字幕"));
            }
            plan.files.append({ QStringLiteral("subs.srt"), srt.toUtf8() });
        }
        if (request.sidecarSrt && srt.trimmed().isEmpty())
            plan.warnings << QStringLiteral("保留段内没有字幕，未生成独立 .srt");
    }

    if (reencode)
        plan.videoKbps = request.videoKbps >= 1 ? request.videoKbps : resolveVideoKbps(request, source);
    const bool mp4Segments = reencode && plan.videoEncoder.endsWith(QLatin1String("@hw"));
    const QString segmentMuxer = mp4Segments ? QStringLiteral("mp4") : QStringLiteral("matroska");
    const QString segmentPattern = mp4Segments ? QStringLiteral("seg_%1.mp4") : QStringLiteral("seg_%1.mkv");
    const bool fades = source.hasAudio && caps.filters.contains(QStringLiteral("afade")) && plan.segments.size() >= 2;
    // ffmpeg reads "name:" as a protocol, so the source always goes in as an absolute path.
    const QString sourceArg = QDir::toNativeSeparators(QFileInfo(request.sourcePath).absoluteFilePath());

    QString crop;
    if (reencode && (source.width % 2 != 0 || source.height % 2 != 0)) {
        if (source.width < 2 || source.height < 2)
            return failed(plan, QStringLiteral("原片尺寸 %1×%2 太小，无法编码").arg(source.width).arg(source.height));
        const int w = source.width & ~1;
        const int h = source.height & ~1;
        crop = QStringLiteral("crop=%1:%2:0:0").arg(w).arg(h);
        QStringList edges;
        if (w != source.width)
            edges << QStringLiteral("最右一列");
        if (h != source.height)
            edges << QStringLiteral("最下一行");
        plan.warnings << QStringLiteral("原片尺寸 %1×%2 不是偶数，编码器只收偶数尺寸：已裁去%3像素，输出 %4×%5")
                             .arg(source.width)
                             .arg(source.height)
                             .arg(edges.join(QStringLiteral("和")))
                             .arg(w)
                             .arg(h);
    }

    // Re-encoding: one run per chunk of consecutive segments, each chunk one filter graph; a
    // hardware encoder serves few sessions at once, so it gets one run for everything. Copying,
    // and re-encoding a variable-rate source, which keeps its pictures' times: one run per
    // segment, joined at the segments' planned durations.
    const bool ownTimes = keepsOwnTimes(source);
    const qint64 marginUs = pictureMarginUs(source);
    QList<QList<int>> pieces;
    if (reencode && !ownTimes) {
        pieces = chunkSegments(plan.segments, isHardwareEncoder(plan.videoEncoder) ? 1 : lanes);
        plan.lanes = int(pieces.size());
    } else {
        for (int i = 0; i < plan.segments.size(); ++i)
            pieces.append(QList<int> { i });
        plan.lanes = reencode && isHardwareEncoder(plan.videoEncoder) ? 1 : std::max(lanes, 1);
    }

    const int count = int(pieces.size());
    QString concatList = QStringLiteral("ffconcat version 1.0\n");
    qint64 offsetUs = 0;
    for (int p = 0; p < count; ++p) {
        const QList<int>& members = pieces.at(p);
        qint64 durationUs = 0;
        qint64 frames = 0;
        for (const int i : members) {
            durationUs += plan.segments.at(i).endUs - plan.segments.at(i).startUs;
            frames += plan.segments.at(i).frames;
        }
        const QString fileName = segmentPattern.arg(p, 4, 10, QLatin1Char('0'));
        // A read or decoding error ends a re-encoding run: a damaged source never passes for a
        // whole one. A copied piece's pictures were read and counted before; its sound may end
        // where a file cut short does.
        QStringList args = commonArgs();
        if (reencode)
            args << QStringLiteral("-xerror");
        PlanStep step;
        if (reencode) {
            // Filter times count from the seek point, on the source's timeline (from its first picture).
            const qint64 seekAt = seekPoint(source, plan.segments.at(members.first()).startUs);
            const qint64 seekUs = seekAt - source.originUs;
            if (seekAt > 0)
                args << QStringLiteral("-ss") << formatSeconds(seekAt) << QStringLiteral("-noaccurate_seek");
            QString video = crop;
            if (request.subtitleEmbed == SubtitleEmbed::BurnIn) {
                const QString offset = formatSeconds(offsetUs);
                if (!video.isEmpty())
                    video += QLatin1Char(',');
                video += QStringLiteral("setpts=PTS+%1/TB,subtitles=filename=subs.srt:charenc=UTF-8,setpts=PTS-%1/TB")
                             .arg(offset);
            }
            const ChunkGraph graph { source, seekUs, fades, int(plan.segments.size()), ownTimes };
            args << QStringLiteral("-i") << sourceArg << QStringLiteral("-filter_complex")
                 << graph.build(plan.segments, members, video) << QStringLiteral("-map") << QStringLiteral("[v]");
            if (source.hasAudio)
                args << QStringLiteral("-map") << QStringLiteral("[a]");
            // Pictures keep their own times: ffmpeg would otherwise put them on the stream's
            // nominal rate, dropping and repeating some.
            if (ownTimes)
                args << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-enc_time_base:v")
                     << QStringLiteral("1/1000000");
            args << videoEncodeArgs(plan.videoEncoder, plan.videoKbps);
            step.frames = frames;
            if (ownTimes) {
                const EffectiveSegment& seg = plan.segments.at(members.first());
                step.picturesUs = picturesBetween(source, seg.startUs, seg.endUs, marginUs);
            } else {
                // The graph writes its frames on the source's grid, one after the other from the first.
                const FrameRate rate(source.frameRateNum, source.frameRateDen);
                for (qint64 f = 0; f < frames; ++f)
                    step.picturesUs.append(rate.usOfFrame(f));
            }
        } else {
            const EffectiveSegment& seg = plan.segments.at(members.first());
            step.picturesFile = QStringLiteral("pictures_%1.mkv").arg(p, 4, 10, QLatin1Char('0'));
            args << copyPieceArgs(source, seg, sourceArg, step.picturesFile, fades && durationUs > kMinFadeSegmentUs,
                members.first(), int(plan.segments.size()));
            step.picturesUs = picturesBetween(source, seg.startUs, seg.endUs, marginUs);
            step.frames = seg.frames;
        }
        if (source.hasAudio) {
            args << QStringLiteral("-c:a") << QStringLiteral("flac");
            // FLAC in MP4 is still "experimental" to this ffmpeg; without this the segment fails.
            if (mp4Segments)
                args << QStringLiteral("-strict") << QStringLiteral("-2");
        }
        args << QStringLiteral("-f") << segmentMuxer << fileName;

        step.kind = PlanStep::Segment;
        step.segmentIndex = p;
        step.segmentCount = count;
        step.args = args;
        step.durationUs = durationUs;
        plan.steps.append(step);
        concatList += QStringLiteral("file '%1'\nduration %2\n").arg(fileName, formatSeconds(durationUs));
        offsetUs += durationUs;
    }
    plan.files.append({ QStringLiteral("concat.txt"), concatList.toUtf8() });

    const bool soft = request.subtitleEmbed == SubtitleEmbed::Soft;
    QStringList args = commonArgs();
    args << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-safe") << QStringLiteral("0")
         << QStringLiteral("-i") << QStringLiteral("concat.txt");
    if (soft)
        args << QStringLiteral("-i") << QStringLiteral("subs.srt");
    args << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (source.hasAudio)
        args << QStringLiteral("-map") << QStringLiteral("0:a:0");
    if (soft)
        args << QStringLiteral("-map") << QStringLiteral("1:0");
    args << QStringLiteral("-c:v") << QStringLiteral("copy");
    // Copied pictures lie as the source stores them; the pieces (Matroska) drop the display matrix
    // that turns them upright, so it is set again here. Re-encoded ones were turned upright.
    if (!reencode && source.rotation != 0)
        args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("rotate=%1").arg(source.rotation);
    if (source.hasAudio) {
        args << QStringLiteral("-c:a") << audioEncoderName(request.format) << QStringLiteral("-b:a")
             << QString::number(request.audioKbps > 0 ? request.audioKbps : 128) + QLatin1Char('k');
        if (request.format == OutputFormat::WebM)
            args << QStringLiteral("-ar") << QStringLiteral("48000");
    }
    if (soft)
        args << QStringLiteral("-c:s") << subtitleEncoderName(request.format);
    if (request.format == OutputFormat::Mp4)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    args << QStringLiteral("-f") << muxerName(request.format) << QDir::toNativeSeparators(partPath);
    PlanStep concat;
    concat.kind = PlanStep::Concat;
    concat.segmentIndex = 0;
    concat.segmentCount = count;
    concat.args = args;
    concat.durationUs = plan.outputDurationUs;
    plan.steps.append(concat);

    double total = 0;
    QList<double> costs;
    for (const PlanStep& step : std::as_const(plan.steps)) {
        double cost = double(step.durationUs);
        if (step.kind == PlanStep::Concat)
            cost *= reencode ? 0.1 : 0.5;
        costs << cost;
        total += cost;
    }
    for (int i = 0; i < plan.steps.size(); ++i)
        plan.steps[i].weight = total > 0 ? costs.at(i) / total : 1.0 / plan.steps.size();
    plan.ok = true;
    return plan;
}

QString ExportPlanner::formatSeconds(qint64 us)
{
    if (us < 0)
        us = 0;
    return QString::asprintf("%lld.%06lld", us / 1000000, us % 1000000);
}

void ExportPlanner::feedProgressLine(const QString& line, ProgressState& state)
{
    const QString text = line.trimmed();
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return;
    const QString key = text.left(eq);
    const QString value = text.mid(eq + 1);
    if (key == QLatin1String("out_time_us") || key == QLatin1String("out_time_ms")) {
        bool ok = false;
        const qint64 us = value.toLongLong(&ok);
        if (ok && us >= 0)
            state.outTimeUs = us;
    } else if (key == QLatin1String("frame")) {
        bool ok = false;
        const qint64 frames = value.toLongLong(&ok);
        if (ok && frames >= 0)
            state.frames = frames;
    } else if (key == QLatin1String("progress") && value == QLatin1String("end")) {
        state.ended = true;
    }
}

double ExportPlanner::overallFraction(const QList<PlanStep>& steps, int index, double stepFraction)
{
    if (steps.isEmpty() || index < 0)
        return 0;
    const double fraction = std::clamp(stepFraction, 0.0, 1.0);
    double sum = 0;
    for (int i = 0; i < std::min<int>(index, int(steps.size())); ++i)
        sum += steps.at(i).weight;
    if (index < steps.size())
        sum += fraction * steps.at(index).weight;
    return std::clamp(sum, 0.0, 1.0);
}

QString ExportPlanner::phaseText(const PlanStep& step, CutPrecision precision, SubtitleEmbed embed, double stepFraction)
{
    // The dialog shows the whole run's percentage beside this text: the step's figure says it is the step's.
    const int percent = int(std::lround(std::clamp(stepFraction, 0.0, 1.0) * 100));
    if (step.kind == PlanStep::Concat) {
        return (embed == SubtitleEmbed::Soft ? QStringLiteral("拼接 · 封装软字幕 · 本步 %1%")
                                             : QStringLiteral("拼接 · 音频编码 · 本步 %1%"))
            .arg(percent);
    }
    const QString seg = QStringLiteral("片段 %1 / %2 · 本段 %3%")
                            .arg(step.segmentIndex + 1)
                            .arg(step.segmentCount)
                            .arg(percent);
    if (precision == CutPrecision::KeyframeLossless)
        return QStringLiteral("切片 · 关键帧对齐 · %1").arg(seg);
    if (embed == SubtitleEmbed::BurnIn)
        return QStringLiteral("重编码 + 烧录字幕 · %1").arg(seg);
    return QStringLiteral("重编码 · %1").arg(seg);
}

} // namespace orvanta::services::cutexport
