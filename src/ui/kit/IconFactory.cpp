/*
 * Turns an icon kind into pixels. renderIconInto() is the centre: it sends the logo to
 * brandMark(), kinds with a file name to the SVG renderer and the remaining drawn glyphs to
 * renderGlyph(). renderPixmap() reaches it through renderIconPixmap(), which prepares a
 * transparent pixmap, while make() hands kind and colour to an icon engine instead. Sizes are
 * logical except in brandMark() and renderLogoPhysical(), which count device pixels and leave the
 * pixel ratio to their callers.
 */
#include "ui/kit/IconFactory.h"

#include "ui/kit/IconGlyphs.h"
#include "ui/kit/SvgIconRenderers.h"
#include "ui/kit/VectorIconEngine.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace orvanta
{

namespace
{

int roundedInt(double value)
{
    return int(std::round(value));
}

// The file under ":/icons/lucide/" of each SVG kind; null for the brand mark and drawn glyphs.
const char* svgName(IconFactory::Kind kind)
{
    using K = IconFactory::Kind;
    switch (kind) {
    case K::CircleDot:
        return "circle-dot";
    case K::Folder:
        return "folder";
    case K::Languages:
        return "languages";
    case K::SlidersHorizontal:
        return "sliders-horizontal";
    case K::ListOrdered:
        return "list-ordered";
    case K::ChevronDown:
        return "chevron-down";
    case K::Minus:
    case K::ZoomOut:
        return "minus";
    case K::Square:
        return "square";
    case K::X:
    case K::Dismiss:
        return "x";
    case K::Calendar:
        return "calendar";
    case K::CalendarDays:
        return "calendar-days";
    case K::Star:
    case K::Highlight:
        return "star";
    case K::Trash:
        return "trash-2";
    case K::Tag:
        return "tag";
    case K::Plus:
    case K::ZoomIn:
        return "plus";
    case K::Monitor:
        return "monitor";
    case K::Crop:
        return "crop";
    case K::AppWindow:
        return "app-window";
    case K::Library:
        return "library";
    case K::Settings:
        return "settings";
    case K::Mic:
        return "mic";
    case K::Volume:
        return "volume-2";
    case K::Video:
        return "video";
    case K::Captions:
    case K::LiveCaptions:
        return "captions";
    case K::WandSparkles:
        return "wand-sparkles";
    case K::Scissors:
    case K::Cut:
        return "scissors";
    case K::Sparkles:
        return "sparkles";
    case K::SunMoon:
        return "sun-moon";
    case K::Ban:
        return "ban";
    case K::Pause:
        return "pause";
    case K::Play:
        return "play";
    case K::Stop:
        return "square-solid";
    case K::Mark:
        return "git-commit-horizontal";
    case K::Annotate:
        return "pencil";
    case K::Grip:
        return "grip-vertical";
    case K::House:
        return "house";
    case K::Film:
        return "film";
    case K::Plug:
        return "plug";
    case K::Sun:
        return "sun";
    case K::Moon:
        return "moon";
    case K::Flag:
        return "flag";
    case K::Hand:
        return "hand";
    case K::Terminal:
        return "terminal";
    case K::Bot:
        return "bot";
    // Null sends renderIconInto() on to the drawn glyphs. A new SVG kind without a case here ends
    // up there too, and paints nothing if it is no drawn glyph.
    default:
        return nullptr;
    }
}

// Glyphs are drawn on a 24 by 24 grid, scaled evenly and centred in `rect`: 48 by 36 gives a scale
// of 1.5, a 36-pixel icon with 6 pixels free at each side and strokes 3 pixels wide. The painter's
// transform and pen stay changed, so the caller saves and restores them.
void renderGlyph(QPainter& painter, IconFactory::Kind kind, const QColor& color, const QRectF& rect)
{
    const qreal scale = std::min(rect.width(), rect.height()) / 24.0;
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-12, -12);
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    icons::drawGlyph(painter, kind, color);
}

} // namespace

// The size argument is ignored, as the engine gets only kind and colour. QIcon takes ownership of
// the engine.
QIcon IconFactory::make(Kind kind, const QColor& color, int)
{
    return QIcon(new VectorIconEngine(kind, color));
}

QPixmap IconFactory::renderPixmap(Kind kind, const QColor& color, int size, double devicePixelRatio)
{
    return renderIconPixmap(kind, color, QSizeF(size, size), devicePixelRatio);
}

void IconFactory::renderIconInto(QPainter& painter, Kind kind, const QColor& color, const QRectF& rect)
{
    // Relies on the enum's order: a kind declared before AppLogo or after Bot is not drawn.
    if (kind < AppLogo || kind > Bot)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (kind == AppLogo) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The logo is rendered in device pixels and then tagged with the ratio, so it is not
        // rescaled when drawn. It is square, sized by the rectangle's width, and uses the brand
        // colours instead of `color`.
        QPixmap logo = renderLogoPhysical(std::max(1, roundedInt(rect.width() * ratio)));
        logo.setDevicePixelRatio(ratio);
        painter.drawPixmap(rect.topLeft(), logo);
    } else if (const char* name = svgName(kind)) {
        icons::renderSvgIcon(painter, name, color, rect);
    } else if (icons::isDrawnGlyph(kind)) {
        renderGlyph(painter, kind, color, rect);
    }
    painter.restore();
}

QPixmap IconFactory::renderIconPixmap(Kind kind, const QColor& color, const QSizeF& size, double ratio)
{
    // Written as a negation so that NaN is caught along with zero and negative ratios.
    if (!(ratio > 0))
        ratio = 1.0;
    // 18 logical pixels at a ratio of 1.25 make 22.5, rounded to 23. The lower bound of 1 avoids a
    // null pixmap, which cannot be painted on.
    QPixmap pixmap(std::max(1, roundedInt(size.width() * ratio)), std::max(1, roundedInt(size.height() * ratio)));
    // Set before the painter is opened, so that drawing below is in logical units.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderIconInto(painter, kind, color, QRectF(QPointF(0, 0), size));
    return pixmap;
}

QPixmap IconFactory::brandMark(int size, const QColor& plate, const QColor& mark, const QColor& plateAlt)
{
    // The design is laid out on a 120-unit square and `u` is one unit in pixels: at size 60 it is
    // 0.5, so the plate starts at 3 and is 54 wide. Up to 27 pixels a simpler form is used, with a
    // wider opening in the ring and a smaller triangle.
    const int s = std::max(size, 8);
    const bool large = size > 27;
    const double u = s / 120.0;
    QPixmap pixmap(s, s);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Plate: a rounded square, a diagonal gradient when there is a second colour.
    const double radius = (large ? 26 : 22) * u;
    if (plateAlt.isValid()) {
        QLinearGradient gradient(6 * u, 6 * u, 114 * u, 114 * u);
        gradient.setColorAt(0, plate);
        gradient.setColorAt(1, plateAlt);
        p.setBrush(gradient);
    } else {
        p.setBrush(plate);
    }
    p.drawRoundedRect(QRectF(6 * u, 6 * u, 108 * u, 108 * u), radius, radius);

    // Ring: open to the right.
    const int gap = large ? 27 : 34;
    QPen ring(mark, (large ? 12 : 13) * u, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from the right. A gap of 27 starts
    // at 27 degrees and sweeps 306, leaving 54 open, centred on the right; the small form leaves
    // 68. Flat caps keep the stroke from reaching into the opening.
    p.drawArc(QRectF(24 * u, 24 * u, 72 * u, 72 * u), gap * 16, (360 - 2 * gap) * 16);

    // Play triangle.
    const double l = large ? 1.0 : 0.82;
    // In the large form the corners are (50, 47), (74, 60) and (50, 73). `l` shrinks them towards
    // the centre at (60, 60), and the outline in the same colour rounds them.
    QPainterPath triangle(QPointF((60 - 10 * l) * u, (60 - 13 * l) * u));
    triangle.lineTo((60 + 14 * l) * u, 60 * u);
    triangle.lineTo((60 - 10 * l) * u, (60 + 13 * l) * u);
    triangle.closeSubpath();
    p.setPen(QPen(mark, (large ? 7 : 4) * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(mark);
    p.drawPath(triangle);
    return pixmap;
}

QPixmap IconFactory::renderLogoPhysical(int pixels)
{
    return brandMark(std::max(pixels, 8), brandPlate(), brandForeground(), brandPlateAlt());
}

QPixmap IconFactory::appLogo(int size)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // A size of 20 at a ratio of 1.5 renders 30 pixels, which the ratio set below shows as 20
    // again.
    QPixmap logo = renderLogoPhysical(roundedInt(size * ratio));
    logo.setDevicePixelRatio(ratio);
    return logo;
}

QIcon IconFactory::appLogoIcon()
{
    QIcon icon;
    // Each size is drawn on its own, so 16, 20 and 24 get the small form and 32 upwards the large
    // one, which scaling one picture could not give.
    for (const int size : { 16, 20, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(renderLogoPhysical(size), QIcon::Normal, QIcon::Off);
    return icon;
}

QPixmap IconFactory::withDevBadge(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return pixmap;
    // The caller's pixmap stays unbadged. The copy keeps its pixel ratio, so the sizes below are
    // logical, as the painter expects.
    QPixmap badged = pixmap.copy();
    const QSizeF size = badged.deviceIndependentSize();
    const double c = std::min(size.width(), size.height());
    const double w = std::max(1.0, 0.08 * c);
    // The pen straddles the outline, so its width is taken off the circle. On 100 by 100 the pen
    // is 8 and the circle 32, from 64 to 96; with the stroke the badge covers 60 to 100 and ends
    // flush with the corner.
    const double side = 0.4 * c - w;
    QPainter p(&badged);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), w));
    p.setBrush(QColor(0xFB, 0xBF, 0x24));
    p.drawEllipse(QRectF(size.width() - 0.4 * c + w / 2, size.height() - 0.4 * c + w / 2, side, side));
    return badged;
}

QColor IconFactory::brandPlate()
{
    return QColor(0xFB, 0xBF, 0x24);
}
// A valid colour here is what gives the logo its gradient; brandMark() paints a flat plate for an
// invalid one.
QColor IconFactory::brandPlateAlt()
{
    return QColor(0xE8, 0x89, 0x0C);
}
QColor IconFactory::brandForeground()
{
    return QColor(0xFF, 0xFF, 0xFF);
}
QColor IconFactory::brandPlateRecording()
{
    return QColor(11, 17, 32);
}
QColor IconFactory::brandMarkRecording()
{
    return QColor(225, 29, 72);
}

} // namespace orvanta
