/*
 * Judges the window, Qt platform and compositing manager afresh on each call, so the answer can
 * change at run time.
 */
#include "OpaqueOverlay.h"

#include "platform/x11/CompositingManager.h"

#include <QGuiApplication>
#include <QWidget>

namespace orvanta {

bool overlayNeedsOpaquePixels(const QWidget* window)
{
    return window->isWindow() && QGuiApplication::platformName() == QLatin1String("xcb")
        && !platform::compositingManagerRunning();
}

} // namespace orvanta
