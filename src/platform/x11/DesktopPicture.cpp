#include "platform/x11/DesktopPicture.h"

#include "platform/x11/X11Grabber.h"

namespace orvanta::platform {

QImage grabDesktopScaled(const QRect& area, const QSize& fit, QString* error)
{
    X11Grabber grabber;
    QString message;
    if (!grabber.open(X11Grabber::Method::SharedMemory, -1, false, false, &message)
        && !grabber.open(X11Grabber::Method::Plain, -1, false, false, &message)) {
        if (error)
            *error = message;
        return QImage();
    }
    const QRect wanted = (area.isValid() ? area : grabber.rootRect()).intersected(grabber.rootRect());
    CapturedFrame frame;
    if (wanted.isEmpty() || grabber.grab(wanted, false, &frame, &message) != X11Grabber::Grab::Ok) {
        if (error)
            *error = message.isEmpty() ? QStringLiteral("nothing of the desktop to grab") : message;
        return QImage();
    }
    const FrameInfo& info = frame.info();
    // B,G,R,x rows: Qt's RGB32 on a little-endian machine. The view lives only while the
    // frame does; scaled() makes the one picture that leaves.
    const QImage view(frame.bits(), info.width, info.height, info.stride, QImage::Format_RGB32);
    if (fit.isEmpty() || (view.width() <= fit.width() && view.height() <= fit.height()))
        return view.copy();
    return view.scaled(view.size().scaled(fit, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace orvanta::platform
