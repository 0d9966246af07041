/*
 * Composites a premultiplied pointer image onto a frame, clipping it first so that the pixel loop
 * needs no bounds checks.
 */
#include "platform/capture/CursorBlend.h"

#include <algorithm>

namespace orvanta::platform {

void blendCursor(uchar* frame, int width, int height, int stride, const quint32* cursor, int cw, int ch,
                 int x0, int y0)
{
    if (!frame || !cursor || cw <= 0 || ch <= 0)
        return;
    // The ranges are in pointer coordinates: x0 = -3 and cw = 10 leave columns 3 to 9, drawn from
    // frame column 0. A pointer wholly outside gives an empty range.
    const int rowFrom = std::max(0, -y0);
    const int rowTo = std::min(ch, height - y0);
    const int colFrom = std::max(0, -x0);
    const int colTo = std::min(cw, width - x0);
    for (int r = rowFrom; r < rowTo; ++r) {
        uchar* dst = frame + qsizetype(y0 + r) * stride + qsizetype(x0 + colFrom) * 4;
        const quint32* src = cursor + qsizetype(r) * cw + colFrom;
        for (int c = colFrom; c < colTo; ++c, dst += 4, ++src) {
            const quint32 p = *src;
            const uint a = p >> 24;
            if (a == 0)
                continue;
            const uint sb = p & 0xff;
            const uint sg = (p >> 8) & 0xff;
            const uint sr = (p >> 16) & 0xff;
            if (a == 255) {
                dst[0] = uchar(sb);
                dst[1] = uchar(sg);
                dst[2] = uchar(sr);
                continue;
            }
            const uint keep = 255 - a;
            // The pointer's colour already contains its alpha, so only the frame is scaled. With
            // alpha 128, sb 100 and frame 200 this gives 100 + 200 * 127 / 255 = 199.
            dst[0] = uchar(std::min(255u, sb + dst[0] * keep / 255));
            dst[1] = uchar(std::min(255u, sg + dst[1] * keep / 255));
            dst[2] = uchar(std::min(255u, sr + dst[2] * keep / 255));
        }
    }
}

}  // namespace orvanta::platform
