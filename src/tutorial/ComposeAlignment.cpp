/*
 * Judges by duration alone whether a take fits its narration, with a fixed margin or a ratio.
 */
#include "tutorial/ComposeAlignment.h"

namespace orvanta::services::compose
{

namespace
{
constexpr qint64 kVoiceOverrunMs = 1000;
constexpr double kMaxTakeToVoice = 1.5;
} // namespace

bool isAlignedForCompose(qint64 takeMs, qint64 voiceMs)
{
    if (takeMs < voiceMs)
        return voiceMs - takeMs <= kVoiceOverrunMs;
    // A 4000 ms narration accepts takes up to 6000 ms.
    return static_cast<double>(voiceMs) * kMaxTakeToVoice >= static_cast<double>(takeMs);
}

bool isAlignedForComposeWindow(qint64 takeMs, qint64 voiceMs)
{
    return voiceMs - takeMs <= kVoiceOverrunMs;
}

} // namespace orvanta::services::compose
