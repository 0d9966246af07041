#pragma once

#include "style/SubtitleSources.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>

// The style analysis: turns an instructor's samples into metrics, catchphrase candidates,
// opening and closing phrases, representative texts, a draft style profile with hints for the
// AI client that completes it, and notes on how far the figures can be trusted. Pure: reads
// only its arguments, keeps no state, may run on any thread.
namespace orvanta::services::style
{

// Exactly the keys "metrics", "sources", "catchphrase_candidates", "openings", "closings",
// "samples", "draft_profile", "draft_hints" and "notes". An empty `styleId` gives
// "analyzed-yyyyMMdd-HHmm" of the local time of the call. The draft profile always passes
// validateProfile ("meta"."sources" is shortened from its end until it fits the size limit). Once `cancelled` is set the work stops soon and an empty object comes back.
QJsonObject analyzeSources(const QList<AnalyzeSource>& sources, const QString& instructorId, const QString& styleId,
    const std::atomic_bool* cancelled = nullptr);

// The unrounded price of `durationMs` of audio (negative counts as none) at `ratePerHourYuan`.
double estimateAsrCostYuan(qint64 durationMs, double ratePerHourYuan);

// At most `limit` code points: the first `limit` - 1 followed by "…" when the text is longer.
QString clipText(const QString& text, int limit);

} // namespace orvanta::services::style
