#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

namespace orvanta::hudshadow {

// The soft shadow under the control bar's pill: an alpha mask as large as the bar, the pill
// moved 14 px down, blurred by three box passes of radius 20 px and faded out over the 10 px
// next to the window's edges, so it reaches zero there. `shell` is the pill's rectangle in the
// bar; every length is scaled by `dpr`, and the image carries that ratio. Each box pass keeps a
// running sum, so it costs the same per pixel whatever the radius.
QImage build(const QSize& barSize, const QRectF& shell, qreal dpr);

// build()'s mask from one process-wide cache, made again only when the bar size, the shell
// rectangle or the ratio differ from the cached key. GUI thread only.
const QImage& cached(const QSize& barSize, const QRectF& shell, qreal dpr);

// How often cached() had to build the mask since the process started.
int cacheMisses();

} // namespace orvanta::hudshadow
