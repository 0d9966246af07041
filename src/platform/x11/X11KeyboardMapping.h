// Internal to this folder's X11 sources: include it from .cpp files only, so that xcb stays out
// of the public headers.
#pragma once

#include "platform/x11/XcbHandles.h"

#include <QAbstractNativeEventFilter>
#include <QList>

#include <optional>

namespace orvanta::platform {

// The keyboard's keycode table and the modifier bit NumLock sets on Qt's X connection, read once
// and again after the server announces a change of either. Each read is a round trip, which a
// busy X server (a screen capture running) answers late, and the recording's own hotkeys are
// grabbed as the recording starts. GUI thread only.
class X11KeyboardMapping : public QAbstractNativeEventFilter {
public:
    // The mapping of connection c, made anew when c is not the connection of the last call.
    static X11KeyboardMapping& of(xcb_connection_t* c);

    X11KeyboardMapping(const X11KeyboardMapping&) = delete;
    X11KeyboardMapping& operator=(const X11KeyboardMapping&) = delete;
    ~X11KeyboardMapping() override;

    // The keycodes that carry any of the keysyms, each once; empty when none does.
    QList<quint8> keycodesFor(const QList<quint32>& keysyms);
    // The modifier bit that NumLock sets on this server (usually Mod2), 0 when none.
    quint16 numLockMask();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    explicit X11KeyboardMapping(xcb_connection_t* c);

    xcb_connection_t* const m_connection;
    xcb::KeySymbols m_symbols;
    std::optional<quint16> m_numLock;
};

} // namespace orvanta::platform
