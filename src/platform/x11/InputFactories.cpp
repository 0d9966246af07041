/*
 * Binds the platform's input interfaces to their X11 classes: each factory constructs one concrete
 * object and hands it back as its interface, so callers need none of the X11 headers.
 */
#include "platform/x11/InputFactories.h"

#include "platform/x11/X11GlobalHotkey.h"
#include "platform/x11/X11InputHooks.h"

namespace orvanta::platform {

std::unique_ptr<IGlobalHotkey> createGlobalHotkey(QObject* parent)
{
    return std::make_unique<X11GlobalHotkey>(parent);
}

std::unique_ptr<IKeyboardHook> createKeyboardHook(QObject* parent)
{
    return std::make_unique<X11KeyboardHook>(parent);
}

std::unique_ptr<IMouseHook> createMouseHook(QObject* parent)
{
    return std::make_unique<X11MouseHook>(parent);
}

} // namespace orvanta::platform
