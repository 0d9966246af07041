#include "platform/capture/CaptureGeometry.h"

#include <algorithm>

namespace orvanta::platform {

static bool regionValid(const QRect& r) { return r.left() <= r.right() && r.top() <= r.bottom(); }

QRect shmSourceRect(const QRect& region, const QRect& output)
{
    if (!regionValid(region))
        return output;
    // Cut to the output: a region (or followed window) past its left or top edge yields its
    // visible part only, never pixels beside it.
    const QRect visible = region.translated(output.topLeft()).intersected(output);
    return visible.isEmpty() ? output : visible;
}

QRect plainSourceRect(const QRect& region, const QRect& output)
{
    if (!regionValid(region))
        return output;
    return region.translated(output.topLeft()).intersected(output);
}

}  // namespace orvanta::platform
