#pragma once

#include <QtGlobal>

namespace orvanta::platform {

// Draws a pointer image into a 32-bit B,G,R,x frame in place. `cursor` holds `cw` x `ch`
// pixels as 0xAARRGGBB with premultiplied alpha (the X server's pointer format); its top-left
// corner lands at (x0, y0) of the frame and only the part inside the frame is drawn. Per channel:
// alpha 0 keeps the frame, 255 takes the pointer, otherwise
// pointer + frame * (255 - alpha) / 255 in integer arithmetic. The fourth byte is never changed.
// Thread-safe (touches only its arguments).
void blendCursor(uchar* frame, int width, int height, int stride, const quint32* cursor, int cw, int ch,
                 int x0, int y0);

}  // namespace orvanta::platform
