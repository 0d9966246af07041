#pragma once

namespace orvanta::platform {

// Whether the desktop session is a Wayland one: XDG_SESSION_TYPE is "wayland" (any case) or
// WAYLAND_DISPLAY is set. An X11 capture there sees only the XWayland windows and records a
// black or partial screen, so the screen-capture factory gives no capturer in such a session.
bool isWaylandSession();

} // namespace orvanta::platform
