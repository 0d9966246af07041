/*
 * Translates a Qt key sequence into X keycodes and a modifier mask, grabs each keycode once per
 * lock-key state, and turns matching key events into triggered(). canGrabGlobalHotkey() tries such
 * grabs on a short-lived connection and keeps nothing, while registerHotkey() makes them on Qt's
 * connection so that the presses pass through nativeEventFilter(). A successful registration
 * stores the keycodes and masks that the filter compares with and that releaseGrabs() later
 * undoes. The process-wide set of combinations gains entries after the server has accepted the
 * grabs and loses them when the grabs are released.
 */
#include "platform/x11/X11GlobalHotkey.h"

#include "core/Logger.h"
#include "platform/x11/InputFactories.h"
#include "platform/x11/X11KeyboardMapping.h"
#include "platform/x11/XcbHandles.h"

#include <QGuiApplication>
#include <QSet>

#include <atomic>

#include <xcb/xcb.h>

namespace orvanta::platform {

namespace {

std::atomic<int> g_nextHotkeyId{1};

// X lets one client grab its own combination twice without complaint, so the combinations
// this process holds are tracked here (GUI thread only): a second object asking for the same
// one is refused the way another client's grab is.
QSet<quint32> g_grabbedCombinations;

// Puts the keycode above the 16 modifier bits, so different pairs cannot collide: keycode 38 with
// Control and Shift (0x5) gives 0x260005. Lock variants are left out, since one entry stands for
// all of them.
quint32 combinationKey(quint8 keycode, quint16 modifiers) { return (quint32(keycode) << 16) | modifiers; }

constexpr quint16 kModifierBits = 0xff; // Shift, Lock, Control, Mod1 … Mod5
constexpr quint8 kBadAccess = 10;

// Qt's own connection, when the application runs on the xcb platform.
xcb_connection_t* qtXcbConnection()
{
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c)
{
    // Takes the first screen the server lists. XCB_WINDOW_NONE tells registerHotkey() that there
    // is none, which it reports as a missing display.
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The keysyms of a supported Qt key; empty for every other key.
QList<quint32> keysymsFor(int key)
{
    // Letters use the lower-case keysym, because that is the unshifted symbol on the key: Key_C
    // gives 0x61 + 2 = 0x63. Shift is carried by the modifier mask instead.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return {quint32(0x61 + (key - Qt::Key_A))};
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return {quint32(0x30 + (key - Qt::Key_0))};
    // Both Qt and X number the function keys consecutively, so an offset is enough: F5 gives
    // 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return {quint32(0xffbe + (key - Qt::Key_F1))};
    switch (key) {
    case Qt::Key_Space:
        return {0x20};
    case Qt::Key_Escape:
        return {0xff1b};
    case Qt::Key_Tab:
        return {0xff09};
    case Qt::Key_Backspace:
        return {0xff08};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return {0xff0d, 0xff8d}; // Return and the keypad's Enter, as one key
    case Qt::Key_Insert:
        return {0xff63};
    case Qt::Key_Delete:
        return {0xffff};
    case Qt::Key_Print:
        return {0xff61};
    case Qt::Key_Home:
        return {0xff50};
    case Qt::Key_End:
        return {0xff57};
    case Qt::Key_Left:
        return {0xff51};
    case Qt::Key_Up:
        return {0xff52};
    case Qt::Key_Right:
        return {0xff53};
    case Qt::Key_Down:
        return {0xff54};
    case Qt::Key_PageUp:
        return {0xff55};
    case Qt::Key_PageDown:
        return {0xff56};
    default:
        return {};
    }
}

// Builds the mask the grab and the event match share: Ctrl+Alt gives 0x4 | 0x8 = 0xc. Alt is taken
// as Mod1 and Meta as Mod4; other Qt modifiers, such as the keypad flag, are dropped without an
// error.
quint16 modifierMaskFor(Qt::KeyboardModifiers modifiers)
{
    quint16 mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

QString xErrorName(quint8 code)
{
    switch (code) {
    case 2:
        return QStringLiteral("BadValue");
    case 3:
        return QStringLiteral("BadWindow");
    case kBadAccess:
        return QStringLiteral("BadAccess");
    default:
        return QStringLiteral("X error %1").arg(code);
    }
}

QString grabRefusalText(quint8 code)
{
    switch (code) {
    case kBadAccess:
        return QStringLiteral("X11 报告这个组合已被另一个程序抓取");
    case 2:
        return QStringLiteral("X11 不接受这个组合的键值");
    case 3:
        return QStringLiteral("X11 找不到桌面的根窗口");
    default:
        return QStringLiteral("X11 拒绝抓取这个组合");
    }
}

// X11's reason for a refused grab, in the words the user reads; the error code goes to the log.
QString grabRefusal(const QString& portable, quint8 code)
{
    logWarning(QStringLiteral("GlobalHotkey · XGrabKey(%1) 被拒绝 · %2").arg(portable, xErrorName(code)));
    return grabRefusalText(code);
}

QString noDisplay(const QString& portable)
{
    logWarning(QStringLiteral("GlobalHotkey · XGrabKey(%1) 未执行 · 没有 X11 连接").arg(portable));
    return QStringLiteral("没有连接到 X11 显示服务");
}

// A passive grab matches the modifier state exactly, so a grab without the lock bits would miss
// the key while CapsLock or NumLock is on. With NumLock on 0x10 the variants are 0, 0x2, 0x10 and
// 0x12; with a mask of 0 the last two are left out, as they would repeat the first two.
QList<quint16> lockVariants(quint16 numLock)
{
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock) {
        variants << numLock << quint16(numLock | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

} // namespace

// Tries the grabs and reports whether the server took them, which holds for this moment only. To
// the server, Qt's connection is another client, so a combination this process has already
// registered is refused here as well.
bool canGrabGlobalHotkey(const QKeySequence& sequence, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (sequence.isEmpty())
        return fail(QStringLiteral("没有按下组合键"));
    // Only the first chord of a multi-chord sequence is looked at, as in registerHotkey().
    const QKeyCombination chord = sequence[0];
    const quint16 modifiers = modifierMaskFor(chord.keyboardModifiers());
    const QList<quint32> keysyms = keysymsFor(chord.key());
    if (keysyms.isEmpty())
        return fail(QStringLiteral("这个键不能用作全局热键（可用字母、数字、F1–F24、空格、方向键和编辑键）"));
    // A connection of its own: usable from any thread, and its grabs end with it.
    int screen = 0;
    xcb::Connection own(xcb_connect(nullptr, &screen));
    xcb_connection_t* c = own.get();
    // xcb_connect signals failure through the error state of the connection it returns, so that is
    // checked before the setup data is used.
    const xcb_screen_t* s = c && !xcb_connection_has_error(c) ? xcb::screenOf(c, screen) : nullptr;
    if (!s)
        return fail(QStringLiteral("没有连接到 X11 显示服务"));
    xcb::KeySymbols symbols(xcb_key_symbols_alloc(c));
    QList<quint8> keycodes;
    for (const quint32 keysym : keysyms) {
        xcb::Reply<xcb_keycode_t> codes(symbols ? xcb_key_symbols_get_keycode(symbols.get(), keysym) : nullptr);
        // The keycode list ends with XCB_NO_SYMBOL. The same keycode can turn up under two
        // keysyms, and the duplicate check keeps it from being grabbed twice.
        for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
            if (!keycodes.contains(*code))
                keycodes << *code;
        }
    }
    if (keycodes.isEmpty())
        return fail(QStringLiteral("当前键盘上没有这个键"));
    // NumLock is Mod2 on nearly every server: the grabs a registration would make.
    QList<xcb_void_cookie_t> cookies;
    // The requests are all queued before the first one is checked, so the grabs do not cost a
    // round trip each.
    for (quint8 keycode : std::as_const(keycodes)) {
        for (quint16 variant : lockVariants(XCB_MOD_MASK_2))
            cookies << xcb_grab_key_checked(c, 0, s->root, quint16(modifiers | variant), keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC);
    }
    quint8 errorCode = 0;
    // Each cookie is checked even after a failure, but the first error decides the message.
    for (const xcb_void_cookie_t& cookie : std::as_const(cookies)) {
        xcb::Reply<xcb_generic_error_t> e(xcb_request_check(c, cookie));
        if (e && errorCode == 0)
            errorCode = e->error_code;
    }
    return errorCode == 0 || fail(grabRefusalText(errorCode));
}

X11GlobalHotkey::X11GlobalHotkey(QObject* parent) : IGlobalHotkey(parent), m_id(g_nextHotkeyId.fetch_add(1)) {}

// The connection belongs to Qt and the set of combinations is process-wide, so both would keep
// this object's entries after its end if they were not given back here.
X11GlobalHotkey::~X11GlobalHotkey() { unregisterHotkey(); }

// An empty sequence is turned down before anything changes. A failure after that point leaves the
// object without a hotkey, since the previous one has already been released.
bool X11GlobalHotkey::registerHotkey(const QKeySequence& sequence, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (sequence.isEmpty())
        return fail(QStringLiteral("没有按下组合键"));
    // Has to come before the check against g_grabbedCombinations: registering the same sequence
    // again would otherwise be refused because of this object's own entry.
    if (m_registered)
        unregisterHotkey();

    const QString portable = sequence.toString(QKeySequence::PortableText);
    const QKeyCombination chord = sequence[0];
    const quint16 modifiers = modifierMaskFor(chord.keyboardModifiers());
    const QList<quint32> keysyms = keysymsFor(chord.key());
    if (keysyms.isEmpty())
        return fail(QStringLiteral("这个键不能用作全局热键（可用字母、数字、F1–F24、空格、方向键和编辑键）"));

    xcb_connection_t* c = qtXcbConnection();
    if (!c || xcb_connection_has_error(c))
        return fail(noDisplay(portable));
    const xcb_window_t root = rootOf(c);
    if (root == XCB_WINDOW_NONE)
        return fail(noDisplay(portable));
    X11KeyboardMapping& mapping = X11KeyboardMapping::of(c);
    const QList<quint8> keycodes = mapping.keycodesFor(keysyms);
    if (keycodes.isEmpty()) // the key does not exist on this keyboard
        return fail(QStringLiteral("当前键盘上没有这个键"));
    // Read from the current mapping, unlike the fixed Mod2 in canGrabGlobalHotkey(). The mask is
    // stored below because the same variants are needed for the release.
    const quint16 numLock = mapping.numLockMask();
    const QList<quint16> variants = lockVariants(numLock);

    // All keycodes are checked before the first request goes out, so a refusal here has nothing to
    // undo.
    for (quint8 keycode : keycodes) {
        if (g_grabbedCombinations.contains(combinationKey(keycode, modifiers)))
            return fail(grabRefusal(portable, kBadAccess));
    }

    // owner_events off: the press always reaches the root window, also while one of our own
    // windows has the focus.
    QList<xcb_void_cookie_t> cookies;
    // Two keycodes with four lock variants make eight grabs, and the registration counts only if
    // all of them succeed.
    for (quint8 keycode : keycodes) {
        for (quint16 variant : variants)
            cookies << xcb_grab_key_checked(c, 0, root, quint16(modifiers | variant), keycode, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC);
    }
    quint8 errorCode = 0;
    for (const xcb_void_cookie_t& cookie : cookies) {
        xcb::Reply<xcb_generic_error_t> e(xcb_request_check(c, cookie));
        if (e && errorCode == 0)
            errorCode = e->error_code;
    }
    // Some of the grabs may have gone through before one failed. All are released, which is
    // harmless for those never obtained, because X ignores an ungrab for a combination the client
    // does not hold.
    if (errorCode != 0) {
        for (quint8 keycode : keycodes) {
            for (quint16 variant : variants)
                xcb_ungrab_key(c, keycode, root, quint16(modifiers | variant));
        }
        xcb_flush(c);
        return fail(grabRefusal(portable, errorCode));
    }

    m_root = root;
    m_keycodes = keycodes;
    m_modifiers = modifiers;
    // Keeps CapsLock and NumLock in one mask: the event filter ignores both bits, and
    // releaseGrabs() takes the NumLock part back out.
    m_lockMask = quint16(XCB_MOD_MASK_LOCK | numLock);
    // Clears what the previous key left behind, so that its last press or release cannot make the
    // first press of the new one look like a repeat.
    m_held = false;
    m_lastReleaseTime = 0;
    m_lastReleaseKeycode = 0;
    for (quint8 keycode : keycodes)
        g_grabbedCombinations.insert(combinationKey(keycode, modifiers));
    m_registered = true;
    m_shortcut = sequence;
    // Installed after the fields above are set, because the filter compares events with them.
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    logInfo(QStringLiteral("GlobalHotkey registered: %1 (id=%2, mods=0x%3, vk=0x%4)")
                .arg(portable)
                .arg(m_id)
                .arg(modifiers, 0, 16)
                .arg(keycodes.constFirst(), 0, 16));
    return true;
}

// Undoes the grabs from the stored fields, so it must run before they are overwritten. The entries
// in the shared set go even when the connection is gone; otherwise the combination would stay
// refused for the rest of the process.
void X11GlobalHotkey::releaseGrabs()
{
    for (quint8 keycode : std::as_const(m_keycodes))
        g_grabbedCombinations.remove(combinationKey(keycode, m_modifiers));
    xcb_connection_t* c = qtXcbConnection();
    if (c && !xcb_connection_has_error(c)) {
        for (quint8 keycode : std::as_const(m_keycodes)) {
            // Rebuilds the variants used at registration: a lock mask of 0x12 leaves 0x10 for
            // NumLock and gives four, while 0x2 leaves 0 and gives two.
            for (quint16 variant : lockVariants(quint16(m_lockMask & ~XCB_MOD_MASK_LOCK)))
                xcb_ungrab_key(c, keycode, m_root, quint16(m_modifiers | variant));
        }
        // The ungrab requests have no reply to wait for, so without a flush they could sit in the
        // output buffer while the key stays taken from other programs.
        xcb_flush(c);
    }
    m_keycodes.clear();
    m_held = false;
}

// Can be called repeatedly, since each half checks its own flag. The log line needs m_shortcut and
// therefore comes before it is cleared.
void X11GlobalHotkey::unregisterHotkey()
{
    if (m_registered) {
        releaseGrabs();
        m_registered = false;
        logInfo(QStringLiteral("GlobalHotkey unregistered: %1 (id=%2)")
                    .arg(m_shortcut.toString(QKeySequence::PortableText))
                    .arg(m_id));
        m_shortcut = QKeySequence();
    }
    if (m_filterInstalled) {
        // The application object may already be gone when a hotkey is destroyed late in shutdown.
        if (auto* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        m_filterInstalled = false;
    }
}

// Returning true takes the event out of Qt's handling. That happens for presses of this hotkey,
// repeats included; everything else is passed on.
bool X11GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (!m_registered || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent and is not part of the type.
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // Press and release share one layout.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != m_root || !m_keycodes.contains(key->detail))
        return false;
    // Modifiers are not compared on release: if Ctrl is let go before the key, the state no longer
    // matches, and m_held would stay set and swallow the next press.
    if (type == XCB_KEY_RELEASE) {
        m_held = false;
        m_lastReleaseTime = key->time;
        m_lastReleaseKeycode = key->detail;
        return false; // other hotkeys on the same key see it too
    }
    // Drops the mouse-button bits and the lock bits before comparing. For a Ctrl hotkey (0x4) with
    // lock mask 0x12, a state of 0x14 reduces to 0x4 and matches, while Ctrl+Shift leaves 0x5 and
    // does not.
    if ((key->state & kModifierBits & ~m_lockMask) != m_modifiers)
        return false;
    // Auto-repeat arrives as further presses without a release (detectable auto-repeat) or
    // as release/press pairs stamped with the same time.
    const bool repeat = m_held || (key->time == m_lastReleaseTime && key->detail == m_lastReleaseKeycode);
    m_held = true;
    if (!repeat)
        emit triggered();
    return true;
}

} // namespace orvanta::platform
