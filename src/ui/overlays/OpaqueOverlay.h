#pragma once

class QWidget;

namespace orvanta {

// Whether an overlay window must paint only opaque pixels: on X11 without a compositing
// manager a translucent window's transparent pixels show as black, so such windows set a mask
// to what they paint and leave out every half-transparent fill. False for child widgets.
bool overlayNeedsOpaquePixels(const QWidget* window);

} // namespace orvanta
