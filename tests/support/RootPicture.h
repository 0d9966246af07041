#pragma once

#include <QColor>

namespace orvanta::test
{

// Gives the root window of $DISPLAY a one-colour picture the way desktop setters do: as its
// background and in "_XROOTPMAP_ID", where a compositing manager reads it (xsetroot sets only
// the background the X server paints; xcompmgr then shows grey). The picture outlives this
// process's connection. False when the display cannot be reached.
bool setRootPicture(const QColor& colour);

} // namespace orvanta::test
