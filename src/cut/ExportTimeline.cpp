// Kept spans onto the source's frame and keyframe grid, and subtitles onto the output timeline.

#include "cut/ExportPlanner.h"
#include "cut/FrameTime.h"

#include <algorithm>

namespace orvanta::services::cutexport
{

using cut::KeepSegment;
using database::Subtitle;

namespace
{

// A time as the player shows it: minutes and seconds, with hours once there are any.
QString clockText(qint64 ms)
{
    if (ms >= 3600000) {
        return QString::asprintf(
            "%lld:%02lld:%02lld.%03lld", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
    }
    return QString::asprintf("%02lld:%02lld.%03lld", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

// Where a copied piece that should end at `endUs` can end: the first point at or after it where
// the pictures shown before it are exactly the packets read before them (with no such list, the
// first keyframe), else the end of the source's video. A piece never loses a kept frame.
qint64 copyEnd(const SourceInfo& source, qint64 endUs, qint64 sourceEndUs)
{
    const QList<qint64>& ends = source.cleanEndsUs.isEmpty() ? source.keyframesUs : source.cleanEndsUs;
    const auto next = std::lower_bound(ends.begin(), ends.end(), endUs - 500);
    if (next != ends.end() && (sourceEndUs <= 0 || *next < sourceEndUs))
        return *next;
    return std::max(sourceEndUs, endUs);
}

QString extraSecondsText(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 2);
}

} // namespace

QList<KeepSegment> ExportPlanner::normalizeSegments(const QList<KeepSegment>& spans)
{
    QList<KeepSegment> kept;
    for (const KeepSegment& span : spans) {
        const qint64 start = std::max<qint64>(0, span.startMs);
        if (start < span.endMs)
            kept.append({ start, span.endMs });
    }
    std::stable_sort(
        kept.begin(), kept.end(), [](const KeepSegment& a, const KeepSegment& b) { return a.startMs < b.startMs; });
    QList<KeepSegment> merged;
    for (const KeepSegment& span : std::as_const(kept)) {
        if (!merged.isEmpty() && span.startMs <= merged.last().endMs)
            merged.last().endMs = std::max(merged.last().endMs, span.endMs);
        else
            merged.append(span);
    }
    return merged;
}

QList<EffectiveSegment> ExportPlanner::effectiveSegments(
    const QList<KeepSegment>& spans, CutPrecision precision, const SourceInfo& source, QStringList* warnings)
{
    QList<EffectiveSegment> result;
    if (source.frameRateNum <= 0 || source.frameRateDen <= 0)
        return result;
    const FrameRate rate(source.frameRateNum, source.frameRateDen);
    const bool reordered = precision == CutPrecision::KeyframeLossless && source.reordered
        && (!source.cleanEndsUs.isEmpty()
            || (source.keyframePackets.size() == source.keyframesUs.size() && source.videoPackets > 0));
    // The source ends with its last picture: the container's duration counts from its start, which
    // may lie before the first picture, and includes sound running on after the last one. A source
    // cut short holds fewer pictures than it states; it is described by those it holds, and with
    // B-frames a copy stops where every picture before it has been read.
    const qint64 picturesEndUs = source.framesUs.isEmpty() ? 0 : source.framesUs.last() + rate.frameUs();
    qint64 sourceEndUs = picturesEndUs > 0 ? picturesEndUs
        : source.durationUs > 0            ? source.durationUs - source.originUs
                                           : 0;
    if (reordered && source.videoEndUs > 0)
        sourceEndUs = source.videoEndUs;
    const qint64 sourceFrames = sourceEndUs > 0 ? rate.frameOfUs(sourceEndUs) : -1;
    // A variable-rate source keeps its pictures' own times: a segment holds the pictures shown in it.
    const bool ownTimes = keepsOwnTimes(source);
    const qint64 marginUs = pictureMarginUs(source);
    // Frames a copy from `from` to `to` writes: the source's pictures between them where they are known.
    const auto copiedFrames = [&](qint64 from, qint64 to) {
        if (source.framesUs.isEmpty())
            return int(rate.frameOfUs(to) - rate.frameOfUs(from));
        const auto [first, end] = picturesIn(source, from, to, marginUs);
        return int(end - first);
    };
    bool shortTold = false;

    // A piece's start moves back to its keyframe, and with B-frames its end moves later; one note
    // per piece names both real times once the piece is done. A kept span that joins the piece
    // takes over its end (the note on the kept cut says more).
    struct Widening {
        QString span; // the kept span, as the user set it
        qint64 toUs = 0; // where the piece really starts or ends
        qint64 extraUs = 0;
    };
    Widening early;
    Widening late;
    const auto flushWidening = [&] {
        if (warnings && !early.span.isEmpty() && !late.span.isEmpty()) {
            const QString endText = late.span == early.span ? QStringLiteral("结尾已延到 %1").arg(clockText(late.toUs / 1000))
                                                             : QStringLiteral("保留段 %1 的结尾已延到 %2")
                                                                   .arg(late.span, clockText(late.toUs / 1000));
            warnings->append(
                QStringLiteral("原片含 B 帧，关键帧无损模式只能在关键帧处起止：保留段 %1 的开头已提前到 %2，%3，多留 %4 秒")
                    .arg(early.span, clockText(early.toUs / 1000), endText,
                        extraSecondsText(early.extraUs + late.extraUs)));
        } else if (warnings && !early.span.isEmpty()) {
            warnings->append(QStringLiteral("关键帧无损模式只能从关键帧开始：保留段 %1 的开头已提前到 %2，多留 %3 秒")
                                 .arg(early.span, clockText(early.toUs / 1000), extraSecondsText(early.extraUs)));
        } else if (warnings && !late.span.isEmpty()) {
            warnings->append(QStringLiteral("原片含 B 帧，关键帧无损模式只能在关键帧处收尾：保留段 %1 的结尾已延到 %2，多留 %3 秒")
                                 .arg(late.span, clockText(late.toUs / 1000), extraSecondsText(late.extraUs)));
        }
        early = {};
        late = {};
    };
    qint64 keptEndUs = 0; // the last piece's end before it was widened

    for (const KeepSegment& span : normalizeSegments(spans)) {
        qint64 startFrame = rate.frameOfMs(span.startMs);
        qint64 endFrame = rate.frameOfMs(span.endMs);
        if (sourceFrames >= 0 && endFrame > sourceFrames) {
            endFrame = sourceFrames;
            if (source.cutShort && !shortTold && warnings)
                warnings->append(QStringLiteral("原片只有 %1，已按实际长度导出").arg(clockText(sourceEndUs / 1000)));
            shortTold = shortTold || source.cutShort;
        }
        // A keep that starts where the pictures have ended holds none of them (a copy would
        // otherwise go back to the last keyframe and bring pictures the user did not keep).
        if (sourceFrames >= 0 && startFrame >= sourceFrames) {
            if (warnings) {
                warnings->append(
                    QStringLiteral("保留段 %1–%2 在原片画面结束（%3）之后，已忽略")
                        .arg(clockText(span.startMs), clockText(span.endMs), clockText((sourceEndUs + 500) / 1000)));
            }
            continue;
        }

        if (precision == CutPrecision::SmartReencode) {
            // At irregular times a keep shorter than a frame of the grid may still hold a picture:
            // it keeps the frame that picture is shown in.
            if (ownTimes && endFrame <= startFrame) {
                const auto [first, end]
                    = picturesIn(source, span.startMs * 1000 + marginUs, span.endMs * 1000 + marginUs, marginUs);
                if (first < end) {
                    const qint64 shownUs = source.framesUs.at(first) + marginUs;
                    startFrame = rate.frameOfUs(shownUs);
                    if (rate.usOfFrame(startFrame) > shownUs)
                        --startFrame;
                    endFrame = startFrame + 1;
                }
            }
            const qint64 startUs = rate.usOfFrame(startFrame);
            const qint64 endUs = rate.usOfFrame(endFrame);
            const qint64 frames
                = !ownTimes ? endFrame - startFrame : endFrame > startFrame ? copiedFrames(startUs, endUs) : 0;
            if (frames > 0) {
                result.append({ startUs, endUs, int(frames) });
            } else if (warnings) {
                warnings->append(QStringLiteral("保留段 %1–%2 不足一帧，已忽略")
                                     .arg(clockText(span.startMs), clockText(span.endMs)));
            }
            continue;
        }

        // Copy mode: the segment starts at the last keyframe at or before its start. Pictures
        // before the first shown keyframe (an edit list's start) cannot be copied: the request
        // check refuses such a keep.
        const qint64 s = rate.usOfFrame(startFrame);
        const auto it = std::upper_bound(source.keyframesUs.begin(), source.keyframesUs.end(), s + 500);
        if (it == source.keyframesUs.begin())
            continue;
        const qint64 keyUs = *(it - 1);
        const qint64 keyFrame = rate.frameOfUs(keyUs);
        if (endFrame <= keyFrame)
            continue;
        const qint64 kept = rate.usOfFrame(endFrame);
        const QString spanText = clockText(span.startMs) + QStringLiteral("–") + clockText(span.endMs);
        qint64 e = kept;
        Widening endNote;
        if (reordered) {
            // With B-frames a copied piece ends cleanly only where the packets before it in decode
            // order are exactly the frames shown before it (closed GOPs: before a keyframe; open
            // ones: before the pictures shown ahead of it). So does the whole stream.
            e = copyEnd(source, kept, sourceEndUs);
            // A piece that takes the last picture ends a frame after it: a stream whose last
            // packet has no duration states its end at that picture's own time.
            if (!source.framesUs.isEmpty() && e >= source.framesUs.last())
                e = std::max(e, source.framesUs.last() + rate.frameUs());
            // Told only when the piece ends after the keep asked to: a keep beyond the source's
            // last picture ends with it, and that is no widening.
            const qint64 askedUs = rate.usOfFrame(rate.frameOfMs(span.endMs));
            if (e - kept > 500 && e - askedUs > 500)
                endNote = { spanText, e, e - kept };
        }
        if (!result.isEmpty() && result.last().endUs >= keyUs) {
            EffectiveSegment& last = result.last();
            if (warnings) {
                warnings->append(
                    QStringLiteral("剪口 %1–%2 太短（前一关键帧在保留区内），关键帧无损模式无法剪除，已保留")
                        .arg(clockText(keptEndUs / 1000), clockText(span.startMs)));
            }
            late = endNote;
            last.endUs = std::max(last.endUs, e);
            keptEndUs = std::max(keptEndUs, kept);
            last.frames = copiedFrames(last.startUs, last.endUs);
            continue;
        }
        if (e <= keyUs)
            continue;
        flushWidening();
        if (s - keyUs > 500)
            early = { spanText, keyUs, s - keyUs };
        late = endNote;
        keptEndUs = kept;
        result.append({ keyUs, e, source.framesUs.isEmpty() ? int(rate.frameOfUs(e) - keyFrame) : copiedFrames(keyUs, e) });
    }
    flushWidening();
    return result;
}

QList<Subtitle> ExportPlanner::remapSubtitles(const QList<Subtitle>& subtitles, const QList<EffectiveSegment>& segments)
{
    QList<Subtitle> result;
    if (segments.isEmpty())
        return result;
    for (const Subtitle& sub : subtitles) {
        if (sub.startMs >= sub.endMs)
            continue;
        const qint64 a = sub.startMs * 1000;
        const qint64 b = sub.endMs * 1000;
        const auto addPiece = [&](qint64 x, qint64 y) {
            const qint64 startMs = (x + 500) / 1000;
            const qint64 endMs = (y + 500) / 1000;
            if (startMs < endMs) {
                Subtitle copy = sub;
                copy.startMs = startMs;
                copy.endMs = endMs;
                result.append(copy);
            }
        };
        qint64 offset = 0;
        bool open = false;
        qint64 pieceStart = 0;
        qint64 pieceEnd = 0;
        for (const EffectiveSegment& seg : segments) {
            const qint64 lo = std::max(a, seg.startUs);
            const qint64 hi = std::min(b, seg.endUs);
            if (lo < hi) {
                const qint64 outLo = lo - seg.startUs + offset;
                const qint64 outHi = hi - seg.startUs + offset;
                if (!open) {
                    open = true;
                    pieceStart = outLo;
                    pieceEnd = outHi;
                } else if (outLo - pieceEnd <= 1000) {
                    pieceEnd = outHi;
                } else {
                    addPiece(pieceStart, pieceEnd);
                    pieceStart = outLo;
                    pieceEnd = outHi;
                }
            }
            offset += seg.endUs - seg.startUs;
        }
        if (open)
            addPiece(pieceStart, pieceEnd);
    }
    std::stable_sort(
        result.begin(), result.end(), [](const Subtitle& x, const Subtitle& y) { return x.startMs < y.startMs; });
    return result;
}

} // namespace orvanta::services::cutexport
