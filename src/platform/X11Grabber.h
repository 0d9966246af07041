#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

struct xcb_connection_t;

namespace orvanta::platform {

// One X connection serving one capture thread: pixels of the root window through MIT-SHM
// (a small pool of shared segments) or plain GetImage, the pointer image through XFixes
// (fetched again only when its serial changes) and screen changes through XDamage.
// Not thread-safe: one thread uses one grabber at a time.
class X11Grabber {
public:
    enum class Method { SharedMemory, Plain };

    X11Grabber();
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    // Connects to $DISPLAY. screenNumber < 0 takes the display's default screen. watchDamage
    // asks for change notification; trackCursor for the pointer image. False with a message
    // when the display, the screen, its pixel format or (SharedMemory) MIT-SHM is unusable.
    bool open(Method method, int screenNumber, bool watchDamage, bool trackCursor, QString* error);
    // Safe to call twice.
    void close();
    bool isOpen() const;
    bool connectionBroken() const;
    QRect rootRect() const;
    xcb_connection_t* connection() const;
    quint32 rootWindow() const;

    // Handles waiting events; when there were none, waits up to timeoutMs for one.
    void waitForEvents(int timeoutMs);
    // Whether the screen changed since the last call. Always true without XDamage.
    bool takeDamage();
    // Reads the pointer position (and the pointer image when its serial changed). Returns
    // whether position or image differ from the previous call.
    bool pollPointer();

    // Copies `area` (root coordinates, inside the root window) into a new buffer of B,G,R,x rows
    // with stride width * 4, with the pointer drawn when asked (as of the last pollPointer()).
    bool grab(const QRect& area, bool drawCursor, QByteArray* out, QString* error);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace orvanta::platform
