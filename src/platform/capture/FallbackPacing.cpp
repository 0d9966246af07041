/*
 * Paces two alternating capture slots and filters their finished frames so that both the numbers
 * and the timestamps sent strictly rise.
 */
#include "platform/capture/FallbackPacing.h"

namespace orvanta::platform {

qint64 FallbackSchedule::intervalUs(int fps)
{
    return fps > 0 ? 1000000 / fps : 33333;
}

qint64 FallbackSchedule::resumeAfterLate(qint64 nowUs, qint64 baseUs, qint64 intervalUs, int slot)
{
    // With base 0, interval 33333 and now 100000, k is 3: slot 0 resumes at frame 4, slot 1 at 5.
    const qint64 k = (nowUs - baseUs) / intervalUs;
    qint64 n = k + 1;
    if ((n & 1) != (slot & 1))
        ++n;
    return n;
}

void FrameOrderGate::reset()
{
    m_lastFrameNo = -1;
    m_lastTimestampUs = -1;
    m_framesEmitted = 0;
    m_outOfOrderDrops = 0;
}

std::optional<qint64> FrameOrderGate::admit(qint64 frameNo, qint64 tsUs)
{
    if (m_lastFrameNo >= frameNo) {
        ++m_outOfOrderDrops;
        return std::nullopt;
    }
    m_lastFrameNo = frameNo;
    // After 5000, a raw stamp of 4990 goes out as 5001.
    if (tsUs <= m_lastTimestampUs)
        tsUs = m_lastTimestampUs + 1;
    m_lastTimestampUs = tsUs;
    ++m_framesEmitted;
    return tsUs;
}

}  // namespace orvanta::platform
