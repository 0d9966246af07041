/*
 * Walks the recording from the front, one piece per pass, until what remains fits in a single
 * piece. Each pass depends only on where the previous cut fell.
 */
#include "speech/SegmentPlanner.h"

namespace orvanta::services::asr
{

QList<AudioSegmentSpan> planSegments(qint64 durationMs, const QList<cut::SilenceRegion>& silences,
                                     const SegmentPlanOptions& options)
{
    QList<AudioSegmentSpan> spans;
    if (durationMs <= 0)
        return spans;
    const qint64 maxMs = qMax<qint64>(1000, options.maxSegmentMs);
    // Capping the window at half a piece keeps each cut at least maxMs / 2 past start, so the loop
    // always advances.
    const qint64 windowMs = qBound<qint64>(0, options.searchWindowMs, maxMs / 2);
    if (durationMs <= maxMs) {
        spans.append({ 0, durationMs });
        return spans;
    }
    qint64 start = 0;
    for (;;) {
        const qint64 nominalEnd = start + maxMs;
        const qint64 rangeStart = nominalEnd - windowMs;
        qint64 cut = nominalEnd;
        qint64 best = 0;
        for (const cut::SilenceRegion& region : silences) {
            const qint64 from = qMax(region.startMs, rangeStart);
            const qint64 to = qMin(region.endMs, nominalEnd);
            const qint64 length = to - from;
            if (from < to && length >= best) {
                cut = from + length / 2;
                best = length;
            }
        }
        spans.append({ start, cut });
        // Before each cut more than maxMs remained, and a cut lies at most maxMs on, so this last
        // piece is never empty.
        if (durationMs - cut <= maxMs) {
            spans.append({ cut, durationMs });
            return spans;
        }
        start = cut;
    }
}

} // namespace orvanta::services::asr
