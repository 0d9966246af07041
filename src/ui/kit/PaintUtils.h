#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QSizeF>

class QBrush;
class QPainter;
class QPen;

// Painting helpers shared by the custom-painted widgets: rounded rectangles with four corner
// radii, rectangles and strokes on whole device pixels at any device pixel ratio, transparent
// pixmaps for a ratio, pictures clipped to rounded corners (with one process-wide cache of the
// rendered results, at most 96 MiB of pixels, the least recently used dropped first) and a mask
// that rounds what is already painted.
//
// GUI thread only: the cache and its miss counter are not guarded. Every function that changes
// the painter's state saves the painter first and restores it before returning.
namespace orvanta::PaintUtils
{

// Logical pixels, one radius per corner.
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    static CornerRadii uniform(double radius) { return { radius, radius, radius, radius }; }
};

enum class PixmapCachePolicy { Cached = 0, Uncached = 1 };

// The painter device's pixel ratio; 1 without a device or for a ratio not above 0.
double painterDpr(const QPainter& painter);
// `rect` with its edges moved to the nearest whole device pixels (unchanged under rotation or
// shear).
QRectF snapToDevicePixels(const QPainter& painter, const QRectF& rect);
// The rectangle a pen of `penWidth` must be centred on so that its stroke covers whole device
// pixels along the inside of `rect`; a width of 0 or less is a cosmetic one-device-pixel pen.
QRectF strokeAlignedRect(const QPainter& painter, const QRectF& rect, double penWidth);
void strokeRoundedRect(QPainter& painter, const QRectF& rect, const QPen& pen, double radius);
void fillAndStrokeRoundedRect(
    QPainter& painter, const QRectF& rect, const QBrush& brush, const QPen& pen, double radius);
// Empty for a rectangle without area; each radius is clamped to [0, half the shorter side].
QPainterPath roundedRectPath(const QRectF& rect, const CornerRadii& radii);

// A transparent pixmap of `logicalSize` for painting at `dpr` (not above 0 means 1), at least
// one pixel each way.
QPixmap createHiDpiPixmap(const QSizeF& logicalSize, double dpr);
// `source` scaled into `pixelSize` by `aspectMode`, centred, clipped to the rounded shape and laid
// over `background` (uncovered bands keep the background); the result carries `dpr`.
QPixmap renderRoundedPixmap(const QPixmap& source, const QSize& pixelSize, double dpr, const CornerRadii& radii,
    Qt::AspectRatioMode aspectMode, const QColor& background);
// Draws renderRoundedPixmap's picture for `target`, rendered once per distinct source, size,
// ratio, radii, mode and background when cached.
void drawRoundedPixmap(QPainter& painter, const QRectF& target, const QPixmap& source, const CornerRadii& radii,
    Qt::AspectRatioMode aspectMode, const QColor& background, PixmapCachePolicy policy = PixmapCachePolicy::Cached);
// Cuts what is already painted on the painter's device (a pixmap from createHiDpiPixmap) to the
// rounded shape: outside becomes transparent. Nothing happens without a device.
void applyRoundedMask(QPainter& painter, const QRectF& rect, const CornerRadii& radii);

int roundedPixmapCacheSize();
int roundedPixmapCacheMisses();
// Empties the cache and resets the miss counter.
void clearRoundedPixmapCache();

} // namespace orvanta::PaintUtils
