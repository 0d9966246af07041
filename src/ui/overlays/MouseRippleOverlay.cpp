/*
 * Plays a click ripple by running one number, m_progress, from 0 to 1. showClickAt() restarts the
 * animation, which writes the progress through the rippleProgress property; each write rebuilds
 * the window mask and requests a repaint, and both take the radius from that same number. A
 * progress of 1 is the resting state, in which nothing is painted. A capture rectangle has to be
 * set first, since clicks are tested against it and stored relative to its corner.
 */
#include "MouseRippleOverlay.h"

#include "ui/overlays/OpaqueOverlay.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

namespace orvanta {

namespace {

const QColor kRing(6, 182, 212);

} // namespace

// Example: a screen at (1920, 0) of 960x540 logical pixels with ratio 2 covers 1920x1080 physical
// ones from the same corner, so physical (2120, 100) is offset by (200, 100), halved to (100, 50),
// and becomes (2020, 50).
QPoint logicalPointFromPhysical(const QPoint& physical)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
        const QRect native(logical.topLeft(), QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
        if (!native.contains(physical))
            continue;
        const QPointF offset = QPointF(physical - native.topLeft()) / ratio;
        return logical.topLeft() + offset.toPoint();
    }
    return physical;
}

MouseRippleOverlay::MouseRippleOverlay(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("mouseRippleOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("Orvanta 点击波纹"));
    m_animation = new QPropertyAnimation(this, "rippleProgress", this);
    m_animation->setObjectName(QStringLiteral("mouseRippleOverlayAnimation"));
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(520);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (m_progress >= 1.0)
            hide();
    });
}

void MouseRippleOverlay::setCaptureRect(const QRect& rect)
{
    m_captureRect = rect;
    if (rect.isValid())
        setGeometry(rect);
}

void MouseRippleOverlay::stopRipple()
{
    m_animation->stop();
    m_progress = 1.0;
    hide();
}

void MouseRippleOverlay::begin() { stopRipple(); }

void MouseRippleOverlay::end() { stopRipple(); }

void MouseRippleOverlay::showClickAt(const QPoint& globalPos)
{
    if (!m_captureRect.isValid() || !m_captureRect.contains(globalPos))
        return;
    // The window has the capture rectangle's geometry, so subtracting its corner gives window
    // coordinates, which the mask and the painting use.
    m_clickPos = globalPos - m_captureRect.topLeft();
    m_animation->stop();
    // Going back to 0 before show() gives the window the small ring's mask before it appears, not
    // the one left from the previous ripple.
    setRippleProgress(0.0);
    show();
    raise();
    m_animation->start();
}

void MouseRippleOverlay::setRippleProgress(double progress)
{
    m_progress = qBound(0.0, progress, 1.0);
    updateWindowMask();
    update();
}

void MouseRippleOverlay::updateWindowMask()
{
    if (!overlayNeedsOpaquePixels(this)) {
        clearMask();
        return;
    }
    if (m_progress >= 1.0)
        return;
    // The annulus and the dot, rasterised as paintEvent draws them (no soft edges), and nothing
    // of the disc between them.
    const double r = ringRadius();
    // The extra 8 pixels leave room around the ring for the outer half of its 3 px pen: radius 12
    // gives a bitmap of 32, radius 56 one of 120.
    const int side = int(2 * r) + 8;
    QBitmap bits(side, side);
    bits.fill(Qt::color0);
    QPainter painter(&bits);
    const QPointF centre(side / 2.0, side / 2.0);
    painter.setPen(QPen(Qt::color1, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r, r);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawEllipse(centre, 4.0, 4.0);
    painter.end();
    setMask(QRegion(bits).translated(m_clickPos - QPoint(side / 2, side / 2)));
}

void MouseRippleOverlay::paintEvent(QPaintEvent*)
{
    if (m_progress >= 1.0)
        return;
    // Strength left: at progress 0.5 the ring has alpha 0.45, its fill 0.09 and the dot 0.5.
    const double b = 1.0 - m_progress;
    QPainter painter(this);
    if (overlayNeedsOpaquePixels(this)) {
        // Same shapes as the mask, at full strength: nothing half-transparent over black.
        const double r = ringRadius();
        const int side = int(2 * r) + 8;
        // Halving once as an integer and once as a real number repeats the mask's rounding: with a
        // side of 33 the centre lies half a pixel past the click in both.
        const QPointF centre = QPointF(m_clickPos - QPoint(side / 2, side / 2)) + QPointF(side / 2.0, side / 2.0);
        painter.setPen(QPen(kRing, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, r, r);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, 4.0, 4.0);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QColor pen = kRing;
    pen.setAlphaF(float(qBound(0.0, 0.9 * b, 1.0)));
    QColor brush(34, 211, 238);
    brush.setAlphaF(float(qBound(0.0, 0.18 * b, 1.0)));
    painter.setPen(QPen(pen, 3));
    painter.setBrush(brush);
    painter.drawEllipse(QPointF(m_clickPos), ringRadius(), ringRadius());
    painter.setPen(Qt::NoPen);
    QColor dot(Qt::white);
    dot.setAlphaF(float(qBound(0.0, b, 1.0)));
    painter.setBrush(dot);
    painter.drawEllipse(QPointF(m_clickPos), 4.0, 4.0);
}

} // namespace orvanta
