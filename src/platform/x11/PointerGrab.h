#pragma once

#include <QtGlobal>

namespace orvanta::platform {

// An active core grab of the pointer and the keyboard for one of the program's own windows, on
// Qt's X connection: every button, motion and key event goes to that window wherever the
// pointer is, even outside the window's shape. Only on Qt's "xcb" platform; false when the
// server refuses (another client holds a grab) or `window` is 0. GUI thread only.
bool grabPointerAndKeyboard(quint64 window);
void ungrabPointerAndKeyboard();

} // namespace orvanta::platform
