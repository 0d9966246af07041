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

} // namespace orvanta::platform
