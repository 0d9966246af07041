/*
 * Builds summaries and chapters from the subtitle lines themselves, picked by position or by time.
 * The two overrides compute the whole result first and then emit it inside the call, so the
 * caller's segments are no longer needed when a slot clears them. The helpers are static and keep
 * no state.
 */
#include "library/LocalInsightProvider.h"

#include <algorithm>

namespace orvanta::services::insight
{

void LocalInsightProvider::summarize(const QList<InsightSegment>& segments, SummaryLevel level)
{
    emit summaryReady(extractSummary(segments, level));
}

void LocalInsightProvider::splitChapters(const QList<InsightSegment>& segments)
{
    emit chaptersReady(splitByInterval(segments, kChapterIntervalMs));
}

QString LocalInsightProvider::truncate(const QString& text, int maxChars)
{
    const QString trimmed = text.trimmed();
    // Measured after trimming. The ellipsis comes on top, so a limit of 50 can give 51 units.
    if (trimmed.size() > maxChars)
        return trimmed.left(std::max(0, maxChars)) + QChar(0x2026);
    return trimmed;
}

QString LocalInsightProvider::extractSummary(const QList<InsightSegment>& segments, SummaryLevel level)
{
    QStringList lines;
    for (const InsightSegment& segment : segments) {
        const QString line = segment.text.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    const qsizetype n = lines.size();
    if (n == 0)
        return {};
    switch (level) {
    case SummaryLevel::Brief:
        return truncate(lines.first(), 50);
    case SummaryLevel::Medium: {
        QStringList picked { lines.first() };
        if (n > 2)
            picked << lines.at(n / 2);
        if (n > 1)
            picked << lines.last();
        // Five lines give indexes 0, 2 and 4, two give both, one gives itself. Equal texts are
        // merged, so fewer lines may remain.
        picked.removeDuplicates();
        return picked.join(QLatin1Char('\n'));
    }
    case SummaryLevel::Detail: {
        if (n <= 10)
            return lines.join(QLatin1Char('\n'));
        QStringList picked;
        // For 25 lines the step is 2.5 and the indexes are 0, 2, 5, 7 and so on up to 22.
        for (int i = 0; i < 10; ++i)
            picked << lines.at(qsizetype(i * (double(n) / 10.0)));
        return picked.join(QLatin1Char('\n'));
    }
    }
    return lines.first();
}

QList<InsightChapter> LocalInsightProvider::splitByInterval(const QList<InsightSegment>& segments, qint64 intervalMs)
{
    QList<InsightChapter> chapters;
    // An interval of 0 or less would never move the window forward.
    if (segments.isEmpty() || intervalMs <= 0)
        return chapters;
    qint64 total = 0;
    for (const InsightSegment& segment : segments)
        total = std::max(total, segment.endMs);
    if (total == 0)
        return chapters;

    // At most kMaxWindows windows, and no sum that could pass the int64 range.
    qint64 windowStart = 0;
    for (int window = 0; window < kMaxWindows && windowStart < total; ++window) {
        // With a total of 700,000 and five-minute windows: 0 to 300,000, to 600,000, to 700,000.
        const qint64 windowEnd = total - windowStart > intervalMs ? windowStart + intervalMs : total;
        for (const InsightSegment& segment : segments) {
            // The window's end is exclusive, so a line starting at 300,000 titles the second
            // window. A window without a match leaves a gap.
            if (segment.startMs >= windowStart && segment.startMs < windowEnd && !segment.text.trimmed().isEmpty()) {
                chapters << InsightChapter { windowStart, windowEnd, truncate(segment.text, 30) };
                break;
            }
        }
        windowStart = windowEnd;
    }
    return chapters;
}

} // namespace orvanta::services::insight
