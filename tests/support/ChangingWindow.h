#pragma once

// A small X window of the test's own whose colour changes on every tick(), so the screen has
// content that moves. Header-only: xcb is linked by the code under test (orvanta_platform).

#include <QRect>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvanta::test {

class ChangingWindow {
public:
    // Connects to $DISPLAY and maps an override-redirect window at `rect`.
    explicit ChangingWindow(const QRect& rect) : m_rect(rect)
    {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        m_window = xcb_generate_id(m_conn);
        const quint32 values[] = {0x000000, 1};
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, screen->root, qint16(rect.x()), qint16(rect.y()),
                          quint16(rect.width()), quint16(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        m_gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, m_gc, m_window, 0, nullptr);
        map();
    }
    ~ChangingWindow()
    {
        if (!xcb_connection_has_error(m_conn)) {
            if (m_window)
                xcb_destroy_window(m_conn, m_window);
            sync();  // gone before the next test draws
        }
        xcb_disconnect(m_conn);
    }
    ChangingWindow(const ChangingWindow&) = delete;
    ChangingWindow& operator=(const ChangingWindow&) = delete;

    bool isValid() const { return m_window != 0 && !xcb_connection_has_error(m_conn); }
    quint64 id() const { return m_window; }
    QRect rect() const { return m_rect; }

    // Fills the window with one colour (0xRRGGBB) and waits until the server has drawn it.
    void fill(quint32 rgb)
    {
        xcb_change_gc(m_conn, m_gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{0, 0, quint16(m_rect.width()), quint16(m_rect.height())};
        xcb_poly_fill_rectangle(m_conn, m_window, m_gc, 1, &r);
        sync();
    }
    // The next colour of a running sequence.
    void tick() { fill(0x101010u + (++m_step * 0x030507u) % 0xe0e0e0u); }

    void map()
    {
        xcb_map_window(m_conn, m_window);
        sync();
        fill(0x404040);
    }
    void unmap()
    {
        xcb_unmap_window(m_conn, m_window);
        sync();
    }
    void resize(const QRect& rect)
    {
        m_rect = rect;
        const quint32 v[] = {quint32(rect.x()), quint32(rect.y()), quint32(rect.width()), quint32(rect.height())};
        xcb_configure_window(m_conn, m_window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             v);
        sync();
    }
    void destroy()
    {
        xcb_destroy_window(m_conn, m_window);
        sync();
        m_window = 0;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    QRect m_rect;
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    quint32 m_step = 0;
};

}  // namespace orvanta::test
