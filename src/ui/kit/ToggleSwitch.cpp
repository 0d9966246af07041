/*
 * Draws a switch whose knob and colours follow from one number, m_position. A user's flip arrives
 * through nextCheckState() and animates that number to its new end, while setChecked() from code
 * arrives through checkStateSet() and sets it at once. Either way a repaint is requested, and
 * paintEvent() works out the picture from the number.
 */
#include "ui/kit/ToggleSwitch.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/UiStyle.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace orvanta
{

namespace
{

constexpr int kWidth = 36;
constexpr int kHeight = 20;
constexpr int kDurationMs = 180;
// The focus ring lies this far beyond the track, one pixel clear of its outline.
constexpr int kRingMargin = 2;

QEasingCurve overshootCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.34, 1.56), QPointF(0.64, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kWidth, kHeight);
    m_animation->setDuration(kDurationMs);
    m_animation->setEasingCurve(overshootCurve());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        update();
    });
    UiStyle::onThemeChanged(this, [this] { update(); });
    new FocusRing(this, kRingMargin, (kHeight + 2 * kRingMargin - 1) / 2.0); // a whole pill
}

ToggleSwitch::~ToggleSwitch() = default;

QSize ToggleSwitch::sizeHint() const
{
    return { kWidth, kHeight };
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    // Qt holds checkStateSet() back during a click, so m_position still has its old value here and
    // the slide has a distance to cover.
    animateTo(isChecked());
}

void ToggleSwitch::checkStateSet()
{
    m_animation->stop();
    m_position = isChecked() ? 1.0 : 0.0;
    update();
}

void ToggleSwitch::animateTo(bool on)
{
    // The stop is needed because start() does nothing on a running animation. Starting from
    // m_position keeps a flip back in mid-slide from jumping.
    m_animation->stop();
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(on ? 1.0 : 0.0);
    m_animation->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const Palette& p = UiStyle::palette();
    const double w = width();
    const double h = height();
    const double t = std::clamp(m_position, 0.0, 1.0);
    const bool on = t >= 0.5;

    const double radius = (h - 1.5) / 2;
    painter.setPen(QPen(UiStyle::color(on ? p.swOn : p.muted), 1.5, Qt::SolidLine));
    painter.setBrush(UiStyle::color(on ? p.swOn : p.surface2));
    painter.drawRoundedRect(QRectF(0.75, 0.75, w - 1.5, h - 1.5), radius, radius);

    // The knob grows from 12 to 14 as it moves: at t = 0 it spans 2.5 to 14.5, at t = 1 in a width
    // of 36 it spans 20.5 to 34.5.
    const double d = 12 + 2 * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(UiStyle::color(on ? p.surface : p.muted));
    painter.drawEllipse(QRectF(2.5 + t * (w - 4 - d), (h - d) / 2, d, d));
}

} // namespace orvanta
