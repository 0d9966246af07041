#pragma once

class QWidget;

namespace orvanta::platform {

// Keeping the program's own windows out of screen recordings. X11 has no per-window display
// affinity, so exclusion is never in effect here: recordings can show the program's own
// overlays. GUI thread only.

// Creates the widget's native window when it has none yet (so a later exclusion on another
// platform applies to the real window), then logs that exclusion is not available and
// returns false. Nothing for a null widget.
bool setExcludedFromCapture(QWidget* widget, bool excluded);

// Always false here; never creates a native window.
bool isExcludedFromCapture(const QWidget* widget);

// Whether this platform can keep a window out of a capture at all: false on X11, where a
// window over a captured screen is recorded with it.
bool canExcludeFromCapture();

} // namespace orvanta::platform
