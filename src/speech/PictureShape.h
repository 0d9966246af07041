#pragma once

// How a video's pictures are shown, as the player of a phone shows them: the display matrix's
// quarter turns and flips, and the sample aspect ratio. The one owner of that rule for everything
// that draws a picture of a video (thumbnails, keyframes and posters, the players). FFmpeg's
// headers stay in the .cpp file.

#include <QSize>
#include <QString>

#include <cstdint>

struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace orvanta::services::asr::ffmpeg
{

struct PictureShape {
    // The turn and flip: a coded picture's point (x, y), y pointing down, is shown at
    // (xx·x + xy·y, yx·x + yy·y), moved back into the picture. Each is -1, 0 or 1; either xy and
    // yx or xx and yy are 0.
    int xx = 1;
    int xy = 0;
    int yx = 0;
    int yy = 1;
    // The width of a coded pixel over its height.
    int sarNum = 1;
    int sarDen = 1;
    // The coded size the shape was read for (empty when unknown).
    QSize coded;

    // True when the picture is turned or flipped.
    bool turns() const { return xx != 1 || yy != 1; }
    // True when the turn swaps width and height.
    bool transposed() const { return xx == 0; }
    // The size a coded picture of `size` is shown at: its width stretched by the sample aspect
    // ratio, then turned.
    QSize shownSize(const QSize& size) const;
    // The shape of a turn by `clockwiseDegrees` (a multiple of 90) followed, when `mirrored`, by
    // a horizontal flip: what a playback back-end's hints on a frame say.
    static PictureShape fromTurn(int clockwiseDegrees, bool mirrored);
};

// The shape of `stream`'s pictures: its display matrix (or, without one, the decoded frame's)
// snapped to quarter turns, and the sample aspect ratio FFmpeg guesses for it. `frame` may be null.
PictureShape pictureShapeOf(AVFormatContext* input, AVStream* stream, const AVFrame* frame);
// The shape of the file's moving pictures (see findPictureStream); the plain shape when the file
// cannot be read or has none. Blocking: opens the file.
PictureShape pictureShapeOf(const QString& path);

// Copies a picture plane of `width` × `height` pixels of `bytesPerPixel` bytes each into `dst`,
// turned as `shape` says (the destination is `height` × `width` when it transposes). Planes of a
// subsampled layout are turned one by one at their own sizes.
void turnPlane(const uint8_t* src, int srcStride, int width, int height, uint8_t* dst, int dstStride,
    const PictureShape& shape, int bytesPerPixel);

} // namespace orvanta::services::asr::ffmpeg
