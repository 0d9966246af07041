#pragma once

#include <QRect>
#include <QtGlobal>

struct xcb_connection_t;

namespace orvanta::platform {

// State of a followed top-level window, read through the EWMH and ICCCM conventions on a
// connection of the calling capture thread. Not thread-safe; one probe per connection.
class X11WindowProbe {
public:
    enum class State { Gone, Minimized, Visible };

    X11WindowProbe(xcb_connection_t* connection, quint32 rootWindow);

    // Gone: the window no longer exists. Minimized: iconic (WM_STATE), hidden
    // (_NET_WM_STATE_HIDDEN) or not viewable. Visible: `rect` receives its rectangle in root
    // coordinates (without the frame the window manager draws around it).
    State probe(quint64 window, QRect* rect);

private:
    xcb_connection_t* m_conn;
    quint32 m_root;
    quint32 m_netWmState = 0;
    quint32 m_netWmStateHidden = 0;
    quint32 m_wmState = 0;
};

}  // namespace orvanta::platform
