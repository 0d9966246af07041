#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace orvanta::overlayplacement {

// Where a window of `size` can go so that it lies wholly on one of `screens` and clear of
// `capture` grown by 4 px, with 8 px gaps: above, below, right or left of the capture on the
// screen that holds the capture's centre, then that screen's corners, then the top centre of
// the other screens. None when the capture is invalid, the size is empty, there is no screen or
// no spot fits. `capture` and `screens` share one global logical coordinate system; pass the
// screens' available geometries in QGuiApplication::screens() order. A pure function.
std::optional<QPoint> placeOutside(const QSize& size, const QRect& capture, const QList<QRect>& screens);

} // namespace orvanta::overlayplacement
