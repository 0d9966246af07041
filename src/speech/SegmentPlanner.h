#pragma once

#include "speech/BatchAsrTypes.h"
#include "speech/SilenceDetector.h"

#include <QList>

namespace orvanta::services::asr
{

// Cuts a recording's audio into contiguous pieces of at most options.maxSegmentMs (raised to
// 1000), covering 0 to durationMs in time order. Each cut goes into the middle of the longest
// stretch of silence inside the last options.searchWindowMs (0 to max ÷ 2) before the forced
// cut, or exactly at the forced cut when there is none; among equally long stretches the later
// one in the list wins. A duration of 0 or less gives no pieces. Pure.
QList<AudioSegmentSpan> planSegments(qint64 durationMs, const QList<cut::SilenceRegion>& silences,
                                     const SegmentPlanOptions& options);

} // namespace orvanta::services::asr
