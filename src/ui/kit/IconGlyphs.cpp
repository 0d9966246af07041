/*
 * Strokes and fills a fixed set of icons straight onto a painter from coordinates on a 24-unit
 * grid, leaving scale and position to the caller's transform. isDrawnGlyph tells whether a kind
 * belongs to the set, and drawGlyph then expects a painter whose pen is already set; small helpers
 * build the paths and dots. Several glyphs change the pen or brush and do not put them back, so a
 * caller that goes on drawing must save the painter's state first.
 */
#include "ui/kit/IconGlyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace orvanta::icons
{

namespace
{

using K = IconFactory::Kind;

// Works on a copy of the current pen, so the colour, caps and joins set by the caller stay as they
// were; the new width holds for what is drawn afterwards.
void setPenWidth(QPainter& p, qreal width)
{
    QPen pen = p.pen();
    pen.setWidthF(width);
    p.setPen(pen);
}

// Saves and restores the painter around the fill, since a glyph may go on to stroke with the same
// pen, as the keyboard does for its bottom line after four dots.
void dot(QPainter& p, const QColor& color, const QRectF& rect)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect);
    p.restore();
}

// Needs at least one point, as the first is read unchecked. Closing joins the last point to the
// first with a proper corner instead of two line ends.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed)
{
    QPainterPath path;
    auto it = points.begin();
    path.moveTo(*it);
    for (++it; it != points.end(); ++it)
        path.lineTo(*it);
    if (closed)
        path.closeSubpath();
    return path;
}

// A short line, a quadratic corner and another line.
void corner(QPainter& p, QPointF a, QPointF b, QPointF control, QPointF c, QPointF d)
{
    QPainterPath path(a);
    path.lineTo(b);
    path.quadTo(control, c);
    path.lineTo(d);
    p.drawPath(path);
}

} // namespace

// The range leans on the enum's order: Keyboard (30) to SelectArea (47) must stay contiguous, and
// a kind placed between them needs a case in drawGlyph, or it is reported as drawn and leaves
// nothing on the painter.
bool isDrawnGlyph(IconFactory::Kind kind)
{
    return kind == K::Search || kind == K::Copy || (kind >= K::Keyboard && kind <= K::SelectArea);
}

void drawGlyph(QPainter& p, IconFactory::Kind kind, const QColor& color)
{
    switch (kind) {
    case K::Search:
        p.drawEllipse(QRectF(4.5, 4.5, 11, 11));
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case K::Copy:
        setPenWidth(p, 1.8);
        p.drawRoundedRect(QRectF(8, 6, 9, 9), 1, 1);
        p.drawRoundedRect(QRectF(5, 9, 9, 9), 1, 1);
        break;
    case K::Keyboard:
        setPenWidth(p, 1.8);
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2.5, 2.5);
        // Each x is a dot's centre; taking off half the 1.5 diameter gives the left edge, so 6.5
        // spans 5.75 to 7.25.
        for (const qreal x : { 6.5, 10.0, 13.5, 17.0 })
            dot(p, color, QRectF(x - 0.75, 10 - 0.75, 1.5, 1.5));
        p.drawLine(QPointF(8, 14.5), QPointF(16, 14.5));
        break;
    case K::ShieldCheck: {
        setPenWidth(p, 1.8);
        QPainterPath shield(QPointF(12, 2.5));
        shield.lineTo(20, 5.5);
        shield.lineTo(20, 11);
        shield.cubicTo(20, 16.5, 16.5, 20, 12, 21.5);
        shield.cubicTo(7.5, 20, 4, 16.5, 4, 11);
        shield.lineTo(4, 5.5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawPath(polyline({ { 8.8, 11.8 }, { 11.2, 14.2 }, { 15.4, 9.4 } }, false));
        break;
    }
    case K::Key:
        p.drawEllipse(QRectF(3.3, 12.3, 8.4, 8.4));
        p.drawLine(QPointF(10.6, 13.4), QPointF(21, 3));
        // Both short strokes start on the long one, whose points satisfy x + y = 24: 17.2 + 6.8
        // and 14.2 + 9.8.
        p.drawLine(QPointF(17.2, 6.8), QPointF(19.4, 9));
        p.drawLine(QPointF(14.2, 9.8), QPointF(16.2, 11.8));
        break;
    case K::Info:
        setPenWidth(p, 1.8);
        p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        dot(p, color, QRectF(10.95, 6.35, 2.1, 2.1));
        break;
    case K::Palette:
        setPenWidth(p, 1.8);
        p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        for (const QPointF& corner :
            { QPointF(7.45, 8.05), QPointF(11.25, 6.45), QPointF(14.65, 8.65), QPointF(7.65, 13.25) })
            dot(p, color, QRectF(corner, QSizeF(2.3, 2.3)));
        break;
    case K::ArrowLeft:
        p.drawLine(QPointF(21, 12), QPointF(3.5, 12));
        p.drawLine(QPointF(3.5, 12), QPointF(10.5, 19));
        p.drawLine(QPointF(3.5, 12), QPointF(10.5, 5));
        break;
    case K::Edit:
        p.drawPath(polyline({ { 3, 21 }, { 3, 16.5 }, { 16.5, 3 }, { 21, 7.5 }, { 7.5, 21 } }, true));
        p.drawLine(QPointF(14, 5.5), QPointF(18.5, 10));
        break;
    case K::Download:
        p.drawLine(QPointF(12, 3), QPointF(12, 15.5));
        p.drawLine(QPointF(6.5, 10), QPointF(12, 15.5));
        p.drawLine(QPointF(17.5, 10), QPointF(12, 15.5));
        p.drawLine(QPointF(3.5, 21), QPointF(20.5, 21));
        break;
    case K::Duplicate:
        p.drawRoundedRect(QRectF(8.5, 8.5, 12.5, 12.5), 2, 2);
        // Left open so that the rear outline stops short of the front one; with no brush, a full
        // square would show through it.
        p.drawPath(polyline({ { 15.5, 3 }, { 3, 3 }, { 3, 15.5 } }, false));
        break;
    case K::PlayFilled:
        // With the pen off, the fill ends exactly at the path; a stroke would widen the shape by
        // half the pen's width.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(polyline({ { 5.5, 3 }, { 21, 12 }, { 5.5, 21 } }, true));
        break;
    case K::PauseFilled:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(5.5, 3, 5, 18), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13.5, 3, 5, 18), 1.5, 1.5);
        break;
    case K::CircleCheck:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawPath(polyline({ { 7.8, 12.2 }, { 10.8, 15.4 }, { 16.6, 8.8 } }, false));
        break;
    case K::ChevronRight:
        p.drawLine(QPointF(8.5, 3.5), QPointF(17, 12));
        p.drawLine(QPointF(17, 12), QPointF(8.5, 20.5));
        break;
    case K::Bookmark: {
        QPainterPath path(QPointF(5, 21));
        path.lineTo(5, 5);
        path.quadTo(5, 3, 7, 3);
        path.lineTo(17, 3);
        path.quadTo(19, 3, 19, 5);
        path.lineTo(19, 21);
        path.lineTo(12, 16.5);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case K::FileText:
        p.drawPath(polyline({ { 14, 3 }, { 6, 3 }, { 6, 21 }, { 19, 21 }, { 19, 8 } }, true));
        p.drawLine(QPointF(14, 3), QPointF(19, 8));
        p.drawLine(QPointF(9, 13), QPointF(16, 13));
        p.drawLine(QPointF(9, 17), QPointF(16, 17));
        break;
    case K::FolderOpen:
        p.drawPath(polyline({ { 3, 18 }, { 3, 5.5 }, { 9, 5.5 }, { 11, 8 }, { 19, 8 }, { 19, 10.5 } }, false));
        p.drawPath(polyline({ { 3, 18.5 }, { 6.4, 11.5 }, { 21, 11.5 }, { 17.6, 18.5 } }, true));
        break;
    case K::Eye: {
        QPainterPath path(QPointF(2, 12));
        // A quadratic curve with level ends goes only half way to its control point: control y 1.5
        // from a base of 12 puts the top of the upper lid at 6.75.
        path.quadTo(12, 1.5, 22, 12);
        path.quadTo(12, 22.5, 2, 12);
        path.closeSubpath();
        p.drawPath(path);
        p.drawEllipse(QRectF(9, 9, 6, 6));
        break;
    }
    case K::SelectArea:
        corner(p, { 8, 3 }, { 5, 3 }, { 3, 3 }, { 3, 5 }, { 3, 8 });
        corner(p, { 16, 3 }, { 19, 3 }, { 21, 3 }, { 21, 5 }, { 21, 8 });
        corner(p, { 8, 21 }, { 5, 21 }, { 3, 21 }, { 3, 19 }, { 3, 16 });
        corner(p, { 16, 21 }, { 19, 21 }, { 21, 21 }, { 21, 19 }, { 21, 16 });
        break;
    default:
        break;
    }
}

} // namespace orvanta::icons
