/*
 * Takes and releases an active X grab on the connection Qt itself uses, so that the grabbed events
 * arrive in Qt's own event stream. The pointer is asked for first, and a refusal ends the call
 * before the keyboard is requested.
 */
#include "PointerGrab.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvanta::platform {

namespace {

xcb_connection_t* qtConnection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

bool grabPointerAndKeyboard(quint64 window)
{
    xcb_connection_t* c = qtConnection();
    if (!c || window == 0)
        return false;
    const auto w = xcb_window_t(window);
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    // Owner events: the program's own windows (the control bar) get their clicks as usual; the
    // rest of the screen reports to the grab window.
    xcb_grab_pointer_reply_t* pointer = xcb_grab_pointer_reply(c,
        xcb_grab_pointer(c, 1, w, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME), nullptr);
    const bool ok = pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS;
    // xcb allocates replies with malloc and leaves them to the caller; free also accepts the null
    // of a failed request.
    free(pointer);
    if (!ok)
        return false;
    // Owner events are off here, so keys go to the grab window even when another window of the
    // program would normally receive them.
    xcb_grab_keyboard_reply_t* keyboard = xcb_grab_keyboard_reply(c,
        xcb_grab_keyboard(c, 0, w, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    free(keyboard);
    xcb_flush(c);
    return true;
}

void ungrabPointerAndKeyboard()
{
    if (xcb_connection_t* c = qtConnection()) {
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        // Ungrab requests have no reply to wait for, so without the flush they could sit in the
        // output buffer while the grab stays in force.
        xcb_flush(c);
    }
}

} // namespace orvanta::platform
