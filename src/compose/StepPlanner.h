#pragma once

#include "compose/ComposeTypes.h"

#include <QList>
#include <QString>

// Step planning of compose: how each take is fitted to its narration, where a take's picture
// stops changing, and how the steps lie on one 30 frames-per-second timeline. Pure functions,
// safe on any thread.
namespace orvanta::services::compose
{

constexpr int kComposeFps = 30;

// Frames of a narration: a narration never loses its last partial frame.
qint64 ceilFrames(qint64 ms);
// Frames of a take, head or tail, rounded to the nearest frame.
qint64 roundFrames(qint64 ms);
// Milliseconds at the start of frame `frames`.
qint64 msOfFrames(qint64 frames);

// The plan of a take whose content starts at its first frame; tailMs −1 when unknown.
StepPlan planStep(qint64 takeMs, qint64 voiceMs, qint64 tailMs, const Policy& policy);
// The plan compose uses for every step: skips the lead, plans by the time window when the
// content start is known, and otherwise by the rules above.
StepPlan planStep(const StepSource& source, qint64 voiceMs, const Policy& policy);

// Times (ms from the first frame) of the showinfo lines that the still-tail detection prints.
QList<qint64> changeTimesMs(const QString& text);
// The last change that is not part of a trailing run of evenly spaced changes; −1 for none.
qint64 lastMeaningfulChangeMs(const QList<qint64>& times);
qint64 lastChangeMs(const QString& text);
// Where a take's picture stops changing for good, in the take file; −1 when there is no still
// tail worth cutting (none found, or shorter than 400 ms).
qint64 parseStaticTailStart(const QString& text, qint64 takeMs);

// The steps one after the other: a head before the first, gaps between them, a tail after
// the last.
Timeline buildTimeline(const QList<StepPlan>& plans, qint64 headFrames, qint64 tailFrames, qint64 gapFrames);

// One line telling what a plan does to its take (speed-up, cut, frozen end); empty when it
// does nothing worth telling.
QString describeAdjustment(const StepPlan& plan);

} // namespace orvanta::services::compose
