#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace orvanta::platform {

// Window-manager queries for the rest of the program. A native window travels as the X11
// window id in an unsigned 64-bit integer.
//
// Threads: call them on the GUI thread. They use the application's own X connection there (any
// other thread, or a process not on the xcb platform, gets a short-lived connection to $DISPLAY
// of its own). None of them throws.

// One window a user can choose to record.
struct CaptureWindowInfo {
    quint64 handle = 0;
    QString title; // at most 255 characters
};

// The top-level windows managed by the window manager (_NET_CLIENT_LIST; without an EWMH
// window manager, the mapped top-level children of the root) that have a title, no owner
// (WM_TRANSIENT_FOR), are not tool, dock or desktop windows nor kept off the task bar, and
// are at least 100 by 100 pixels when their rectangle can be read. `exclude` (0 for none) is
// left out. Logs the count.
QList<CaptureWindowInfo> enumerateCaptureWindows(quint64 exclude);

// The icons of a window from _NET_WM_ICON, one pixmap per size; empty when there are none
// or `handle` is 0 or not a window.
QIcon windowIcon(quint64 handle);

// The window's client area in root (physical pixel) coordinates, without the frame the window
// manager draws around it: the area a window recording captures. No value for 0 or a window
// that cannot be read.
std::optional<QRect> nativeWindowRect(quint64 handle);

// The deepest mapped descendant of `handle` under `point` (in the window's own coordinates),
// or `handle` itself when no child is there; 0 for 0 or a handle that is not a window.
quint64 nativeChildWindowAt(quint64 handle, const QPoint& point);

// The window's current picture (RGB32). Null for 0, a handle that is not a window, a
// minimised or unmapped window, a size outside 1..16384, or a window not wholly on screen
// (X11 keeps no picture of parts that are off screen).
QImage grabWindowImage(quint64 handle);

// Whether a pointer button is held down right now (false off the xcb platform): a window
// manager moves or resizes a window under its own pointer grab, so this is how a user drag
// shows itself.
bool pointerButtonsHeld();

// Window capture is available on this platform.
bool supportsWindowCapture();

} // namespace orvanta::platform
