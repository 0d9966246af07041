/*
 * Opens its own X connection and takes passive key grabs on the first screen's root window. A key
 * sequence is turned into a keysym and a modifier mask, the keysym into a keycode of the current
 * keyboard, and that pair is grabbed with a checked request, so the server's refusal is known on
 * return. The grabs last as long as the connection.
 */
#include "support/KeyGrabber.h"

#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace orvanta::test {

KeyGrabber::KeyGrabber() : m_c(xcb_connect(nullptr, nullptr))
{
    // Leaves m_symbols null, which isConnected() and keycode() test before they use it.
    if (xcb_connection_has_error(m_c))
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_symbols = xcb_key_symbols_alloc(m_c);
}

KeyGrabber::~KeyGrabber()
{
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    // Needed after a failed connect as well: xcb hands back an error connection object that must
    // still be released.
    xcb_disconnect(m_c);
}

bool KeyGrabber::isConnected() const { return !xcb_connection_has_error(m_c) && m_symbols; }

quint8 KeyGrabber::keycode(quint32 keysym) const
{
    if (!m_symbols)
        return 0;
    // The list is allocated for the caller, hence the free below; it is null when no key carries
    // the keysym.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

bool KeyGrabber::grab(quint32 keysym, quint16 modifiers)
{
    const xcb_keycode_t code = keycode(keysym);
    if (code == 0)
        return false;
    xcb_generic_error_t* e = xcb_request_check(
        m_c, xcb_grab_key_checked(m_c, 0, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(e);
    return e == nullptr;
}

bool KeyGrabber::grab(const QKeySequence& sequence, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (sequence.isEmpty())
        return fail(QStringLiteral("empty key sequence"));
    // Later chords of the sequence are ignored.
    const QKeyCombination chord = sequence[0];
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    quint16 mask = 0;
    if (mods & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (mods & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (mods & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (mods & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    const int key = chord.key();
    quint32 keysym = 0;
    // Letters use the lower-case keysym, with Shift carried in the mask: Key_P is 15 past Key_A
    // and gives 'p'. Digits have the same value in Qt and X, and F4 gives 0xffbe + 3 = 0xffc1.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        keysym = quint32('a' + (key - Qt::Key_A));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        keysym = quint32(key);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        keysym = 0xffbe + quint32(key - Qt::Key_F1); // XK_F1
    else
        return fail(QStringLiteral("unsupported key ") + sequence.toString(QKeySequence::PortableText));
    if (!grab(keysym, mask))
        return fail(QStringLiteral("the X server refused the grab of ") + sequence.toString(QKeySequence::PortableText));
    return true;
}

} // namespace orvanta::test
