/*
 * Copies a rectangle of the X root window into frames, through MIT-SHM segments or plain GetImage
 * replies, and can draw the pointer into the pixels. open() checks the server's pixel format and
 * subscribes to damage, cursor and motion events; these set flags in Impl, which hasChanges()
 * reads and grab() resets. Each frame holds its memory through a keeper whose release, on
 * whichever thread, frees that memory for reuse or returns it and lowers the lent count. Keepers
 * do not refer to the grabber, so frames can outlive close(), which swaps in a fresh Impl.
 */
#include "platform/x11/X11Grabber.h"

#include "platform/capture/CursorBlend.h"
#include "platform/x11/XcbHandles.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace orvanta::platform {

// The shared-memory pool is a member of X11Grabber::Impl, so its types need a name of their own
// (an anonymous namespace here would differ from one translation unit to the next).
namespace x11shm {

QString errnoText(int err)
{
    return QStringLiteral("errno %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
}

// The request is shown as major.minor. For an extension such as MIT-SHM the major code is the one
// the server assigned to the extension, and the minor code tells which of its requests failed.
QString xErrorText(const xcb_generic_error_t* e)
{
    return QStringLiteral("X 错误 %1（请求 %2.%3）").arg(e->error_code).arg(e->major_code).arg(e->minor_code);
}

// The memory of one System V segment in this process. Created 0600 and marked for removal as
// soon as both sides are attached, so nothing outlives a crash; unmapped when the last holder
// (the pool or a lent frame) lets go, which may be after the X connection is gone.
struct ShmMemory {
    void* addr = nullptr;
    size_t size = 0;
    ~ShmMemory()
    {
        // addr stays null until shmat has succeeded, so an object dropped after a failed attach
        // has nothing to unmap.
        if (addr)
            shmdt(addr);
    }
};

// A segment attached to the server (id `seg` on this connection) and to this process.
struct PoolSlot {
    std::shared_ptr<ShmMemory> memory;
    quint32 seg = 0;
    // Shared rather than a plain member, because a lent frame clears it when it is dropped,
    // possibly after the pool has removed the slot.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

// Creates a segment and attaches it on both sides. The slot is written only on success, so a
// failed call leaves it as it was.
bool createSegment(xcb_connection_t* c, size_t size, PoolSlot* slot, QString* error)
{
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        *error = QStringLiteral("shmget(%1) 失败: %2").arg(size).arg(errnoText(errno));
        return false;
    }
    auto memory = std::make_shared<ShmMemory>();
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as (void*)-1, not as null.
    if (addr == reinterpret_cast<void*>(-1)) {
        *error = QStringLiteral("shmat 失败: %1").arg(errnoText(errno));
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    memory->addr = addr;
    memory->size = size;
    const quint32 seg = xcb_generate_id(c);
    // The checked request waits for the server's answer, so the server has finished attaching
    // before the segment is marked for removal on the next line.
    xcb_generic_error_t* e = xcb_request_check(c, xcb_shm_attach_checked(c, seg, quint32(id), 0));
    // Runs whether or not the attach worked. A marked segment lives on while somebody is attached;
    // after a failure the last holder is `memory`, and its destructor lets the kernel free it.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
        *error = QStringLiteral("xcb_shm_attach 失败: %1").arg(xErrorText(e));
        std::free(e);
        return false;
    }
    slot->memory = std::move(memory);
    slot->seg = seg;
    return true;
}

// Up to kMaxFramesLent segments, created as frames are lent. A slot is busy from its grab until
// the last copy of its frame is dropped; a free slot of another size is replaced.
class ShmPool {
public:
    // A free slot holding `size` bytes, nullptr with an empty error when every slot is lent.
    PoolSlot* acquire(xcb_connection_t* c, size_t size, QString* error)
    {
        // Remembers a free slot of the wrong size, used only if no slot fits and the pool may not
        // grow.
        PoolSlot* other = nullptr;
        for (PoolSlot& slot : m_slots) {
            // Pairs with the release store in the frame's keeper: once the slot reads as free, the
            // receiver's accesses to the pixels are over and the server may write there again.
            if (slot.busy->load(std::memory_order_acquire))
                continue;
            if (slot.memory->size == size)
                return &slot;
            other = &slot;
        }
        // Growing comes before replacing, so two capture areas of different sizes can each keep a
        // matching segment instead of recreating one per frame.
        if (m_slots.size() < size_t(X11Grabber::kMaxFramesLent)) {
            PoolSlot fresh;
            if (!createSegment(c, size, &fresh, error))
                return nullptr;
            m_slots.push_back(std::move(fresh));
            return &m_slots.back();
        }
        // The error text is left untouched here; grab() clears it beforehand and takes an empty
        // text to mean that all slots are lent.
        if (!other)
            return nullptr;
        xcb_shm_detach(c, other->seg);
        PoolSlot fresh;
        if (!createSegment(c, size, &fresh, error))
            return nullptr;
        *other = std::move(fresh);
        return other;
    }
    // Detaches every segment from the server; memory still lent stays mapped until returned.
    void clear(xcb_connection_t* c)
    {
        for (const PoolSlot& slot : m_slots)
            xcb_shm_detach(c, slot.seg);
        m_slots.clear();
    }

private:
    std::deque<PoolSlot> m_slots;  // stable addresses
};

}  // namespace x11shm

// The defaults describe a closed grabber, and close() relies on that by building a new one. Frames
// still out at that time keep the old counter, so a reopened grabber starts counting from zero.
struct X11Grabber::Impl {
    xcb::Connection conn;
    Method method = Method::SharedMemory;
    xcb_window_t root = 0;
    QRect rootRect;
    x11shm::ShmPool pool;
    // Frames out with receivers, shared with every keeper so it can count down from any thread.
    std::shared_ptr<std::atomic<int>> lent = std::make_shared<std::atomic<int>>(0);

    // Zero means that damage is not watched; hasChanges() then answers yes each time, since
    // nothing could tell it otherwise.
    quint32 damage = 0;
    quint8 damageEvent = 0;
    // Starts as true so that the first frame is taken without waiting for the screen to change.
    bool damaged = true;

    bool cursorTracked = false;
    bool motionEvents = false;  // XInput 2 reports pointer motion; else every check counts as a move
    quint8 fixesEvent = 0;
    quint8 xinputOpcode = 0;
    bool cursorStale = true;
    bool pointerMoved = true;
    quint32 cursorSerial = 0;
    int cursorW = 0;
    int cursorH = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<quint32> cursorPixels;
    // (-1,-1) also stands for a pointer that is on another screen or could not be queried.
    QPoint lastPointer{-1, -1};  // where the last grab drew the pointer

    // Only sets flags and sends no requests, so it can run for each event read, whichever method
    // read it.
    void handleEvent(xcb_generic_event_t* ev)
    {
        const quint8 type = ev->response_type & 0x7f;
        if (damage && type == quint8(damageEvent + XCB_DAMAGE_NOTIFY)) {
            // The damage stays reported until the grab takes it back, so the server sends no
            // more notices until then: one event per frame at most.
            damaged = true;
        } else if (cursorTracked && type == quint8(fixesEvent + XCB_XFIXES_CURSOR_NOTIFY)) {
            auto* n = reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(ev);
            // A notice for the shape already held changes nothing. A new shape also counts as a
            // move, because the pointer has to be redrawn even if it stands still.
            if (n->cursor_serial != cursorSerial) {
                cursorStale = true;
                pointerMoved = true;
            }
        } else if (cursorTracked && type == XCB_GE_GENERIC) {
            // XInput 2 events all arrive as generic events, so they are told apart by the
            // extension's major opcode and a subtype rather than by an event number of their own.
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (ge->extension == xinputOpcode && ge->event_type == XCB_INPUT_RAW_MOTION)
                pointerMoved = true;
        }
    }

    // Events already read from the socket; no system call.
    void drainQueued()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(conn.get())) {
            handleEvent(ev);
            std::free(ev);
        }
    }

    // Caches the pointer's shape so that grab() fetches it again only after a change. The stale
    // flag is cleared even without a reply, so a failed fetch is not repeated for each frame.
    void takeCursorImage(xcb_xfixes_get_cursor_image_reply_t* r)
    {
        cursorStale = false;
        // An equal serial means the same image, so the copy is skipped unless there are no pixels
        // yet.
        if (!r || (r->cursor_serial == cursorSerial && !cursorPixels.empty()))
            return;
        cursorSerial = r->cursor_serial;
        cursorW = r->width;
        cursorH = r->height;
        hotX = r->xhot;
        hotY = r->yhot;
        const quint32* px = xcb_xfixes_get_cursor_image_cursor_image(r);
        const int n = xcb_xfixes_get_cursor_image_cursor_image_length(r);
        cursorPixels.assign(px, px + std::max(0, n));
        // Fewer pixels than width times height, such as under 576 for a 24x24 shape, would be read
        // past their end while blending. The list is emptied instead, and grab() then draws no
        // pointer.
        if (int(cursorPixels.size()) < cursorW * cursorH)
            cursorPixels.clear();
    }

    // Asks for raw pointer motion on the root window and returns false when the server lacks
    // XInput 2. hasChanges() then reports a change on each call while the cursor is tracked. Needs
    // conn and root to be set.
    bool selectRawMotion()
    {
        xcb_connection_t* c = conn.get();
        const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
        if (!xinput || !xinput->present)
            return false;
        // The protocol expects a client to announce its version before it uses other XInput 2
        // requests.
        xcb::Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!version || version->major_version < 2)
            return false;
        xinputOpcode = xinput->major_opcode;
        // The request reads the mask words from directly behind the header, so the two have to sit
        // together in memory. mask_len counts 4-byte words, hence 1 for the single field `bits`.
        struct {
            xcb_input_event_mask_t head;
            quint32 bits;
        } mask{};
        mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.head.mask_len = 1;
        mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
        xcb_input_xi_select_events(c, root, 1, &mask.head);
        return true;
    }
};

X11Grabber::X11Grabber() : d(std::make_unique<Impl>()) {}

X11Grabber::~X11Grabber() { close(); }

// Builds everything on a local connection and moves it into Impl after the required checks, so a
// failure leaves the grabber closed. Missing damage, cursor or motion support is no failure: the
// fields keep their defaults and hasChanges() becomes less selective.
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
    // A negative number selects the screen named by DISPLAY, which xcb_connect has stored in
    // defaultScreen.
    const int wanted = screenNumber < 0 ? defaultScreen : screenNumber;
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    const xcb_screen_t* screen = xcb::screenOf(conn.get(), wanted);
    if (!screen) {
        *error = QStringLiteral("X 屏幕 %1 不存在（共 %2 个）").arg(wanted).arg(xcb_setup_roots_length(setup));
        return false;
    }
    // The depth says how many bits carry colour, not how pixels are stored: depth 24 commonly
    // takes 32 bits in memory. bpp stays 0, and is refused below, if the server lists no format
    // for the root's depth.
    int bpp = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth)
            bpp = f.data->bits_per_pixel;
    }
    // grab() computes sizes and strides with four bytes per pixel and the cursor is blended as
    // 32-bit values, so other layouts are refused here.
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
            // The Damage extension requires the version exchange before its other requests, so
            // this is more than a check that it answers. The same holds for XFixes below.
            xcb::Reply<xcb_damage_query_version_reply_t> v(xcb_damage_query_version_reply(
                d->conn.get(), xcb_damage_query_version(d->conn.get(), 1, 1), nullptr));
            if (v) {
                // Extension event numbers are assigned by the server; handleEvent() adds the
                // event's own offset to this base.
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
                // Comes after conn and root have been stored, because selectRawMotion() reads
                // both.
                d->motionEvents = d->selectRawMotion();
            }
        }
    }
    // The subscriptions have no replies that would push them out. Left in the buffer, they would
    // have waitForEvents() waiting for events the server was never asked to send.
    xcb_flush(d->conn.get());
    return true;
}

// Tears down what belongs to the server while the connection still exists, then starts over with a
// fresh Impl. The chosen method is carried over; calling it on a closed grabber does nothing.
void X11Grabber::close()
{
    if (!d->conn)
        return;
    d->pool.clear(d->conn.get());
    if (d->damage)
        xcb_damage_destroy(d->conn.get(), d->damage);
    xcb_flush(d->conn.get());
    d->conn.reset();
    const Method method = d->method;
    d = std::make_unique<Impl>();
    d->method = method;
}

bool X11Grabber::isOpen() const { return bool(d->conn); }

// A grabber that is not open counts as broken too.
bool X11Grabber::connectionBroken() const { return !d->conn || xcb_connection_has_error(d->conn.get()) != 0; }

QRect X11Grabber::rootRect() const { return d->rootRect; }

xcb_connection_t* X11Grabber::connection() const { return d->conn.get(); }

quint32 X11Grabber::rootWindow() const { return d->root; }

int X11Grabber::framesLent() const { return d->lent->load(); }

// Returns once something has changed or the time is up. A negative timeout handles only events
// already read, zero also reads the socket without waiting, and a positive one waits that many
// milliseconds at most.
void X11Grabber::waitForEvents(int timeoutMs)
{
    if (!d->conn)
        return;
    // poll() sees only the socket. Events xcb has already read while waiting for a reply would not
    // wake it, so they are handled first.
    d->drainQueued();
    if (hasChanges() || timeoutMs < 0 || xcb_connection_has_error(d->conn.get()))
        return;
    if (timeoutMs > 0) {
        pollfd pfd{xcb_get_file_descriptor(d->conn.get()), POLLIN, 0};
        // A wait cut short by a signal is treated like a timeout; the caller simply comes back
        // later.
        if (::poll(&pfd, 1, timeoutMs) <= 0)
            return;
    }
    // One read takes everything the socket holds (nothing to read costs one call, no wait).
    if (xcb_generic_event_t* first = xcb_poll_for_event(d->conn.get())) {
        d->handleEvent(first);
        std::free(first);
    }
    d->drainQueued();
}

// Asks the server where the pointer is and compares that with the last drawn position: drawn at
// (100,200) and now at (101,200) counts as moved. Costs a round trip. The answer stays true until
// the next grab() resets the flag.
bool X11Grabber::checkPointerMoved()
{
    if (!d->conn || !d->cursorTracked)
        return false;
    xcb_connection_t* c = d->conn.get();
    xcb::Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, d->root), nullptr));
    const QPoint pos = p && p->same_screen ? QPoint(p->root_x, p->root_y) : QPoint(-1, -1);
    if (pos != d->lastPointer)
        d->pointerMoved = true;
    return d->pointerMoved;
}

// Although const, it handles queued events first and so may change the flags it reads. Without
// motion events a tracked cursor makes the answer true on each call.
bool X11Grabber::hasChanges() const
{
    if (!d->conn)
        return false;
    d->drainQueued();
    return !d->damage || d->damaged || (d->cursorTracked && (d->pointerMoved || !d->motionEvents));
}

// Takes one frame. NoBuffer means too many frames are still out and leaves the pending changes
// reported, so the caller can try again later; Failed comes with a text in `error`. `out` is
// written only on Ok.
X11Grabber::Grab X11Grabber::grab(const QRect& area, bool drawCursor, CapturedFrame* out, QString* error)
{
    if (!d->conn) {
        *error = QStringLiteral("X 连接未打开");
        return Grab::Failed;
    }
    // The area is clipped to the screen, so the frame can be smaller than asked for: on a
    // 1920x1080 root, 100x50 at (1900,0) becomes 20x50.
    const QRect a = area.intersected(d->rootRect);
    if (a.isEmpty()) {
        *error = QStringLiteral("采集区域 (%1,%2 %3x%4) 不在屏幕内")
                     .arg(area.left()).arg(area.top()).arg(area.width()).arg(area.height());
        return Grab::Failed;
    }
    // Checked for both methods, so plain GetImage replies held by slow receivers are bounded as
    // well.
    if (d->lent->load(std::memory_order_acquire) >= kMaxFramesLent)
        return Grab::NoBuffer;
    // Widened before multiplying so that the product is not computed as int. A 1920x1080 area
    // takes 8,294,400 bytes, and the pool looks for a slot of exactly this size.
    const size_t bytes = size_t(a.width()) * size_t(a.height()) * 4;
    xcb_connection_t* c = d->conn.get();
    x11shm::PoolSlot* slot = nullptr;
    if (d->method == Method::SharedMemory) {
        error->clear();
        slot = d->pool.acquire(c, bytes, error);
        if (!slot)
            return error->isEmpty() ? Grab::NoBuffer : Grab::Failed;
    }

    // Everything this frame needs goes out in one batch: the damage taken back, the pointer
    // (and its image when it changed) and the pixels; then the replies are read in turn.
    const bool pointer = drawCursor && d->cursorTracked;
    // Must go out before the image request. Whatever is drawn after the subtraction raises a new
    // notice, so a change that just misses this image leads to another frame; the other way round
    // it could be lost.
    if (d->damage) {
        xcb_damage_subtract(c, d->damage, XCB_NONE, XCB_NONE);
        d->damaged = false;
    }
    d->pointerMoved = false;
    xcb_xfixes_get_cursor_image_cookie_t imageCookie{};
    const bool fetchImage = pointer && d->cursorStale;
    if (fetchImage)
        imageCookie = xcb_xfixes_get_cursor_image(c);
    xcb_query_pointer_cookie_t pointerCookie{};
    if (pointer)
        pointerCookie = xcb_query_pointer(c, d->root);

    xcb_generic_error_t* e = nullptr;
    const uchar* constData = nullptr;
    uchar* data = nullptr;
    std::shared_ptr<const void> keeper;
    if (slot) {
        // The pixels are written straight into the segment from offset 0, and the reply only says
        // that they are there. Until it arrives the memory must not be read.
        xcb::Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, d->root, qint16(a.left()), qint16(a.top()), quint16(a.width()), quint16(a.height()),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slot->seg, 0),
            &e));
        if (!r) {
            *error = QStringLiteral("xcb_shm_get_image 失败: %1")
                         .arg(e ? x11shm::xErrorText(e) : QStringLiteral("连接错误 %1").arg(xcb_connection_has_error(c)));
            std::free(e);
            // The cursor requests are already on their way. Without this, their replies would stay
            // in xcb's memory with nobody to collect them.
            if (fetchImage)
                xcb_discard_reply(c, imageCookie.sequence);
            if (pointer)
                xcb_discard_reply(c, pointerCookie.sequence);
            return Grab::Failed;
        }
        data = static_cast<uchar*>(slot->memory->addr);
        // Marked as lent only after the image has arrived, so a failed grab leaves the slot free
        // without further cleanup.
        slot->busy->store(true, std::memory_order_release);
        // The deleter holds its own references to the memory, the flag and the counter, so
        // dropping the frame works after close(). The slot is freed before the count goes down:
        // whoever sees the lower count also finds a free slot.
        keeper = std::shared_ptr<const void>(
            slot->memory.get(), [memory = slot->memory, busy = slot->busy, lent = d->lent](const void*) {
                busy->store(false, std::memory_order_release);
                lent->fetch_sub(1, std::memory_order_acq_rel);
            });
    } else {
        // The reply block itself becomes the frame's memory, which saves a copy; the keeper frees
        // it when the last copy of the frame goes.
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d->root, qint16(a.left()), qint16(a.top()),
                          quint16(a.width()), quint16(a.height()), ~0u),
            &e);
        // A reply shorter than the area needs is refused, because the cursor blending and the
        // receiver rely on the full size.
        if (!r || size_t(xcb_get_image_data_length(r)) < bytes) {
            *error = QStringLiteral("xcb_get_image 失败: %1")
                         .arg(e ? x11shm::xErrorText(e) : QStringLiteral("连接错误 %1").arg(xcb_connection_has_error(c)));
            std::free(e);
            std::free(r);
            if (fetchImage)
                xcb_discard_reply(c, imageCookie.sequence);
            if (pointer)
                xcb_discard_reply(c, pointerCookie.sequence);
            return Grab::Failed;
        }
        data = xcb_get_image_data(r);
        keeper = std::shared_ptr<const void>(r, [lent = d->lent](const void* p) {
            std::free(const_cast<void*>(p));
            lent->fetch_sub(1, std::memory_order_acq_rel);
        });
    }
    // Counted once the keeper exists, since its deleter takes one off again. Failed grabs return
    // before this and leave the count alone.
    d->lent->fetch_add(1, std::memory_order_acq_rel);

    // Read before the pointer is drawn, so that the pixels and the hotspot used below belong to
    // the current shape.
    if (fetchImage) {
        xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> img(xcb_xfixes_get_cursor_image_reply(c, imageCookie, nullptr));
        d->takeCursorImage(img.get());
    }
    if (pointer) {
        xcb::Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, pointerCookie, nullptr));
        // Drawn while this thread still owns the memory exclusively, over the pointer only.
        d->lastPointer = p && p->same_screen ? QPoint(p->root_x, p->root_y) : QPoint(-1, -1);
        if (p && p->same_screen && !d->cursorPixels.empty()) {
            // The shape's corner is the pointer less the hotspot, relative to the area: a pointer
            // at x 500 with hotspot 4 in an area starting at 400 puts it at 96. Near the left or
            // top edge the result can be negative.
            blendCursor(data, a.width(), a.height(), a.width() * 4, d->cursorPixels.data(), d->cursorW, d->cursorH,
                        p->root_x - d->hotX - a.left(), p->root_y - d->hotY - a.top());
        }
    }
    constData = data;
    FrameInfo info;
    info.width = a.width();
    info.height = a.height();
    // Rows of 32-bit pixels need no padding, so they follow each other directly and the stride is
    // the width times four.
    info.stride = a.width() * 4;
    *out = CapturedFrame(std::move(keeper), constData, qsizetype(bytes), info);
    return Grab::Ok;
}

}  // namespace orvanta::platform
