#pragma once

#include "platform/x11/GlobalHotkey.h"
#include "platform/x11/InputHooks.h"

#include <memory>

class QObject;

namespace orvanta::platform {

// The input objects of this platform (X11). Each returns a new object owned by the caller;
// an empty result stands for a platform without that facility. The hotkey works on Qt's
// "xcb" platform only; the hooks open their own X connection from $DISPLAY. GUI thread.
std::unique_ptr<IGlobalHotkey> createGlobalHotkey(QObject* parent = nullptr);
std::unique_ptr<IKeyboardHook> createKeyboardHook(QObject* parent = nullptr);
std::unique_ptr<IMouseHook> createMouseHook(QObject* parent = nullptr);

// Whether X would let this program grab the first chord of `sequence` as a global hotkey now
// (another program, the window manager say, may hold it): tried with the grabs a registration
// makes, on an X connection of its own that ends with the call. It waits on the X server's
// answers: any thread, and meant for one other than the GUI thread. False with the reason, in the
// words the user reads, in `error`.
bool canGrabGlobalHotkey(const QKeySequence& sequence, QString* error = nullptr);

} // namespace orvanta::platform
