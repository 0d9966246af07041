/*
 * Turns the moments a user pressed the cut mark into time ranges to remove. Each press yields one
 * range, reaching back to a subtitle line's start or a fixed distance; the ranges are then sorted
 * and merged so that none overlap.
 */
#include "cut/TranscriptCutDetectors.h"

#include <algorithm>
#include <optional>

namespace orvanta::services::cut
{

namespace
{

constexpr qint64 kAlignWindowMs = 30000;
constexpr qint64 kLookBackMs = 15000;

} // namespace

QString ManualCutDetector::reasonPrefix()
{
    return QStringLiteral("手动标记：");
}

QString ManualCutDetector::alignedReason()
{
    return reasonPrefix() + QStringLiteral("剪掉刚才");
}

QString ManualCutDetector::fallbackReason()
{
    return reasonPrefix() + QStringLiteral("剪掉刚才（无对应字幕，按 %1 秒回溯）").arg(kLookBackMs / 1000);
}

ManualCut ManualCutDetector::rangeForPress(qint64 pressMs, const QList<SubtitleLine>& lines)
{
    if (pressMs <= 0)
        return { pressMs, pressMs, QString(), false };
    std::optional<qint64> latestStart;
    for (const SubtitleLine& line : lines) {
        // Lines may come in any order. One starting exactly at the press is ignored, as it would
        // give an empty range.
        if (line.startMs < pressMs && (!latestStart || line.startMs > *latestStart))
            latestStart = line.startMs;
    }
    // A press at 40000 with the latest start at 12000 cuts 12000–40000; with it at 9000 the gap is
    // 31000, so the cut is 25000–40000.
    if (latestStart && pressMs - *latestStart <= kAlignWindowMs)
        return { std::max<qint64>(*latestStart, 0), pressMs, alignedReason(), true };
    return { std::max<qint64>(pressMs - kLookBackMs, 0), pressMs, fallbackReason(), false };
}

QList<ManualCut> ManualCutDetector::detect(const QList<qint64>& pressOffsetsMs, const QList<SubtitleLine>& lines)
{
    QList<ManualCut> spans;
    for (qint64 press : pressOffsetsMs) {
        const ManualCut span = rangeForPress(press, lines);
        if (span.startMs < span.endMs)
            spans.append(span);
    }
    // Merging looks only at the last range, so starts must ascend.
    std::stable_sort(
        spans.begin(), spans.end(), [](const ManualCut& a, const ManualCut& b) { return a.startMs < b.startMs; });
    QList<ManualCut> merged;
    for (const ManualCut& span : spans) {
        if (merged.isEmpty() || span.startMs > merged.last().endMs) {
            merged.append(span);
            continue;
        }
        ManualCut& current = merged.last();
        current.endMs = std::max(current.endMs, span.endMs);
        if (span.aligned && !current.aligned) {
            current.reason = span.reason;
            current.aligned = true;
        }
    }
    return merged;
}

} // namespace orvanta::services::cut
