#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

namespace orvanta::platform {

// A picture of `area` of the desktop (root coordinates, physical pixels; cut to the root), scaled
// down to fit `fit` with its aspect ratio kept (never up), for a preview. Reads the root through an X
// connection of its own (MIT-SHM where it can, else GetImage), in bands of rows so that the server
// serves its other clients in between: callable from any thread, meant for a worker. Null with a message
// when the display cannot be read.
QImage grabDesktopScaled(const QRect& area, const QSize& fit, QString* error = nullptr);

} // namespace orvanta::platform
