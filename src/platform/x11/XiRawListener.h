#pragma once

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

namespace orvanta::platform {

// Reads XInput2 raw events of the root window (all master devices) on an X connection and
// thread of its own. Raw events reach every client that asks, whatever window has the focus
// and whatever grabs are active, and nothing is taken from other clients.
//
// The callbacks run on the listener thread; they must only hand the data on (queued calls).
// Create and destroy on one thread; the destructor stops and joins the listener thread.
class XiRawListener {
public:
    enum class Kind { Keys, Buttons };

    struct Callbacks {
        // Keys: a key went down or up, with its X keycode and its keysyms at levels 1 and 2.
        std::function<void(quint32 keycode, quint32 baseKeysym, quint32 shiftedKeysym, bool down)> key;
        // Buttons: a button went down, with the pointer position on the screen.
        std::function<void(int button, const QPoint& pos)> button;
    };

    // Connects to $DISPLAY, selects the raw events of `kind` and starts the thread. On failure
    // returns null with an X error code (0 when there is none) and a short reason.
    static std::unique_ptr<XiRawListener> start(Kind kind, Callbacks callbacks, const QString& threadName,
                                                quint32* errorCode, QString* reason);

    // Keys: the modifiers (Qt::KeyboardModifier bits: Shift, Control, Alt = Mod1, Meta = Mod4)
    // the server's keyboard state held when the listener started; 0 for buttons.
    int modifiersAtStart() const;

    ~XiRawListener();
    XiRawListener(const XiRawListener&) = delete;
    XiRawListener& operator=(const XiRawListener&) = delete;

private:
    struct Impl;
    explicit XiRawListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace orvanta::platform
