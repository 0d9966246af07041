#pragma once

#include <QtGlobal>

// The two tests by which compose judges whether a take's content fits its step's narration.
// The take bookkeeping of tutorials applies the same tests when a take is stored.
namespace orvanta::services::compose
{

// For takes without a content start: a shorter take is aligned when the narration is at most
// 1000 ms longer; a longer take when narration × 1.5 ≥ take.
bool isAlignedForCompose(qint64 takeMs, qint64 voiceMs);

// For takes with a content start (time-window planning): aligned when the narration is at
// most 1000 ms longer than the content; any longer content is aligned.
bool isAlignedForComposeWindow(qint64 takeMs, qint64 voiceMs);

} // namespace orvanta::services::compose
