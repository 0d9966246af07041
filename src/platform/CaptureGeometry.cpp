/*
 * Maps a region given relative to an output onto desktop coordinates, clipped to that output. An
 * invalid region means the whole output.
 */
#include "platform/CaptureGeometry.h"

#include <algorithm>

namespace orvanta::platform {

// QRect's right edge is left + width - 1, so a zero-sized rectangle fails here.
static bool regionValid(const QRect& r) { return r.left() <= r.right() && r.top() <= r.bottom(); }

QRect shmSourceRect(const QRect& region, const QRect& output)
{
    if (!regionValid(region))
        return output;
    const int rw = region.width();
    const int rh = region.height();
    if (region.left() == 0 && region.top() == 0 && rw == output.width() && rh == output.height())
        return output;
    const int x = std::max(region.left(), 0);
    const int y = std::max(region.top(), 0);
    // On a 1920 wide output, x 1800 with width 300 leaves 120.
    const int w = std::min(rw, output.width() - x);
    const int h = std::min(rh, output.height() - y);
    if (w <= 0 || h <= 0)
        return output;
    return QRect(output.left() + x, output.top() + y, w, h);
}

QRect plainSourceRect(const QRect& region, const QRect& output)
{
    if (!regionValid(region))
        return output;
    return region.translated(output.topLeft()).intersected(output);
}

}  // namespace orvanta::platform
