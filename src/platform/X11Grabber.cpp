#include "platform/X11Grabber.h"

#include "platform/CursorBlend.h"
#include "platform/XcbHandles.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace orvanta::platform {

namespace {

QString errnoText(int err)
{
    return QStringLiteral("errno %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
}

QString xErrorText(const xcb_generic_error_t* e)
{
    return QStringLiteral("X 错误 %1（请求 %2.%3）").arg(e->error_code).arg(e->major_code).arg(e->minor_code);
}

// One System V shared-memory segment attached to the X server and to this process. Created
// 0600 and marked for removal as soon as both sides are attached, so nothing outlives a crash.
class ShmSegment {
public:
    ShmSegment(xcb_connection_t* c, size_t size) : m_conn(c), m_size(size) {}
    ~ShmSegment()
    {
        if (m_seg)
            xcb_shm_detach(m_conn, m_seg);
        if (m_addr)
            shmdt(m_addr);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    bool create(QString* error)
    {
        const int id = shmget(IPC_PRIVATE, m_size, IPC_CREAT | 0600);
        if (id < 0) {
            *error = QStringLiteral("shmget(%1) 失败: %2").arg(m_size).arg(errnoText(errno));
            return false;
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            *error = QStringLiteral("shmat 失败: %1").arg(errnoText(errno));
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        m_addr = addr;
        const quint32 seg = xcb_generate_id(m_conn);
        xcb_generic_error_t* e = xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, quint32(id), 0));
        shmctl(id, IPC_RMID, nullptr);
        if (e) {
            *error = QStringLiteral("xcb_shm_attach 失败: %1").arg(xErrorText(e));
            std::free(e);
            return false;
        }
        m_seg = seg;
        return true;
    }

    size_t size() const { return m_size; }
    quint32 id() const { return m_seg; }
    uchar* data() const { return static_cast<uchar*>(m_addr); }

private:
    xcb_connection_t* m_conn;
    size_t m_size;
    quint32 m_seg = 0;
    void* m_addr = nullptr;
};

// Segments reused while the frame size holds; a new size replaces the least recently used.
class ShmPool {
public:
    static constexpr size_t kMaxSegments = 2;

    ShmSegment* acquire(xcb_connection_t* c, size_t size, QString* error)
    {
        for (size_t i = 0; i < m_segments.size(); ++i) {
            if (m_segments[i]->size() == size) {
                auto seg = std::move(m_segments[i]);
                m_segments.erase(m_segments.begin() + qsizetype(i));
                m_segments.push_back(std::move(seg));
                return m_segments.back().get();
            }
        }
        auto seg = std::make_unique<ShmSegment>(c, size);
        if (!seg->create(error))
            return nullptr;
        if (m_segments.size() >= kMaxSegments)
            m_segments.erase(m_segments.begin());
        m_segments.push_back(std::move(seg));
        return m_segments.back().get();
    }
    void clear() { m_segments.clear(); }

private:
    std::vector<std::unique_ptr<ShmSegment>> m_segments;
};

}  // namespace

struct X11Grabber::Impl {
    xcb::Connection conn;
    Method method = Method::SharedMemory;
    xcb_window_t root = 0;
    QRect rootRect;
    ShmPool pool;

    quint32 damage = 0;
    quint8 damageEvent = 0;
    bool damaged = true;

    bool cursorTracked = false;
    quint8 fixesEvent = 0;
    bool cursorStale = true;
    quint32 cursorSerial = 0;
    int cursorW = 0;
    int cursorH = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<quint32> cursorPixels;
    QPoint pointer{-1, -1};
    bool pointerOnScreen = false;

    void handleEvent(xcb_generic_event_t* ev)
    {
        const quint8 type = ev->response_type & 0x7f;
        if (damage && type == quint8(damageEvent + XCB_DAMAGE_NOTIFY)) {
            damaged = true;
            xcb_damage_subtract(conn.get(), damage, XCB_NONE, XCB_NONE);
            xcb_flush(conn.get());
        } else if (cursorTracked && type == quint8(fixesEvent + XCB_XFIXES_CURSOR_NOTIFY)) {
            auto* n = reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(ev);
            if (n->cursor_serial != cursorSerial)
                cursorStale = true;
        }
    }

    void drainEvents()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn.get())) {
            handleEvent(ev);
            std::free(ev);
        }
    }

    bool fetchCursorImage()
    {
        xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> r(
            xcb_xfixes_get_cursor_image_reply(conn.get(), xcb_xfixes_get_cursor_image(conn.get()), nullptr));
        if (!r)
            return false;
        cursorStale = false;
        if (r->cursor_serial == cursorSerial && !cursorPixels.empty())
            return false;
        cursorSerial = r->cursor_serial;
        cursorW = r->width;
        cursorH = r->height;
        hotX = r->xhot;
        hotY = r->yhot;
        const quint32* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
        const int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.get());
        cursorPixels.assign(px, px + std::max(0, n));
        if (int(cursorPixels.size()) < cursorW * cursorH)
            cursorPixels.clear();
        return true;
    }
};

X11Grabber::X11Grabber() : d(std::make_unique<Impl>()) {}

X11Grabber::~X11Grabber() { close(); }

bool X11Grabber::open(Method method, int screenNumber, bool watchDamage, bool trackCursor, QString* error)
{
    close();
    int defaultScreen = 0;
    xcb::Connection conn(xcb_connect(nullptr, &defaultScreen));
    if (!conn || xcb_connection_has_error(conn.get())) {
        *error = QStringLiteral("xcb_connect(%1) 失败: 连接错误 %2")
                     .arg(qEnvironmentVariable("DISPLAY"))
                     .arg(conn ? xcb_connection_has_error(conn.get()) : -1);
        return false;
    }
    const int wanted = screenNumber < 0 ? defaultScreen : screenNumber;
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    const xcb_screen_t* screen = xcb::screenOf(conn.get(), wanted);
    if (!screen) {
        *error = QStringLiteral("X 屏幕 %1 不存在（共 %2 个）").arg(wanted).arg(xcb_setup_roots_length(setup));
        return false;
    }
    int bpp = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth)
            bpp = f.data->bits_per_pixel;
    }
    if ((screen->root_depth != 24 && screen->root_depth != 32) || bpp != 32
        || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        *error = QStringLiteral("不支持的 X 像素格式（depth %1, %2 bpp）").arg(screen->root_depth).arg(bpp);
        return false;
    }

    if (method == Method::SharedMemory) {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn.get(), &xcb_shm_id);
        xcb::Reply<xcb_shm_query_version_reply_t> v(
            shm && shm->present ? xcb_shm_query_version_reply(conn.get(), xcb_shm_query_version(conn.get()), nullptr)
                                : nullptr);
        if (!v) {
            *error = QStringLiteral("MIT-SHM 扩展不可用");
            return false;
        }
    }

    d->conn = std::move(conn);
    d->method = method;
    d->root = screen->root;
    d->rootRect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    d->damaged = true;

    if (watchDamage) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->conn.get(), &xcb_damage_id);
        if (ext && ext->present) {
            xcb::Reply<xcb_damage_query_version_reply_t> v(xcb_damage_query_version_reply(
                d->conn.get(), xcb_damage_query_version(d->conn.get(), 1, 1), nullptr));
            if (v) {
                d->damageEvent = ext->first_event;
                d->damage = xcb_generate_id(d->conn.get());
                xcb_damage_create(d->conn.get(), d->damage, d->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            }
        }
    }
    if (trackCursor) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->conn.get(), &xcb_xfixes_id);
        if (ext && ext->present) {
            xcb::Reply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
                d->conn.get(), xcb_xfixes_query_version(d->conn.get(), 4, 0), nullptr));
            if (v) {
                d->fixesEvent = ext->first_event;
                d->cursorTracked = true;
                d->cursorStale = true;
                xcb_xfixes_select_cursor_input(d->conn.get(), d->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            }
        }
    }
    xcb_flush(d->conn.get());
    return true;
}

void X11Grabber::close()
{
    if (!d->conn)
        return;
    d->pool.clear();
    if (d->damage)
        xcb_damage_destroy(d->conn.get(), d->damage);
    xcb_flush(d->conn.get());
    d->conn.reset();
    const Method method = d->method;
    d = std::make_unique<Impl>();
    d->method = method;
}

bool X11Grabber::isOpen() const { return bool(d->conn); }

bool X11Grabber::connectionBroken() const { return !d->conn || xcb_connection_has_error(d->conn.get()) != 0; }

QRect X11Grabber::rootRect() const { return d->rootRect; }

xcb_connection_t* X11Grabber::connection() const { return d->conn.get(); }

quint32 X11Grabber::rootWindow() const { return d->root; }

void X11Grabber::waitForEvents(int timeoutMs)
{
    if (!d->conn)
        return;
    xcb_generic_event_t* first = xcb_poll_for_event(d->conn.get());
    if (!first && timeoutMs > 0 && !xcb_connection_has_error(d->conn.get())) {
        pollfd pfd{xcb_get_file_descriptor(d->conn.get()), POLLIN, 0};
        ::poll(&pfd, 1, timeoutMs);
        first = xcb_poll_for_event(d->conn.get());
    }
    if (first) {
        d->handleEvent(first);
        std::free(first);
    }
    d->drainEvents();
}

bool X11Grabber::takeDamage()
{
    if (!d->conn)
        return false;
    d->drainEvents();
    if (!d->damage)
        return true;
    const bool was = d->damaged;
    d->damaged = false;
    return was;
}

bool X11Grabber::pollPointer()
{
    if (!d->conn)
        return false;
    d->drainEvents();
    bool changed = false;
    if (d->cursorTracked && d->cursorStale)
        changed = d->fetchCursorImage();
    xcb::Reply<xcb_query_pointer_reply_t> p(
        xcb_query_pointer_reply(d->conn.get(), xcb_query_pointer(d->conn.get(), d->root), nullptr));
    const QPoint pos = p && p->same_screen ? QPoint(p->root_x, p->root_y) : QPoint(-1, -1);
    const bool onScreen = p && p->same_screen;
    if (pos != d->pointer || onScreen != d->pointerOnScreen)
        changed = true;
    d->pointer = pos;
    d->pointerOnScreen = onScreen;
    return changed;
}

bool X11Grabber::grab(const QRect& area, bool drawCursor, QByteArray* out, QString* error)
{
    if (!d->conn) {
        *error = QStringLiteral("X 连接未打开");
        return false;
    }
    const QRect a = area.intersected(d->rootRect);
    if (a.isEmpty()) {
        *error = QStringLiteral("采集区域 (%1,%2 %3x%4) 不在屏幕内")
                     .arg(area.left()).arg(area.top()).arg(area.width()).arg(area.height());
        return false;
    }
    const size_t bytes = size_t(a.width()) * size_t(a.height()) * 4;
    xcb_connection_t* c = d->conn.get();
    uchar* data = nullptr;
    xcb::Reply<xcb_get_image_reply_t> plainReply;
    xcb_generic_error_t* e = nullptr;
    if (d->method == Method::SharedMemory) {
        ShmSegment* seg = d->pool.acquire(c, bytes, error);
        if (!seg)
            return false;
        xcb::Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, d->root, qint16(a.left()), qint16(a.top()), quint16(a.width()), quint16(a.height()),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg->id(), 0),
            &e));
        if (!r) {
            *error = QStringLiteral("xcb_shm_get_image 失败: %1")
                         .arg(e ? xErrorText(e) : QStringLiteral("连接错误 %1").arg(xcb_connection_has_error(c)));
            std::free(e);
            return false;
        }
        data = seg->data();
    } else {
        plainReply.reset(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d->root, qint16(a.left()), qint16(a.top()),
                          quint16(a.width()), quint16(a.height()), ~0u),
            &e));
        if (!plainReply || size_t(xcb_get_image_data_length(plainReply.get())) < bytes) {
            *error = QStringLiteral("xcb_get_image 失败: %1")
                         .arg(e ? xErrorText(e) : QStringLiteral("连接错误 %1").arg(xcb_connection_has_error(c)));
            std::free(e);
            return false;
        }
        data = xcb_get_image_data(plainReply.get());
    }
    if (drawCursor && d->pointerOnScreen && !d->cursorPixels.empty()) {
        blendCursor(data, a.width(), a.height(), a.width() * 4, d->cursorPixels.data(), d->cursorW, d->cursorH,
                    d->pointer.x() - d->hotX - a.left(), d->pointer.y() - d->hotY - a.top());
    }
    QByteArray buf(qsizetype(bytes), Qt::Uninitialized);
    std::memcpy(buf.data(), data, bytes);
    *out = std::move(buf);
    return true;
}

}  // namespace orvanta::platform
