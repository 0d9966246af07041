/*
 * Converts between clock times and frame numbers on a fixed grid, and uses that grid to judge and
 * select a source's pictures. The selection is a binary search, so `framesUs` must be in ascending
 * order.
 */
#include "cut/FrameTime.h"

#include "cut/MediaProbe.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

namespace orvanta::services::cutexport
{

namespace
{

constexpr qint64 kUsPerSecond = 1000000;

qint64 nearest(qint64 value, qint64 mul, qint64 div)
{
    return av_rescale_rnd(value, mul, div, AV_ROUND_NEAR_INF);
}

} // namespace

FrameRate::FrameRate(qint64 num, qint64 den)
{
    if (num <= 0 || den <= 0)
        return;
    int n = 0;
    int d = 0;
    // 60000/2002 becomes 30000/1001. Both parts end up within an int, so `m_den * kUsPerSecond`
    // can't overflow 64 bits.
    av_reduce(&n, &d, num, den, INT_MAX);
    m_num = n;
    m_den = d;
}

qint64 FrameRate::frameOfMs(qint64 ms) const
{
    // ms × num / (den × 1000): den stays below 2^31 in every stream, so the divisor fits.
    return isValid() ? nearest(ms, m_num, m_den * 1000) : 0;
}

qint64 FrameRate::frameOfUs(qint64 us) const
{
    return isValid() ? nearest(us, m_num, m_den * kUsPerSecond) : 0;
}

qint64 FrameRate::usOfFrame(qint64 frame) const
{
    return isValid() ? av_rescale_rnd(frame, m_den * kUsPerSecond, m_num, AV_ROUND_ZERO) : 0;
}

bool picturesOnGrid(const QList<qint64>& picturesUs, const FrameRate& rate)
{
    if (!rate.isValid())
        return false;
    const qint64 tolerance = std::max<qint64>(rate.frameUs() / 4, 1);
    for (qsizetype i = 0; i < picturesUs.size(); ++i) {
        // Picture i is held against frame i, so one missing picture shifts all later ones by a
        // whole frame and fails the test. At 25 fps the tolerance is 10000 µs.
        if (std::llabs(picturesUs.at(i) - rate.usOfFrame(i)) > tolerance)
            return false;
    }
    return true;
}

qint64 pictureMarginUs(const SourceInfo& source)
{
    const FrameRate rate(source.frameRateNum, source.frameRateDen);
    qint64 margin = rate.isValid() ? rate.frameUs() / 2 : 20000;
    for (qsizetype i = 1; i < source.framesUs.size(); ++i)
        margin = std::min(margin, (source.framesUs.at(i) - source.framesUs.at(i - 1)) / 2);
    return std::max<qint64>(margin, 1);
}

bool keepsOwnTimes(const SourceInfo& source)
{
    // An empty list would pass as on the grid, so unknown times are ruled out first.
    return !source.framesUs.isEmpty()
        && !picturesOnGrid(source.framesUs, FrameRate(source.frameRateNum, source.frameRateDen));
}

std::pair<qsizetype, qsizetype> picturesIn(const SourceInfo& source, qint64 fromUs, qint64 toUs, qint64 marginUs)
{
    const QList<qint64>& times = source.framesUs;
    // Both bounds move by the same margin, so ranges that meet at a time share an index and no
    // picture is taken twice or lost.
    const qsizetype first = std::lower_bound(times.begin(), times.end(), fromUs - marginUs) - times.begin();
    const qsizetype end = std::lower_bound(times.begin(), times.end(), toUs - marginUs) - times.begin();
    return { first, std::max(first, end) };
}

} // namespace orvanta::services::cutexport
