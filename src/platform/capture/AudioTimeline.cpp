#include "platform/capture/AudioTimeline.h"

#include <algorithm>

namespace orvanta::platform {

AudioTimeline::Join AudioTimeline::join(qint64 endUs, qint64 frames) const
{
    if (frames <= 0)
        return {};
    // Where the block's first sample belongs by its stamp, against where the stream stands.
    const qint64 offset = framesAt(endUs) - frames - m_frames;
    const qint64 tolerance = framesAt(kToleranceUs);
    if (offset > tolerance)
        return {offset, 0};
    if (-offset > tolerance)
        return {0, std::min(-offset, frames)};
    return {};
}

qint64 AudioTimeline::silenceUntil(qint64 untilUs) const
{
    return std::max<qint64>(0, framesAt(untilUs) - m_frames);
}

}  // namespace orvanta::platform
