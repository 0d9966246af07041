/*
 * Gathers one recording's export input from the database: its cut decisions are reduced to sorted,
 * disjoint spans to keep, then its subtitles are read, and a failure in either read ends the load.
 */
#include "cut/ExportSource.h"

#include <algorithm>

namespace orvanta::services::cut
{

QList<KeepSegment> keepSegments(const QList<database::CutDecision>& decisions)
{
    QList<KeepSegment> spans;
    for (const database::CutDecision& d : decisions) {
        // A row of another type adds nothing, and neither does time that no row covers.
        if (d.decisionType == QLatin1String("keep") || (d.decisionType == QLatin1String("cut") && !d.accepted))
            spans.append({ d.startMs, d.endMs });
    }
    if (spans.isEmpty())
        return spans;
    std::stable_sort(
        spans.begin(), spans.end(), [](const KeepSegment& a, const KeepSegment& b) { return a.startMs < b.startMs; });
    QList<KeepSegment> merged { spans.first() };
    for (int i = 1; i < spans.size(); ++i) {
        KeepSegment& last = merged.last();
        // Needs the sort above. 0–5000 followed by 1000–2000 stays 0–5000 thanks to the max;
        // 0–1000 followed by 1000–1500 becomes 0–1500.
        if (spans.at(i).startMs <= last.endMs)
            last.endMs = std::max(last.endMs, spans.at(i).endMs);
        else
            merged.append(spans.at(i));
    }
    return merged;
}

} // namespace orvanta::services::cut

namespace orvanta::services::cutexport
{

std::optional<RecordingExportSource> loadRecordingExportSource(
    int recordingId, const QString& videoPath, QString* error)
{
    RecordingExportSource source;
    source.recordingId = recordingId;
    source.videoPath = videoPath;
    QString failure;
    const QList<database::CutDecision> decisions = database::CutDecision::findByRecording(recordingId, &failure);
    if (!failure.isEmpty()) {
        if (error)
            *error = QStringLiteral("读取剪辑计划失败: %1").arg(failure);
        return std::nullopt;
    }
    source.acceptedCutCount = int(std::count_if(decisions.begin(), decisions.end(),
        [](const auto& d) { return d.decisionType == QLatin1String("cut") && d.accepted; }));
    // Taken from the raw rows, not the spans: a plan of accepted cuts alone leaves no spans, yet
    // is still a plan.
    source.noPlan = decisions.isEmpty();
    source.keepSegments = cut::keepSegments(decisions);
    // `failure` is still empty here, so it can be reused.
    source.subtitles = database::Subtitle::findByRecording(recordingId, &failure);
    if (!failure.isEmpty()) {
        if (error)
            *error = QStringLiteral("读取字幕失败: %1").arg(failure);
        return std::nullopt;
    }
    if (error)
        error->clear();
    return source;
}

} // namespace orvanta::services::cutexport
