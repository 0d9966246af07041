#pragma once

#include "platform/capture/IScreenCapture.h"

#include <QList>
#include <QRect>
#include <QString>

namespace orvanta::platform {

// The monitors of the default screen of $DISPLAY through RandR 1.5, in the server's order:
// index = position, adapterIndex 0 (the screen), outputIndex = position, deviceName and name =
// the RandR monitor name, geometry in physical pixels, primary = starts at (0, 0). Without
// RandR monitors the root window is one monitor named "screen". Empty, with a warning, when the
// display cannot be opened. Any thread.
QList<MonitorInfo> enumerateX11Monitors();

// The device pixel ratio of the Qt screen with this name (or, failing that, this geometry);
// 1.0 when there is no GUI application, when called off its thread, or when no screen matches.
double monitorDevicePixelRatio(const QString& name, const QRect& geometry);

}  // namespace orvanta::platform
