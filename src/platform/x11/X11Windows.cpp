// Window listing, rectangles, icons and grabs over the X server (EWMH/ICCCM properties).
#include "platform/x11/X11Windows.h"

#include "core/Logger.h"
#include "platform/x11/X11TextProperty.h"
#include "platform/x11/XcbHandles.h"

#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace orvanta::platform {

namespace {

// The application's X connection on the GUI thread of an xcb application, else one of our
// own for the length of the call.
class XConnection {
public:
    XConnection()
    {
        int screenNumber = 0;
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = app && QThread::currentThread() == app->thread()
            ? app->nativeInterface<QNativeInterface::QX11Application>()
            : nullptr;
        if (x11 && x11->connection()) {
            m_conn = x11->connection();
        } else {
            m_own.reset(xcb_connect(nullptr, &screenNumber));
            if (!m_own || xcb_connection_has_error(m_own.get()))
                return;
            m_conn = m_own.get();
        }
        if (const xcb_screen_t* screen = xcb::screenOf(m_conn, screenNumber))
            m_root = screen->root;
    }

    bool ok() const { return m_conn && m_root; }
    xcb_connection_t* get() const { return m_conn; }
    xcb_window_t root() const { return m_root; }

    // Interned once per connection: the application's connection keeps its atoms for the
    // process, a connection of our own for its length.
    xcb_atom_t atom(const char* name) const
    {
        QHash<QByteArray, xcb_atom_t>& cache = m_own ? m_atoms : applicationAtoms();
        const QByteArray key = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
        if (const auto it = cache.constFind(key); it != cache.cend())
            return *it;
        const xcb_atom_t value = xcb::internAtom(m_conn, name);
        if (value != XCB_ATOM_NONE)
            cache.insert(QByteArray(name), value);
        return value;
    }

    xcb::Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                             uint32_t maxWords = 1024) const
    {
        xcb::Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, w, prop, type, 0, maxWords), nullptr));
        if (r && r->format == 0)
            r.reset(); // property absent or of another type
        return r;
    }

    QList<xcb_atom_t> atoms(xcb_window_t w, const char* prop) const
    {
        QList<xcb_atom_t> out;
        const auto r = property(w, atom(prop), XCB_ATOM_ATOM);
        if (r && r->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
            out = QList<xcb_atom_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
        }
        return out;
    }

    xcb::Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t w) const
    {
        return xcb::Reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr));
    }

    xcb::Reply<xcb_get_geometry_reply_t> geometry(xcb_window_t w) const
    {
        return xcb::Reply<xcb_get_geometry_reply_t>(xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr));
    }

private:
    // The application's connection is used on the GUI thread only.
    static QHash<QByteArray, xcb_atom_t>& applicationAtoms()
    {
        static QHash<QByteArray, xcb_atom_t> atoms;
        return atoms;
    }

    xcb::Connection m_own;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    mutable QHash<QByteArray, xcb_atom_t> m_atoms;
};

QByteArray propertyBytes(const xcb_get_property_reply_t* r)
{
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
}

// _NET_WM_NAME, else WM_NAME in the encoding its type names (older programs, xterm among them,
// set COMPOUND_TEXT).
QString windowTitle(const XConnection& x, xcb_window_t w)
{
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    if (const auto r = x.property(w, x.atom("_NET_WM_NAME"), utf8); r && r->format == 8) {
        const QString title = QString::fromUtf8(propertyBytes(r.get()));
        if (!title.isEmpty())
            return title;
    }
    const auto r = x.property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    if (!r || r->format != 8)
        return QString();
    if (r->type == utf8)
        return QString::fromUtf8(propertyBytes(r.get()));
    if (r->type == XCB_ATOM_STRING)
        return QString::fromLatin1(propertyBytes(r.get()));
    return decodeTextProperty(propertyBytes(r.get()), r->type, r->format);
}

bool hasOwner(const XConnection& x, xcb_window_t w)
{
    const auto r = x.property(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    return r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4
        && *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get())) != 0;
}

// Windows that a task bar would not show: tool palettes, docks, the desktop and windows that
// ask to be kept off it.
bool isToolWindow(const XConnection& x, xcb_window_t w)
{
    const QList<xcb_atom_t> types = x.atoms(w, "_NET_WM_WINDOW_TYPE");
    for (const char* name : {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_DOCK",
                             "_NET_WM_WINDOW_TYPE_DESKTOP"}) {
        if (types.contains(x.atom(name)))
            return true;
    }
    return x.atoms(w, "_NET_WM_STATE").contains(x.atom("_NET_WM_STATE_SKIP_TASKBAR"));
}

QList<xcb_window_t> topLevelWindows(const XConnection& x)
{
    QList<xcb_window_t> out;
    if (const auto r = x.property(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536); r && r->format == 32) {
        const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
        out = QList<xcb_window_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
        return out;
    }
    // No EWMH window manager: the mapped, managed-style children of the root.
    xcb::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const auto attrs = x.attributes(children[i]);
        if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && !attrs->override_redirect)
            out.append(children[i]);
    }
    return out;
}

std::optional<QRect> windowRect(const XConnection& x, xcb_window_t w)
{
    const auto geo = x.geometry(w);
    if (!geo)
        return std::nullopt;
    xcb::Reply<xcb_translate_coordinates_reply_t> pos(
        xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), w, x.root(), 0, 0), nullptr));
    if (!pos)
        return std::nullopt;
    // The client area without the window manager's frame: what a window recording captures.
    return QRect(pos->dst_x, pos->dst_y, geo->width, geo->height);
}

bool isMinimized(const XConnection& x, xcb_window_t w, const xcb_get_window_attributes_reply_t& attrs)
{
    return attrs.map_state != XCB_MAP_STATE_VIEWABLE
        || x.atoms(w, "_NET_WM_STATE").contains(x.atom("_NET_WM_STATE_HIDDEN"));
}

} // namespace

QList<CaptureWindowInfo> enumerateCaptureWindows(quint64 exclude)
{
    QList<CaptureWindowInfo> out;
    const XConnection x;
    if (x.ok()) {
        for (xcb_window_t w : topLevelWindows(x)) {
            if (hasOwner(x, w))
                continue;
            const QString title = windowTitle(x, w).left(255);
            if (title.isEmpty() || isToolWindow(x, w))
                continue;
            if (const auto rect = windowRect(x, w); rect && (rect->width() < 100 || rect->height() < 100))
                continue;
            if (exclude != 0 && w == exclude)
                continue;
            out.append({w, title});
        }
    }
    logInfo(QStringLiteral("enumerateCaptureWindows: 枚举到 %1 个可录制窗口").arg(out.size()));
    return out;
}

QIcon windowIcon(quint64 handle)
{
    QIcon icon;
    const XConnection x;
    if (handle == 0 || !x.ok() || !x.attributes(xcb_window_t(handle)))
        return icon;
    // Up to 4 MiB of icon data: width, height, then width*height ARGB pixels, repeated.
    const auto r = x.property(xcb_window_t(handle), x.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 1u << 20);
    if (!r || r->format != 32)
        return icon;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    qint64 left = xcb_get_property_value_length(r.get()) / 4;
    while (left >= 2) {
        const qint64 w = data[0], h = data[1];
        if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || w * h > left - 2)
            break;
        QImage image(int(w), int(h), QImage::Format_ARGB32);
        for (int row = 0; row < int(h); ++row)
            std::memcpy(image.scanLine(row), data + 2 + row * w, size_t(w) * 4);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
        data += 2 + w * h;
        left -= 2 + w * h;
    }
    return icon;
}

std::optional<QRect> nativeWindowRect(quint64 handle)
{
    const XConnection x;
    if (handle == 0 || !x.ok())
        return std::nullopt;
    return windowRect(x, xcb_window_t(handle));
}

quint64 nativeChildWindowAt(quint64 handle, const QPoint& point)
{
    const XConnection x;
    if (handle == 0 || !x.ok() || !x.geometry(xcb_window_t(handle)))
        return 0;
    xcb_window_t current = xcb_window_t(handle);
    int16_t px = int16_t(point.x()), py = int16_t(point.y());
    for (int depth = 0; depth < 256; ++depth) {
        // Asked of the window about itself, the server names the topmost mapped child there.
        xcb::Reply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
            x.get(), xcb_translate_coordinates(x.get(), current, current, px, py), nullptr));
        if (!r || r->child == XCB_WINDOW_NONE)
            break;
        xcb::Reply<xcb_translate_coordinates_reply_t> inChild(xcb_translate_coordinates_reply(
            x.get(), xcb_translate_coordinates(x.get(), current, r->child, px, py), nullptr));
        if (!inChild)
            break;
        current = r->child;
        px = inChild->dst_x;
        py = inChild->dst_y;
    }
    return current;
}

QImage grabWindowImage(quint64 handle)
{
    const XConnection x;
    if (handle == 0 || !x.ok())
        return QImage();
    const auto w = xcb_window_t(handle);
    const auto attrs = x.attributes(w);
    if (!attrs || isMinimized(x, w, *attrs))
        return QImage();
    const auto geo = x.geometry(w);
    if (!geo || geo->width < 1 || geo->height < 1 || geo->width > 16384 || geo->height > 16384)
        return QImage();
    xcb::Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        x.get(), xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u), nullptr));
    if (!img || (img->depth != 24 && img->depth != 32))
        return QImage();
    const int length = xcb_get_image_data_length(img.get());
    const int stride = geo->height ? length / geo->height : 0;
    if (stride < geo->width * 4)
        return QImage(); // not 32 bits per pixel
    const QImage view(xcb_get_image_data(img.get()), geo->width, geo->height, stride, QImage::Format_RGB32);
    return view.copy();
}

bool pointerButtonsHeld()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
    if (!conn)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr), &std::free);
    return reply && (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3));
}

bool supportsWindowCapture() { return true; }

} // namespace orvanta::platform
