/*
 * Works out how a video's coded picture is to be shown and applies that to sizes and pixel planes.
 * The overload taking a path opens the file and hands its picture stream to the other one, which
 * reads the display matrix through readMatrix() and adds the aspect ratio. The resulting signs
 * drive both shownSize() and turnPlane(). The aspect ratio affects shownSize() alone; turnPlane()
 * moves pixels without stretching.
 */
#include "speech/PictureShape.h"

#include "speech/FfmpegAudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

namespace orvanta::services::asr::ffmpeg
{

namespace
{

// Zero keeps its own result so that readMatrix() can reject a matrix without a clear direction.
int signOf(double v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The display matrix (row-major 3 × 3, 16.16 fixed point in its first two columns) snapped to the
// nearest quarter turn with its flip. FFmpeg's matrix maps a coded point (p, q) to
// (a·p + c·q, b·p + d·q), with a, b, c, d its entries 0, 1, 3 and 4.
void readMatrix(const int32_t* matrix, PictureShape* shape)
{
    const double a = matrix[0] / 65536.0;
    const double b = matrix[1] / 65536.0;
    const double c = matrix[3] / 65536.0;
    const double d = matrix[4] / 65536.0;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d))
        return;
    // The heavier diagonal decides whether the axes swap; a tie counts as not swapped. Entries 0,
    // 65536, -65536, 0 give b = 1 and c = -1, so xy = -1 and yx = 1, a clockwise quarter turn. If
    // either deciding entry is 0, the shape stays as it was.
    if (std::fabs(a) + std::fabs(d) >= std::fabs(b) + std::fabs(c)) {
        if (signOf(a) == 0 || signOf(d) == 0)
            return;
        shape->xx = signOf(a);
        shape->yy = signOf(d);
        shape->xy = shape->yx = 0;
    } else {
        if (signOf(b) == 0 || signOf(c) == 0)
            return;
        shape->xy = signOf(c);
        shape->yx = signOf(b);
        shape->xx = shape->yy = 0;
    }
}

} // namespace

QSize PictureShape::shownSize(const QSize& size) const
{
    int width = size.width();
    // Stretching comes before the turn because the ratio belongs to the coded width: 720 × 576 at
    // 16:15 becomes 768 × 576, and 576 × 768 after a quarter turn.
    if (sarNum > 0 && sarDen > 0 && sarNum != sarDen)
        width = std::max(1, int(std::lround(double(width) * sarNum / sarDen)));
    const QSize stretched(width, size.height());
    return transposed() ? stretched.transposed() : stretched;
}

PictureShape PictureShape::fromTurn(int clockwiseDegrees, bool mirrored)
{
    PictureShape shape;
    // Adding 4 brings negative turns into 0 to 3: -90 gives -1, then 3; 450 gives 5, then 1.
    switch (((clockwiseDegrees / 90) % 4 + 4) % 4) {
    case 1: // (x, y) → (−y, x)
        shape.xx = shape.yy = 0;
        shape.xy = -1;
        shape.yx = 1;
        break;
    case 2:
        shape.xx = shape.yy = -1;
        break;
    case 3: // (x, y) → (y, −x)
        shape.xx = shape.yy = 0;
        shape.xy = 1;
        shape.yx = -1;
        break;
    default:
        break;
    }
    // Negating the row that yields the shown x flips the picture after its turn, not before.
    if (mirrored) {
        shape.xx = -shape.xx;
        shape.xy = -shape.xy;
    }
    return shape;
}

PictureShape pictureShapeOf(AVFormatContext* input, AVStream* stream, const AVFrame* frame)
{
    PictureShape shape;
    if (!stream)
        return shape;
    shape.coded = QSize(stream->codecpar->width, stream->codecpar->height);
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A matrix is nine 32-bit entries; shorter data is ignored. The frame's matrix is consulted
    // only when the stream has no usable one.
    if (matrix && size >= 9 * sizeof(int32_t)) {
        readMatrix(reinterpret_cast<const int32_t*>(matrix), &shape);
    } else if (frame) {
        const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
        if (side && side->size >= int(9 * sizeof(int32_t)))
            readMatrix(reinterpret_cast<const int32_t*>(side->data), &shape);
    }
    const AVRational sar = av_guess_sample_aspect_ratio(input, stream, const_cast<AVFrame*>(frame));
    // FFmpeg reports an unknown ratio as 0/1, which leaves the default of 1:1.
    if (sar.num > 0 && sar.den > 0) {
        shape.sarNum = sar.num;
        shape.sarDen = sar.den;
    }
    return shape;
}

PictureShape pictureShapeOf(const QString& path)
{
    InputPtr input;
    if (openLocalMediaFile(path, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return {};
    const int video = findPictureStream(input.get());
    if (video < 0)
        return {};
    // No frame is decoded here, so a matrix carried only by frames is not seen.
    return pictureShapeOf(input.get(), input->streams[video], nullptr);
}

void turnPlane(const uint8_t* src, int srcStride, int width, int height, uint8_t* dst, int dstStride,
    const PictureShape& shape, int bytesPerPixel)
{
    const int dstWidth = shape.transposed() ? height : width;
    const int dstHeight = shape.transposed() ? width : height;
    // Where the flipped axes start again.
    const int offsetX = (shape.xx < 0 || shape.xy < 0) ? dstWidth - 1 : 0;
    const int offsetY = (shape.yx < 0 || shape.yy < 0) ? dstHeight - 1 : 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + qsizetype(y) * srcStride;
        for (int x = 0; x < width; ++x) {
            // A 4 × 2 plane turned clockwise becomes 2 × 4 with offsetX = 1 and offsetY = 0: pixel
            // (0, 0) lands at (1, 0) and pixel (3, 1) at (0, 3).
            const int shownX = shape.xx * x + shape.xy * y + offsetX;
            const int shownY = shape.yx * x + shape.yy * y + offsetY;
            // Strides count bytes and shownX counts pixels, hence the different factors. The
            // planes must not overlap, as source pixels are still read after others have been
            // written.
            std::memcpy(dst + qsizetype(shownY) * dstStride + qsizetype(shownX) * bytesPerPixel,
                row + qsizetype(x) * bytesPerPixel, size_t(bytesPerPixel));
        }
    }
}

} // namespace orvanta::services::asr::ffmpeg
