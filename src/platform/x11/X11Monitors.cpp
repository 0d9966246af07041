/*
 * Lists the monitors of an X display and finds the Qt scale of each. One connection carries the
 * enumeration: RandR is tried first, and whatever leaves its list empty (no extension, a version
 * below 1.5, a failed reply) ends in one monitor covering the root window. Both ways build their
 * entries through the same helper, which asks Qt for the scale, so a list made off the GUI thread
 * has scale 1.0 throughout.
 */
#include "platform/x11/X11Monitors.h"

#include "core/Logger.h"
#include "platform/x11/XcbHandles.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace orvanta::platform {

namespace {

// One round trip. The length is passed because the name in an X reply has no terminating zero; a
// failed reply gives an empty name, which sends the scale look-up on to the geometry.
QString atomName(xcb_connection_t* c, xcb_atom_t atom)
{
    xcb::Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!r)
        return {};
    return QString::fromUtf8(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
}

MonitorInfo makeMonitor(int index, const QString& name, const QRect& geometry)
{
    MonitorInfo m;
    m.index = index;
    m.adapterIndex = 0;
    m.outputIndex = index;
    m.deviceName = name;
    m.name = name;
    m.geometry = geometry;
    m.scale = monitorDevicePixelRatio(name, geometry);
    m.primary = geometry.left() == 0 && geometry.top() == 0;
    return m;
}

}  // namespace

// QScreen objects belong to the GUI thread, so elsewhere the list is not touched. A name match
// wins outright, even over a better geometry.
double monitorDevicePixelRatio(const QString& name, const QRect& geometry)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return 1.0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) {
        if (!name.isEmpty() && s->name() == name)
            return s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1.0;
    }
    // Qt's width is logical and the caller's is physical: a screen 1920 wide at ratio 2 matches
    // 3840. The top left corner is compared unscaled, and the height is not compared.
    for (QScreen* s : screens) {
        const qreal dpr = s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1.0;
        const QRect logical = s->geometry();
        if (logical.topLeft() == geometry.topLeft() && qRound(logical.width() * dpr) == geometry.width())
            return dpr;
    }
    return 1.0;
}

QList<MonitorInfo> enumerateX11Monitors()
{
    int screenNumber = 0;
    xcb::Connection conn(xcb_connect(nullptr, &screenNumber));
    if (!conn || xcb_connection_has_error(conn.get())) {
        logWarning(QStringLiteral("X11ScreenCapture::enumerateMonitors xcb_connect(%1) 失败")
                       .arg(qEnvironmentVariable("DISPLAY")));
        return {};
    }
    xcb_connection_t* c = conn.get();
    const xcb_screen_t* screen = xcb::screenOf(c, screenNumber);
    if (!screen)
        return {};

    QList<MonitorInfo> result;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (ext && ext->present) {
        xcb::Reply<xcb_randr_query_version_reply_t> v(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (v && (v->major_version > 1 || v->minor_version >= 5)) {
            xcb::Reply<xcb_randr_get_monitors_reply_t> mons(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
            // The 1 in the request asks for active monitors only.
            if (mons) {
                int index = 0;
                for (auto m = xcb_randr_get_monitors_monitors_iterator(mons.get()); m.rem;
                     xcb_randr_monitor_info_next(&m)) {
                    const QRect geometry(m.data->x, m.data->y, m.data->width, m.data->height);
                    // Skipped before the index is counted, so indices stay without gaps: if the
                    // second of three is empty, the third gets index 1.
                    if (geometry.isEmpty())
                        continue;
                    result.append(makeMonitor(index, atomName(c, m.data->name), geometry));
                    ++index;
                }
            }
        }
    }
    if (result.isEmpty())
        result.append(makeMonitor(0, QStringLiteral("screen"),
                                  QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels)));
    return result;
}

}  // namespace orvanta::platform
