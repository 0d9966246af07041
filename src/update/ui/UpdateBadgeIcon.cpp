/*
 * Paints one small glyph in a given colour, turned and shifted by values that its owner animates.
 * The setters store a value and ask for a repaint; paintEvent applies shift and rotation first,
 * then either lets IconFactory draw the glyph or strokes it on a 24-unit grid.
 */
#include "update/ui/UpdateBadgeIcon.h"

#include "ui/kit/IconFactory.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orvanta
{

UpdateBadgeIcon::UpdateBadgeIcon(int side, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    // Clicks on the glyph reach the badge beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The title bar's sheet would give a plain widget its background; the badge shows through.
    setStyleSheet(QStringLiteral("background:transparent;"));
}

void UpdateBadgeIcon::setGlyph(int kind, const QColor& color)
{
    if (kind == m_kind && color == m_color)
        return;
    m_kind = kind;
    m_color = color;
    update();
}

void UpdateBadgeIcon::setAngle(double degrees)
{
    // Adding 1.0 lets qFuzzyCompare work when an angle is 0.
    if (qFuzzyCompare(1.0 + degrees, 1.0 + m_angle))
        return;
    m_angle = degrees;
    update();
}

void UpdateBadgeIcon::setOffsetY(double pixels)
{
    if (qFuzzyCompare(1.0 + pixels, 1.0 + m_offsetY))
        return;
    m_offsetY = pixels;
    update();
}

void UpdateBadgeIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The shift comes before the rotation, so it stays vertical however far the glyph is turned.
    // Moving the origin to the centre and back makes it turn on the spot.
    if (std::abs(m_offsetY) > 1e-12)
        painter.translate(0, m_offsetY);
    if (std::abs(m_angle) > 1e-12) {
        painter.translate(centre);
        painter.rotate(m_angle);
        painter.translate(-centre);
    }
    if (m_kind == DownloadGlyph || m_kind == Ready) {
        const IconFactory::Kind icon = m_kind == DownloadGlyph ? IconFactory::Download : IconFactory::CircleCheck;
        const double side = width();
        IconFactory::renderIconInto(painter, icon, m_color,
                                    QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
        return;
    }
    // The other glyphs are drawn on a 24 x 24 grid scaled to the smaller side.
    const double side = qMin(width(), height());
    painter.translate(centre.x() - side / 2, centre.y() - side / 2);
    // At a side of 12 the factor is 0.5, so the 2.2 pen comes out 1.1 pixels wide.
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(m_color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (m_kind == Arrow) {
        painter.drawLine(QPointF(5, 12), QPointF(19, 12));
        const QPointF head[] = { { 12, 5 }, { 19, 12 }, { 12, 19 } };
        painter.drawPolyline(head, 3);
        return;
    }
    // Reached by Refresh and by unknown kinds. Qt counts arcs in sixteenths of a degree, so these
    // cover 30 to 150 and 210 to 330 degrees, leaving gaps at both sides for the arrowheads.
    const QRectF circle(3, 3, 18, 18);
    painter.drawArc(circle, 30 * 16, 120 * 16);
    painter.drawArc(circle, 210 * 16, 120 * 16);
    const QPointF upper[] = { { 21, 3 }, { 21, 8 }, { 16, 8 } };
    const QPointF lower[] = { { 3, 21 }, { 3, 16 }, { 8, 16 } };
    painter.drawPolyline(upper, 3);
    painter.drawPolyline(lower, 3);
}

} // namespace orvanta
