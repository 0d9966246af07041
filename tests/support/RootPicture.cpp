/*
 * Fills a one-pixel pixmap with a colour and sets it on the root window both as the
 * `_XROOTPMAP_ID` property and as the background, over a short connection to the default display.
 * It returns false without a connection or an atom; the drawing requests are not checked, so true
 * does not prove that the server accepted them.
 */
#include "RootPicture.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvanta::test
{

bool setRootPicture(const QColor& colour)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // Drops the alpha byte: opaque red, 0xFFFF0000, becomes 0xFF0000.
    const uint32_t pixel = colour.rgb() & 0xFFFFFF;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all { 0, 0, 1, 1 };
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    const char name[] = "_XROOTPMAP_ID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) {
        xcb_disconnect(c);
        return false;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    std::free(atom);
    // The server paints the same picture where no compositing manager runs.
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A new background is not painted by itself; a width and height of 0 reach to the window's
    // edges, so the whole root is redrawn.
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    xcb_flush(c);
    xcb_disconnect(c);
    return true;
}

} // namespace orvanta::test
