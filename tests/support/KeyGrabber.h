#pragma once

#include <QKeySequence>
#include <QString>

struct xcb_connection_t;
struct _XCBKeySymbols; // xcb_key_symbols_t

namespace orvanta::test {

// A second X client of the test's X server ($DISPLAY), standing for another program that holds
// a key combination: it grabs keys on the root window (xcb GrabKey). Its grabs end when it is
// destroyed, as when that program quits.
class KeyGrabber {
public:
    KeyGrabber();
    ~KeyGrabber();
    KeyGrabber(const KeyGrabber&) = delete;
    KeyGrabber& operator=(const KeyGrabber&) = delete;

    bool isConnected() const;
    quint32 root() const { return m_root; }
    // The first keycode of `keysym`; 0 when the keyboard has none.
    quint8 keycode(quint32 keysym) const;
    // Grabs `keysym` with exactly the X modifier mask `modifiers`; false when the server refuses
    // (another client holds it).
    bool grab(quint32 keysym, quint16 modifiers);
    // The same for the first chord of a sequence such as "Ctrl+Alt+Shift+P" (letters, digits and
    // F1–F12 with Ctrl, Shift, Alt and Meta); false with a reason in `error` when the key is not
    // one of those or the server refuses.
    bool grab(const QKeySequence& sequence, QString* error = nullptr);

private:
    xcb_connection_t* m_c = nullptr;
    _XCBKeySymbols* m_symbols = nullptr;
    quint32 m_root = 0;
};

} // namespace orvanta::test
