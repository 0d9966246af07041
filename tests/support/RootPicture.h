#pragma once
// Desktop setters leave the root's picture in "_XROOTPMAP_ID", where a compositing manager such
// as xcompmgr reads it; xsetroot only sets the background the X server itself paints. Tests that
// read the root through a compositor set both. The picture lives as long as this object: the X
// server frees a client's pixmaps when it disconnects (Xvfb ignores a retain close-down mode).
#include <QByteArray>
#include <QColor>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvanta::test {

class RootPicture
{
public:
    explicit RootPicture(const QColor& colour, const QString& display = QString())
    {
        const QByteArray name = display.toLocal8Bit();
        m_connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, screen->root_depth, pixmap, screen->root, 1, 1);
        const xcb_gcontext_t gc = xcb_generate_id(m_connection);
        const uint32_t pixel = colour.rgb() & 0xFFFFFF;
        xcb_create_gc(m_connection, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t all { 0, 0, 1, 1 };
        xcb_poly_fill_rectangle(m_connection, pixmap, gc, 1, &all);
        xcb_free_gc(m_connection, gc);
        const char atomName[] = "_XROOTPMAP_ID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof atomName - 1, atomName), nullptr);
        if (!atom)
            return;
        m_root = screen->root;
        m_atom = atom->atom;
        std::free(atom);
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_change_property_checked(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_atom,
                                                      XCB_ATOM_PIXMAP, 32, 1, &pixmap));
        m_valid = error == nullptr;
        std::free(error);
    }

    ~RootPicture()
    {
        if (m_valid) {
            xcb_delete_property(m_connection, m_root, m_atom);
            xcb_flush(m_connection);
        }
        xcb_disconnect(m_connection);
    }

    RootPicture(const RootPicture&) = delete;
    RootPicture& operator=(const RootPicture&) = delete;

    bool isValid() const { return m_valid; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_atom = XCB_NONE;
    bool m_valid = false;
};

} // namespace orvanta::test
