#include "platform/x11/DesktopPicture.h"

#include "platform/x11/X11Grabber.h"

#include <algorithm>
#include <cstring>

namespace orvanta::platform {

namespace {
constexpr int kDesktopBandRows = 64;
} // namespace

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
    if (wanted.isEmpty()) {
        if (error)
            *error = QStringLiteral("nothing of the desktop to grab");
        return QImage();
    }
    // The root is read a band of rows at a time. The X server answers each band in a few ms and
    // serves its other clients in between (the window's painting, the window manager's pings);
    // one request for the whole of a 4K root kept it from them for a tenth of a second or more.
    // Bands of one size reuse one shared-memory segment.
    QImage whole(wanted.size(), QImage::Format_RGB32);
    if (whole.isNull()) {
        if (error)
            *error = QStringLiteral("no memory for a %1x%2 picture").arg(wanted.width()).arg(wanted.height());
        return QImage();
    }
    const qsizetype rowBytes = qsizetype(wanted.width()) * 4;
    for (int top = 0; top < wanted.height(); top += kDesktopBandRows) {
        const QRect band(wanted.left(), wanted.top() + top, wanted.width(), std::min(kDesktopBandRows, wanted.height() - top));
        CapturedFrame frame;
        if (grabber.grab(band, false, &frame, &message) != X11Grabber::Grab::Ok) {
            if (error)
                *error = message;
            return QImage();
        }
        // B,G,R,x rows: Qt's RGB32 on a little-endian machine.
        const FrameInfo& info = frame.info();
        for (int row = 0; row < band.height(); ++row)
            std::memcpy(whole.scanLine(top + row), frame.bits() + qsizetype(row) * info.stride, size_t(rowBytes));
    }
    if (fit.isEmpty() || (whole.width() <= fit.width() && whole.height() <= fit.height()))
        return whole;
    return whole.scaled(whole.size().scaled(fit, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace orvanta::platform
