#pragma once

#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace orvanta::test {

// A video frame holding `image` (RGB32), as a camera's sink hands them over; invalid when it
// cannot be written.
inline QVideoFrame cameraFrameOf(const QImage& image)
{
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

} // namespace orvanta::test
