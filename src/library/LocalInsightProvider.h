#pragma once

#include "library/InsightProvider.h"

namespace orvanta::services::insight
{

// Summaries and chapters by fixed rules, without a network: picked subtitle lines and
// five-minute chapters. Answers inside the call and never fails. Lengths are UTF-16 units.
class LocalInsightProvider : public IInsightProvider
{
    Q_OBJECT
public:
    using IInsightProvider::IInsightProvider;

    QString providerId() const override { return QStringLiteral("local_extract"); }
    bool isCloud() const override { return false; }
    void summarize(const QList<InsightSegment>& segments, SummaryLevel level) override;
    void splitChapters(const QList<InsightSegment>& segments) override;

    // The trimmed text, cut to maxChars units plus "…" when longer.
    static QString truncate(const QString& text, int maxChars);
    // Brief: the first line cut to 50; Medium: first, middle and last line; Detail: up to ten
    // evenly spread lines. Blank lines never count.
    static QString extractSummary(const QList<InsightSegment>& segments, SummaryLevel level);
    // One chapter per window of intervalMs that holds the start of a non-blank line, titled
    // with the first such line (cut to 30); the last window ends at the largest end. At most
    // kMaxWindows windows are looked at.
    static QList<InsightChapter> splitByInterval(const QList<InsightSegment>& segments, qint64 intervalMs);

    static constexpr int kMaxWindows = 1000;
    static constexpr qint64 kChapterIntervalMs = 300000;
};

} // namespace orvanta::services::insight
