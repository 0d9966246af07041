/*
 * Draws a rounded shape into an 8-bit alpha image, blurs it in place and fades its borders.
 * build() works in device pixels throughout: it scales the lengths by the ratio once, runs the row
 * and column passes in turn, applies the fade last so that no blur spills back over the edge, and
 * only then tags the image with the ratio. cached() keeps one result with the key it was made for,
 * and cacheMisses() reads the counter in that same object.
 */
#include "HudShadow.h"

#include "ui/kit/PaintUtils.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvanta::hudshadow {

namespace {

    constexpr qreal kDrop = 14;   // the shadow lies this far below the pill
    constexpr qreal kBlur = 20;   // box radius of each pass, in logical pixels
    constexpr qreal kFade = 10;   // width of the fade towards the window's edges
    constexpr int kPasses = 3;

    // One horizontal box pass over every row: samples outside the row count as 0; the window
    // is 2r + 1 wide and its running sum moves by one sample per output.
    void rowPass(uchar* data, int width, int height, qsizetype stride, int r, std::vector<uchar>& line)
    {
        // The divisor stays 2r + 1 near the ends too, where fewer samples exist, so the shadow
        // thins out there. A radius of 20 averages 41 samples.
        const int window = 2 * r + 1;
        line.resize(size_t(width));
        for (int y = 0; y < height; ++y) {
            uchar* row = data + y * stride;
            // The output overwrites the row while older samples still have to be subtracted from
            // the sum, so the sums read from this copy.
            std::copy(row, row + width, line.begin());
            int sum = 0;
            // Only samples 0 to r - 1 are summed here; the main loop adds sample x + r before it
            // writes, which completes the window for x = 0.
            for (int x = 0; x < r && x < width; ++x)
                sum += line[size_t(x)];
            for (int x = 0; x < width; ++x) {
                if (x + r < width)
                    sum += line[size_t(x + r)];
                if (x - r - 1 >= 0)
                    sum -= line[size_t(x - r - 1)];
                row[x] = uchar(sum / window);
            }
        }
    }

    // The same along every column, row by row with one running sum per column, so that memory
    // is read in order.
    void columnPass(uchar* data, int width, int height, qsizetype stride, int r, std::vector<uchar>& copy,
        std::vector<int>& sums)
    {
        const int window = 2 * r + 1;
        // The copy takes whole strides, row padding included, so that y * stride finds the same
        // row in it as in the image.
        copy.assign(data, data + height * stride);
        sums.assign(size_t(width), 0);
        const auto add = [&](int y, int sign) {
            const uchar* row = copy.data() + y * stride;
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] += sign * row[x];
        };
        for (int y = 0; y < r && y < height; ++y)
            add(y, 1);
        for (int y = 0; y < height; ++y) {
            if (y + r < height)
                add(y + r, 1);
            if (y - r - 1 >= 0)
                add(y - r - 1, -1);
            uchar* out = data + y * stride;
            for (int x = 0; x < width; ++x)
                out[x] = uchar(sums[size_t(x)] / window);
        }
    }

    // A relative tolerance shrinks to nothing next to zero, so a zero on either side switches to
    // an absolute one.
    bool nearlyEqual(qreal a, qreal b)
    {
        if (a == 0 || b == 0)
            return std::abs(a - b) <= 1e-12;
        return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
    }

    bool sameRect(const QRectF& a, const QRectF& b)
    {
        return nearlyEqual(a.x(), b.x()) && nearlyEqual(a.y(), b.y()) && nearlyEqual(a.width(), b.width())
            && nearlyEqual(a.height(), b.height());
    }

    struct Cache {
        QSize barSize;
        QRectF shell;
        qreal dpr = 0;
        QImage image;
        int misses = 0;
    };

    Cache& cache()
    {
        // Made on first use; cached() and cacheMisses() share this one object.
        static Cache c;
        return c;
    }

} // namespace

QImage build(const QSize& barSize, const QRectF& shell, qreal dpr)
{
    if (dpr <= 0)
        dpr = 1;
    // At least one pixel each way, so an empty bar size still gives a valid image.
    const int width = qMax(1, qRound(barSize.width() * dpr));
    const int height = qMax(1, qRound(barSize.height() * dpr));
    QImage image(width, height, QImage::Format_Alpha8);
    // A new QImage has undefined pixels, and the blur would spread them.
    image.fill(0);
    {
        // The block ends the painter before the passes touch the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(dpr, dpr);
        const QRectF drop = shell.translated(0, kDrop);
        PaintUtils::fillAndStrokeRoundedRect(painter, drop, QColor(Qt::black), Qt::NoPen, drop.height() * 0.5);
    }

    const int r = qRound(kBlur * dpr);
    if (r >= 1) {
        std::vector<uchar> line;
        std::vector<int> sums;
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        for (int pass = 0; pass < kPasses; ++pass) {
            rowPass(bits, width, height, stride, r, line);
            // `line` serves both passes as scratch memory: each resizes it and fills it before
            // reading.
            columnPass(bits, width, height, stride, r, line, sums);
        }
    }

    // With a ratio of 2 the fade is 20 pixels wide: a pixel on the edge becomes 0, one 10 pixels
    // in keeps half its alpha.
    const int fade = qMax(1, qRound(kFade * dpr));
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        const int dy = qMin(y, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // Distance to the nearest edge. In a middle row of width 100 with a fade of 10,
            // reaching x = 10 jumps to 89, and the loop goes on at 90, the first pixel of the
            // right fade.
            const int d = qMin(dy, qMin(x, width - 1 - x));
            if (d < fade)
                row[x] = uchar(row[x] * d / fade);
            else if (dy >= fade)
                x = qMax(x, width - 1 - fade); // the rest of the row is untouched up to the right fade
        }
    }
    // Set after painting: QPainter applies an image's ratio itself, which would double the scale()
    // above.
    image.setDevicePixelRatio(dpr);
    return image;
}

const QImage& cached(const QSize& barSize, const QRectF& shell, qreal dpr)
{
    Cache& c = cache();
    // The key holds the ratio as passed, not the 1 that build() puts in place of 0 or less, so
    // repeating such a call still hits the cache.
    if (c.image.isNull() || c.barSize != barSize || c.dpr != dpr || !sameRect(c.shell, shell)) {
        c.image = build(barSize, shell, dpr);
        c.barSize = barSize;
        c.shell = shell;
        c.dpr = dpr;
        ++c.misses;
    }
    // The reference is to the cached image itself, whose content changes at the next miss; a
    // caller that needs this mask for longer copies it.
    return c.image;
}

int cacheMisses()
{
    return cache().misses;
}

} // namespace orvanta::hudshadow
