#include "platform/x11/X11KeyboardMapping.h"

#include <QCoreApplication>

#include <memory>

namespace orvanta::platform {

namespace {

constexpr quint32 kNumLockKeysym = 0xff7f;

std::unique_ptr<X11KeyboardMapping> g_mapping;

} // namespace

X11KeyboardMapping& X11KeyboardMapping::of(xcb_connection_t* c)
{
    if (!g_mapping || g_mapping->m_connection != c)
        g_mapping.reset(new X11KeyboardMapping(c));
    return *g_mapping;
}

X11KeyboardMapping::X11KeyboardMapping(xcb_connection_t* c) : m_connection(c)
{
    if (auto* app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

// The filter leaves the event dispatcher by the base class's destructor. The table is freed
// without touching the connection: it is only ever kept once it was read.
X11KeyboardMapping::~X11KeyboardMapping() = default;

QList<quint8> X11KeyboardMapping::keycodesFor(const QList<quint32>& keysyms)
{
    if (!m_symbols)
        m_symbols.reset(xcb_key_symbols_alloc(m_connection));
    QList<quint8> keycodes;
    if (!m_symbols)
        return keycodes;
    for (quint32 keysym : keysyms) {
        // The first look-up reads the whole table, in one round trip.
        xcb::Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_symbols.get(), keysym));
        for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
            if (!keycodes.contains(*code))
                keycodes << *code;
        }
    }
    return keycodes;
}

quint16 X11KeyboardMapping::numLockMask()
{
    if (m_numLock)
        return *m_numLock;
    xcb::Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!reply)
        return 0; // not kept: asked again next time
    const QList<quint8> numLock = keycodesFor({kNumLockKeysym});
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    m_numLock = 0;
    for (int modifier = 0; modifier < 8 && *m_numLock == 0; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = map[modifier * perModifier + i];
            if (code != 0 && numLock.contains(code)) {
                m_numLock = quint16(1u << modifier);
                break;
            }
        }
    }
    return *m_numLock;
}

bool X11KeyboardMapping::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_MAPPING_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    if (notify->request == XCB_MAPPING_KEYBOARD) {
        m_symbols.reset();
        m_numLock.reset(); // NumLock's keycode may have moved
    } else if (notify->request == XCB_MAPPING_MODIFIER) {
        m_numLock.reset();
    }
    return false; // Qt reads the new mapping too
}

} // namespace orvanta::platform
