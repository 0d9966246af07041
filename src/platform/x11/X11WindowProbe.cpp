#include "platform/x11/X11WindowProbe.h"

#include "platform/x11/XcbHandles.h"

#include <xcb/xcb.h>

namespace orvanta::platform {

X11WindowProbe::X11WindowProbe(xcb_connection_t* connection, quint32 rootWindow)
    : m_conn(connection), m_root(rootWindow)
{
    if (!m_conn)
        return;
    m_netWmState = xcb::internAtom(m_conn, "_NET_WM_STATE");
    m_netWmStateHidden = xcb::internAtom(m_conn, "_NET_WM_STATE_HIDDEN");
    m_wmState = xcb::internAtom(m_conn, "WM_STATE");
}

X11WindowProbe::State X11WindowProbe::probe(quint64 window, QRect* rect)
{
    if (!m_conn || window == 0 || window > 0xffffffffull)
        return State::Gone;
    const xcb_window_t w = xcb_window_t(window);
    // Ask everything at once; one round trip.
    const auto attrCookie = xcb_get_window_attributes(m_conn, w);
    const auto geoCookie = xcb_get_geometry(m_conn, w);
    const auto posCookie = xcb_translate_coordinates(m_conn, w, m_root, 0, 0);
    const auto netCookie = xcb_get_property(m_conn, 0, w, m_netWmState, XCB_ATOM_ATOM, 0, 64);
    const auto wmCookie = xcb_get_property(m_conn, 0, w, m_wmState, m_wmState, 0, 2);

    xcb::Reply<xcb_get_window_attributes_reply_t> attr(xcb_get_window_attributes_reply(m_conn, attrCookie, nullptr));
    xcb::Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(m_conn, geoCookie, nullptr));
    xcb::Reply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(m_conn, posCookie, nullptr));
    xcb::Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(m_conn, netCookie, nullptr));
    xcb::Reply<xcb_get_property_reply_t> wm(xcb_get_property_reply(m_conn, wmCookie, nullptr));
    if (!attr || !geo || !pos)
        return State::Gone;

    bool minimized = attr->map_state != XCB_MAP_STATE_VIEWABLE;
    if (net && net->format == 32 && m_netWmStateHidden) {
        const auto* atoms = static_cast<const quint32*>(xcb_get_property_value(net.get()));
        const int n = xcb_get_property_value_length(net.get()) / 4;
        for (int i = 0; i < n; ++i)
            minimized = minimized || atoms[i] == m_netWmStateHidden;
    }
    if (wm && wm->format == 32 && xcb_get_property_value_length(wm.get()) >= 4) {
        const quint32 state = *static_cast<const quint32*>(xcb_get_property_value(wm.get()));
        minimized = minimized || state == 3;  // IconicState
    }
    if (minimized)
        return State::Minimized;
    if (rect)
        *rect = QRect(pos->dst_x, pos->dst_y, geo->width, geo->height);
    return State::Visible;
}

}  // namespace orvanta::platform
