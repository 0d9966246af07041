#include "ui/main/FrameRateMeter.h"

#include <cmath>

namespace orvanta {

void FrameRateMeter::restart(qint64 frames)
{
    m_clock.start();
    m_samples = { { 0, frames } };
}

int FrameRateMeter::sample(qint64 frames)
{
    if (!m_clock.isValid())
        restart(frames);
    m_samples.append({ m_clock.elapsed(), frames });
    while (m_samples.size() > kWindowTicks + 1)
        m_samples.removeFirst();
    const Sample& first = m_samples.first();
    const Sample& last = m_samples.last();
    const qint64 ms = last.atMs - first.atMs;
    if (ms <= 0 || last.frames <= first.frames)
        return 0;
    return int(std::lround(double(last.frames - first.frames) * 1000.0 / double(ms)));
}

} // namespace orvanta
