/*
 * Draws the caption buttons and the rounded content panel of the main window. A button turns enter
 * and leave events into a hover flag, and its paint pass lays down the background in logical
 * units, then the glyph in device pixels. The panel watches one tracked widget and cuts its mask
 * anew when that widget is replaced or resized or the corner mode changes. The panel's own
 * painting reads the corner wishes of the current page and uses the same corner mode as the mask.
 */
#include "ui/main/ShellWidgets.h"

#include "ui/kit/UiStyle.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>

#include <cmath>

namespace orvanta {

WindowControlButton::GlyphMetrics WindowControlButton::metricsFor(double dpr)
{
    // Rounded, then cut to an even number: ratio 1 gives 10, 1.25 gives 13 and then 12, 1.5 gives
    // 15 and then 14.
    const int u = (int(std::lround(10 * dpr)) / 2) * 2;
    const double pen = dpr <= 1 ? 1.0 : dpr;
    const bool fractional = dpr > 1 && !qFuzzyCompare(dpr, double(std::lround(dpr)));
    return { u, pen, fractional };
}

bool WindowControlButton::event(QEvent* event)
{
    if (event->type() == QEvent::Enter) {
        m_hovered = true;
        update();
    } else if (event->type() == QEvent::Leave) {
        m_hovered = false;
        update();
    }
    return QToolButton::event(event);
}

void WindowControlButton::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    QPainter painter(this);
    const bool down = isDown();
    const int w = width();
    const int h = height();
    if (m_hovered || down) {
        QColor fill;
        if (m_glyph == Close)
            fill = down ? UiStyle::color(p.danger).darker(115) : UiStyle::color(p.danger);
        else
            fill = UiStyle::color(down ? p.surface3 : p.hoverBg);
        // Held to half the shorter side so that the arc fits the button.
        const double r = std::min(m_cornerRadius, std::min(w, h) / 2.0);
        QPainterPath shape;
        shape.moveTo(0, 0);
        shape.lineTo(w - r, 0);
        if (r > 0)
            shape.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
        shape.lineTo(w, h);
        shape.lineTo(0, h);
        shape.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing, r > 0);
        painter.fillPath(shape, fill);
    }

    const double dpr = devicePixelRatioF();
    const GlyphMetrics m = metricsFor(dpr);
    painter.save();
    // Cancels the painter's own scaling, so one unit below is one device pixel.
    painter.scale(1 / dpr, 1 / dpr);
    painter.setRenderHint(QPainter::Antialiasing, m.antialiased);
    QPen pen(m_hovered || down ? m_active : m_normal, m.pen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    const int u = m.box;
    // A, D, B and F are the box edges on whole pixels; H, I, R and S lie half a pen inside them.
    // For a width of 46 at ratio 1 the box runs from 18 to 28 and the strokes from 18.5 to 27.5,
    // which fills whole pixels.
    const double A = std::lround((w * dpr - u) / 2.0);
    const double D = std::lround((h * dpr - u) / 2.0);
    const double B = A + u;
    const double F = D + u;
    const double half = m.pen / 2;
    const double H = A + half;
    const double I = D + half;
    const double R = B - half;
    const double S = F - half;
    switch (m_glyph) {
    case Maximize:
        painter.drawRect(QRectF(QPointF(H, I), QPointF(R, S)));
        break;
    case Restore: {
        const double o = std::lround(2 * dpr);
        painter.drawRect(QRectF(QPointF(H, I + o), QPointF(R - o, S)));
        // Only the part of the rear square that shows: the path starts on the front square's top
        // edge and ends on its right edge.
        QPainterPath back;
        back.moveTo(H + o, I + o);
        back.lineTo(H + o, I);
        back.lineTo(R, I);
        back.lineTo(R, S - o);
        back.lineTo(R - o, S - o);
        painter.drawPath(back);
        break;
    }
    case Minimize: {
        // Lands on a pixel centre: a box of 10 with a pen of 1 gives D + 5.5.
        const double y = D + std::lround(u / 2.0 - half) + half;
        painter.drawLine(QPointF(H, y), QPointF(R, y));
        break;
    }
    default:
        // Diagonals need smoothing at each ratio, unlike the straight glyphs, and they run corner
        // to corner of the box without the half-pen inset.
        painter.setRenderHint(QPainter::Antialiasing, true);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::BevelJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(A, D), QPointF(B, F));
        painter.drawLine(QPointF(B, D), QPointF(A, F));
        break;
    }
    painter.restore();
}

void ContentPanel::setTrackedWidget(QWidget* widget)
{
    // The old widget must lose the filter, or its events would still arrive here. Passing null
    // just stops the tracking.
    if (m_tracked)
        m_tracked->removeEventFilter(this);
    m_tracked = widget;
    if (widget)
        widget->installEventFilter(this);
    updateChildMask();
    update();
}

void ContentPanel::setRoundAllCorners(bool on)
{
    m_roundAllCorners = on;
    updateChildMask();
    update();
}

QImage ContentPanel::maskImage(const QSize& size, int x, bool roundAllCorners)
{
    // The further the widget is inset, the smaller its radius: 13 at x 0, 12 at x 1, none from x
    // 13 on.
    const int radius = x <= 0 ? 13 : std::max(0, 13 - x);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    // Filling the upper half squares off the top corners and leaves the bottom ones round.
    if (!roundAllCorners)
        painter.fillRect(QRect(0, 0, size.width(), size.height() / 2), Qt::black);
    painter.end();
    return image;
}

void ContentPanel::updateChildMask()
{
    // An empty widget gets no mask yet; its next resize brings the call back here.
    if (!m_tracked || m_tracked->width() <= 0 || m_tracked->height() <= 0)
        return;
    const QImage image = maskImage(m_tracked->size(), m_tracked->x(), m_roundAllCorners);
    // A widget mask has one bit per pixel, so the smoothed edge is reduced to in or out.
    m_tracked->setMask(QBitmap::fromImage(image.createAlphaMask()));
}

bool ContentPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tracked && event->type() == QEvent::Resize)
        updateChildMask();
    return QWidget::eventFilter(watched, event);
}

void ContentPanel::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel border on pixel centres, inside the panel.
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 12, 12);
    painter.fillPath(path, UiStyle::color(p.canvas));

    int corners = 0;
    if (auto* stack = qobject_cast<QStackedWidget*>(m_tracked.data()); stack && stack->currentWidget())
        corners = stack->currentWidget()->property("contentPanelSurfaceCorners").toInt();
    // A value of 5 asks for top-left and bottom-left; without rounding of all corners the bottom
    // one is skipped. The clip limits the fill to a 13-pixel square, and filling the path keeps it
    // within the rounded outline.
    for (int c = 0; c < 4; ++c) {
        if (!(corners & (1 << c)))
            continue;
        if (!m_roundAllCorners && c >= 2)
            continue;
        const int x = (c == 1 || c == 3) ? width() - 13 : 0;
        const int y = (c == 2 || c == 3) ? height() - 13 : 0;
        painter.save();
        painter.setClipRect(QRect(x, y, 13, 13));
        painter.fillPath(path, UiStyle::color(p.surface));
        painter.restore();
    }
    // Drawn last so that the corner fills do not cover the border.
    painter.setPen(QPen(UiStyle::color(p.line), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(path);
}

} // namespace orvanta
