#pragma once

namespace orvanta::platform {

// Text rendering choice made before the application object exists. Called on the main thread
// before QApplication is constructed.

// ORVANTA_FONT_AA, trimmed and lower-cased, equals "cleartype".
bool clearTypeRequested();

// When QT_QPA_PLATFORM is empty or unset, sets it to "xcb" for this process and returns true;
// otherwise leaves it alone and returns false. Grayscale antialiasing itself comes from the
// application's font settings.
bool preferGrayscaleTextRendering();

} // namespace orvanta::platform
