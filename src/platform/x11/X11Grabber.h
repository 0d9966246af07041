#pragma once

#include "platform/capture/CapturedFrame.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

struct xcb_connection_t;

namespace orvanta::platform {

// One X connection serving one capture thread: pixels of the root window through MIT-SHM or
// plain GetImage, the pointer image through XFixes (fetched again only when its serial
// changes), screen changes through XDamage and pointer motion through XInput 2 raw events.
//
// Frames are lent, not copied: MIT-SHM grabs go into a pool of shared segments and plain grabs
// keep the X reply; either returns to the grabber when the last copy of its CapturedFrame is
// dropped, on any thread, also after the grabber is gone. At most kMaxFramesLent frames are out
// at once; a grab beyond that answers NoBuffer without touching the server. A grab sends what
// its frame needs in one batch of requests: the damage taken back, the pointer queried, the
// pixels; the pointer is then blended into the frame over its own rectangle only.
// Not thread-safe otherwise: one thread uses one grabber at a time.
class X11Grabber {
public:
    enum class Method { SharedMemory, Plain };
    enum class Grab { Ok, NoBuffer, Failed };
    static constexpr int kMaxFramesLent = 6;

    X11Grabber();
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    // Connects to $DISPLAY. screenNumber < 0 takes the display's default screen. watchDamage
    // asks for change notification; trackCursor for the pointer image and its motion. False with
    // a message when the display, the screen, its pixel format or (SharedMemory) MIT-SHM is
    // unusable.
    bool open(Method method, int screenNumber, bool watchDamage, bool trackCursor, QString* error);
    // Safe to call twice.
    void close();
    bool isOpen() const;
    bool connectionBroken() const;
    QRect rootRect() const;
    xcb_connection_t* connection() const;
    quint32 rootWindow() const;

    // Handles waiting events; when there were none, waits up to timeoutMs for one (0: reads
    // what has arrived without waiting).
    void waitForEvents(int timeoutMs);
    // Something to capture since the last grab: the screen changed (always true without XDamage)
    // or, when the pointer is tracked, it moved or changed its shape.
    bool hasChanges() const;
    // Asks the server where the pointer is (one round trip) and notes a move since the last
    // grab. Warps (XWarpPointer, xdotool) send no motion events; a slow check catches them.
    bool checkPointerMoved();

    // Captures `area` (root coordinates; cut to the root window) as B,G,R,x rows with stride
    // width * 4, the pointer drawn in place when asked. The change notice is taken back just
    // before the copy and the pointer is queried alongside it (one round trip). The frame's
    // timestamp is left 0 for the caller.
    Grab grab(const QRect& area, bool drawCursor, CapturedFrame* out, QString* error);
    // Frames still held by receivers.
    int framesLent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace orvanta::platform
