/*
 * Paints rounded shapes, borders and pictures with their straight edges on whole device pixels.
 * Rectangles are mapped to device pixels, rounded there and mapped back; fills and pictures take
 * their outline from roundedRectPath. renderRoundedPixmap works in device pixels throughout, and
 * drawRoundedPixmap keeps its results in one static cache under a key made of everything that
 * shapes the picture. Under rotation or shear the snapping is skipped.
 */
#include "ui/kit/PaintUtils.h"

#include <QBrush>
#include <QCache>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta::PaintUtils
{

namespace
{

// One unit is 256 pixels (1 KiB of 32-bit pixels): 96 MiB of pixels at most.
constexpr int kMaxCacheCost = 98304;

// Counts renderings made on the cached path; uncached draws and null sources leave it alone.
int s_cacheMisses = 0;

QCache<QString, QPixmap>& roundedCache()
{
    static QCache<QString, QPixmap> cache(kMaxCacheCost);
    return cache;
}

double deviceRatio(const QPaintDevice* device)
{
    if (!device)
        return 1.0;
    const double dpr = device->devicePixelRatio();
    return dpr > 0 ? dpr : 1.0;
}

// The painter's logical-to-device-pixel transform. Depending on the device the painter's device
// transform may or may not carry the pixel ratio yet; it is added only when it is missing.
QTransform logicalToDevice(const QPainter& painter)
{
    if (!painter.isActive() || !painter.device())
        return {};
    const QTransform device = painter.deviceTransform();
    const double dpr = painter.device()->devicePixelRatio();
    if (!(dpr > 0) || qFuzzyCompare(dpr, 1.0))
        return device;
    const QTransform world = painter.worldTransform();
    // Equal scales mean the ratio is not in the device transform yet. At ratio 2 with no world
    // scaling, a device m11 of 1 is multiplied to 2, while one of 2 is returned as it is;
    // multiplying that again would snap to a grid twice too fine.
    if (qFuzzyCompare(device.m11(), world.m11()) && qFuzzyCompare(device.m22(), world.m22()))
        return device * QTransform::fromScale(dpr, dpr);
    return device;
}

QString number(double value)
{
    // The shortest text that reads back as the same double, so two different radii or ratios
    // cannot share a cache key.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

double painterDpr(const QPainter& painter)
{
    return deviceRatio(painter.device());
}

QRectF snapToDevicePixels(const QPainter& painter, const QRectF& rect)
{
    const QTransform t = logicalToDevice(painter);
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    if (t.type() > QTransform::TxScale || !invertible)
        return rect;
    // Each edge is rounded by itself, not the width, so rectangles that share an edge still meet
    // after snapping. At ratio 1.5, x 1 to 4 is 1.5 to 6 in device pixels, becomes 2 to 6 and maps
    // back to 1.33 to 4.
    const QRectF device = t.mapRect(rect);
    const QRectF snapped(QPointF(std::round(device.left()), std::round(device.top())),
        QPointF(std::round(device.left() + device.width()), std::round(device.top() + device.height())));
    return inverse.mapRect(snapped);
}

QRectF strokeAlignedRect(const QPainter& painter, const QRectF& rect, double penWidth)
{
    const QTransform t = logicalToDevice(painter);
    if (t.type() > QTransform::TxScale)
        return rect.adjusted(penWidth / 2, penWidth / 2, -penWidth / 2, -penWidth / 2);
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    if (!invertible)
        return rect;
    const QRectF device = t.mapRect(rect);
    const double left = std::round(device.left());
    const double top = std::round(device.top());
    const double right = std::round(device.left() + device.width());
    const double bottom = std::round(device.top() + device.height());
    // Half the pen in device pixels, by which the centre line moves inwards so that the stroke's
    // outer edge lies on the rounded edge. At ratio 2 a pen of 1 on a side from 0 to 10 gives 0 to
    // 20, then 1 to 19, back to 0.5 to 9.5. A cosmetic pen is one device pixel wide, hence 0.5.
    const double half = penWidth > 0 ? std::abs(t.m11()) * penWidth / 2 : 0.5;
    return inverse.mapRect(QRectF(left + half, top + half, (right - left) - 2 * half, (bottom - top) - 2 * half));
}

void strokeRoundedRect(QPainter& painter, const QRectF& rect, const QPen& pen, double radius)
{
    const double width = pen.widthF() > 0 ? pen.widthF() : 1.0 / painterDpr(painter);
    const QRectF r = strokeAlignedRect(painter, rect, pen.widthF());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // `radius` is that of the border's outer edge, while the path runs along the pen's centre:
    // radius 8 with a pen of 2 is drawn with 7. When nothing is left the corners are square.
    const double inner = radius - width / 2;
    if (inner > 0)
        painter.drawRoundedRect(r, inner, inner, Qt::AbsoluteSize);
    else
        painter.drawRect(r);
    painter.restore();
}

void fillAndStrokeRoundedRect(
    QPainter& painter, const QRectF& rect, const QBrush& brush, const QPen& pen, double radius)
{
    if (brush.style() != Qt::NoBrush) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Snapped to the same outer edges as the stroke, which is drawn afterwards and so covers
        // the fill's rim.
        painter.fillPath(roundedRectPath(snapToDevicePixels(painter, rect), CornerRadii::uniform(radius)), brush);
        painter.restore();
    }
    if (pen.style() != Qt::NoPen)
        strokeRoundedRect(painter, rect, pen, radius);
}

QPainterPath roundedRectPath(const QRectF& rect, const CornerRadii& radii)
{
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0)
        return path;
    // A 100 × 20 rectangle holds each radius to 10, so two arcs on one side can touch but never
    // overlap.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    const auto clamp = [limit](double r) { return std::clamp(r, 0.0, limit); };
    const double tl = clamp(radii.topLeft);
    const double tr = clamp(radii.topRight);
    const double br = clamp(radii.bottomRight);
    const double bl = clamp(radii.bottomLeft);
    if (tl == tr && tr == br && br == bl) {
        path.addRoundedRect(rect, tl, tl, Qt::AbsoluteSize);
        return path;
    }
    const double x = rect.x();
    const double y = rect.y();
    const double w = rect.width();
    const double h = rect.height();
    // Clockwise from the top edge. Qt counts angles counter-clockwise from three o'clock, so each
    // arc starts where its line ended and sweeps -90. With a radius of 0 the line already reaches
    // the corner and no arc is added.
    path.moveTo(x + tl, y);
    path.lineTo(x + w - tr, y);
    if (tr > 0)
        path.arcTo(QRectF(x + w - 2 * tr, y, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(x + w, y + h - br);
    if (br > 0)
        path.arcTo(QRectF(x + w - 2 * br, y + h - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(x + bl, y + h);
    if (bl > 0)
        path.arcTo(QRectF(x, y + h - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(x, y + tl);
    if (tl > 0)
        path.arcTo(QRectF(x, y, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

QPixmap createHiDpiPixmap(const QSizeF& logicalSize, double dpr)
{
    if (!(dpr > 0))
        dpr = 1.0;
    // The small subtraction keeps floating-point excess from adding a pixel: 100 at ratio 1.1
    // comes to 110.00000000000001 and must give 110, not 111.
    const int width = std::max(1, int(std::ceil(logicalSize.width() * dpr - 1e-6)));
    const int height = std::max(1, int(std::ceil(logicalSize.height() * dpr - 1e-6)));
    QPixmap pixmap(width, height);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap renderRoundedPixmap(const QPixmap& source, const QSize& pixelSize, double dpr, const CornerRadii& radii,
    Qt::AspectRatioMode aspectMode, const QColor& background)
{
    const int width = std::max(1, pixelSize.width());
    const int height = std::max(1, pixelSize.height());
    const double ratio = dpr > 0 ? dpr : 1.0;
    QPixmap out(width, height);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // `out` still has ratio 1 here, so one unit is one device pixel and the logical radii have
        // to be multiplied up. The ratio is set only after painting; setting it earlier would
        // scale everything twice.
        const QPainterPath shape = roundedRectPath(QRectF(0, 0, width, height),
            { radii.topLeft * ratio, radii.topRight * ratio, radii.bottomRight * ratio, radii.bottomLeft * ratio });
        if (background.alpha() > 0)
            painter.fillPath(shape, background);
        if (!source.isNull()) {
            // A 400 × 200 source in a 100 × 100 box becomes 100 × 50 with bands of 25 above and
            // below when it keeps its ratio, or 200 × 100 with 50 cut from each side when it
            // expands.
            const QSize size = source.size().scaled(width, height, aspectMode);
            QPixmap scaled = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The scaled copy carries the source's ratio, but it is measured and laid in device
            // pixels here.
            scaled.setDevicePixelRatio(1.0);
            const int ox = (width - scaled.width()) / 2;
            const int oy = (height - scaled.height()) / 2;
            QBrush brush(scaled);
            brush.setTransform(QTransform::fromTranslate(ox, oy));
            const QRect image(QPoint(ox, oy), scaled.size());
            // A texture brush repeats, so a picture that does not cover the whole box is limited
            // to its own rectangle; otherwise copies of it would fill the bands.
            if (image.contains(QRect(0, 0, width, height))) {
                painter.fillPath(shape, brush);
            } else {
                QPainterPath covered;
                covered.addRect(image);
                painter.fillPath(shape.intersected(covered), brush);
            }
        }
    }
    out.setDevicePixelRatio(ratio);
    return out;
}

void drawRoundedPixmap(QPainter& painter, const QRectF& target, const QPixmap& source, const CornerRadii& radii,
    Qt::AspectRatioMode aspectMode, const QColor& background, PixmapCachePolicy policy)
{
    const QRectF t = snapToDevicePixels(painter, target);
    if (t.width() <= 0 || t.height() <= 0)
        return;
    const double dpr = painterDpr(painter);
    const QSize pixelSize(
        std::max(1, int(std::round(t.width() * dpr))), std::max(1, int(std::round(t.height() * dpr))));
    if (policy == PixmapCachePolicy::Uncached || source.isNull()) {
        painter.drawPixmap(t.topLeft(), renderRoundedPixmap(source, pixelSize, dpr, radii, aspectMode, background));
        return;
    }
    QCache<QString, QPixmap>& cache = roundedCache();
    // A pixmap's cacheKey changes when its contents do, so a modified source is rendered anew and
    // the old entry stays until it is evicted. The multi-argument arg() takes nine strings at
    // most, hence the second call.
    const QString key
        = QStringLiteral("%1|%2x%3|%4|%5,%6,%7,%8|%9|%10")
              .arg(QString::number(source.cacheKey()), QString::number(pixelSize.width()),
                  QString::number(pixelSize.height()), number(dpr), number(radii.topLeft), number(radii.topRight),
                  number(radii.bottomRight), number(radii.bottomLeft), QString::number(int(aspectMode)))
              .arg(QString::number(background.rgba()));
    if (!cache.isEmpty()) {
        if (const QPixmap* hit = cache.object(key)) {
            painter.drawPixmap(t.topLeft(), *hit);
            return;
        }
    }
    ++s_cacheMisses;
    const QPixmap rendered = renderRoundedPixmap(source, pixelSize, dpr, radii, aspectMode, background);
    // Drawn from the local pixmap, because the cache may delete its own copy during the insert.
    painter.drawPixmap(t.topLeft(), rendered);
    // A 512 × 512 picture costs 1024 units; the floor of 1 keeps small ones from being free.
    const qint64 pixels = qint64(rendered.width()) * rendered.height();
    const int cost = int(std::clamp<qint64>(pixels / 256, 1, std::numeric_limits<int>::max()));
    // QCache drops a picture dearer than the whole cache (and any entry under its key) at once.
    cache.insert(key, new QPixmap(rendered), cost);
}

void applyRoundedMask(QPainter& painter, const QRectF& rect, const CornerRadii& radii)
{
    QPaintDevice* device = painter.device();
    if (!device)
        return;
    const double dpr = deviceRatio(device);
    QImage mask(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(dpr);
    mask.fill(Qt::transparent);
    {
        QPainter shape(&mask);
        shape.setRenderHint(QPainter::Antialiasing, true);
        // `rect` is in the painter's coordinates, so the mask is shaped under the same transform.
        shape.setWorldTransform(painter.worldTransform());
        shape.fillPath(roundedRectPath(rect, radii), Qt::black);
    }
    painter.save();
    // DestinationIn multiplies what is there by the mask's alpha. The mask spans the whole device
    // and already carries the transform, so it is drawn untransformed; a clip or a lower opacity
    // would leave parts outside the shape standing.
    painter.resetTransform();
    painter.setClipping(false);
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(QPointF(0, 0), mask);
    painter.restore();
}

int roundedPixmapCacheSize()
{
    return int(roundedCache().size());
}

int roundedPixmapCacheMisses()
{
    return s_cacheMisses;
}

void clearRoundedPixmapCache()
{
    roundedCache().clear();
    s_cacheMisses = 0;
}

} // namespace orvanta::PaintUtils
