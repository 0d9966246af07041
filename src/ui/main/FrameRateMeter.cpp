/*
 * Turns successive readings of the written video into a whole-number frame rate, using just the
 * oldest and newest of a short sliding window.
 */
#include "ui/main/FrameRateMeter.h"

#include <cmath>

namespace orvanta {

void FrameRateMeter::restart(const Reading& now)
{
    m_readings = { now };
}

int FrameRateMeter::sample(const Reading& now)
{
    m_readings.append(now);
    while (m_readings.size() > kWindowTicks + 1)
        m_readings.removeFirst();
    const Reading& first = m_readings.first();
    const Reading& last = m_readings.last();
    const qint64 lengthUs = last.lengthUs - first.lengthUs;
    if (lengthUs <= 0 || last.frames <= first.frames)
        return 0;
    // 90 frames over 3,000,000 µs give 30.
    return int(std::lround(double(last.frames - first.frames) * 1000000.0 / double(lengthUs)));
}

} // namespace orvanta
