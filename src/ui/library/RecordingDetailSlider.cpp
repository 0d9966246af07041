// The player bar's seek slider of the recording detail page.
#include "ui/library/RecordingDetailWidgets.h"

#include "ui/kit/UiStyle.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace orvanta::detailview
{

namespace
{
constexpr double kInset = 7.0;
constexpr double kTickHitPx = 5.0;
} // namespace

SeekSlider::SeekSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setMouseTracking(true);
}

double SeekSlider::trackLength() const
{
    return width() - 2 * kInset;
}

double SeekSlider::xOf(double fraction) const
{
    const double length = trackLength();
    return length > 1 ? kInset + fraction * length : kInset + fraction;
}

double SeekSlider::tickFraction(const Tick& tick) const
{
    const qint64 reference = minimum() < maximum() ? qint64(maximum()) : fallbackDurationMs;
    if (reference < 1)
        return 0;
    return std::clamp(double(tick.ms) / double(reference), 0.0, 1.0);
}

void SeekSlider::paintEvent(QPaintEvent*)
{
    const Palette& p = UiStyle::palette();
    const QColor primary = UiStyle::color(p.primary);
    const QColor accent = UiStyle::color(p.info);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const double cy = height() / 2.0;
    const QRectF groove(4, cy - 3, trackLength() + 6, 6);
    painter.setBrush(UiStyle::color(p.surface2));
    painter.drawRoundedRect(groove, 3, 3);

    const bool ranged = minimum() < maximum();
    const double f = ranged ? double(value() - minimum()) / double(maximum() - minimum()) : 0.0;
    if (ranged && f > 0) {
        QLinearGradient gradient(groove.left(), 0, groove.right(), 0);
        gradient.setColorAt(0, primary);
        gradient.setColorAt(1, accent);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(groove.left(), groove.top(), xOf(f) - groove.left(), groove.height()), 3, 3);
    }

    for (const Tick& tick : std::as_const(ticks)) {
        painter.setBrush(tick.color);
        painter.drawRoundedRect(QRectF(xOf(tickFraction(tick)) - 1.5, cy - 6, 3, 12), 2, 2);
    }

    painter.setBrush(UiStyle::color(p.surface));
    painter.setPen(QPen(underMouse() ? accent : primary, 2));
    painter.drawEllipse(QPointF(xOf(f), cy), 6, 6);
}

void SeekSlider::seekToX(double x)
{
    const double f = std::clamp((x - kInset) / std::max(trackLength(), 1.0), 0.0, 1.0);
    setValue(minimum() + int(std::round(double(maximum() - minimum()) * f)));
    if (seekHandler)
        seekHandler(value());
}

void SeekSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && minimum() < maximum()) {
        seekToX(event->position().x());
        event->accept();
    }
    QSlider::mousePressEvent(event);
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    if (minimum() < maximum())
        seekToX(event->position().x());
    event->accept();
}

bool SeekSlider::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const Tick& tick : std::as_const(ticks)) {
            if (std::abs(help->pos().x() - xOf(tickFraction(tick))) <= kTickHitPx && !tick.text.isEmpty()) {
                QToolTip::showText(help->globalPos(), tick.text, this);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    case QEvent::Enter:
    case QEvent::Leave:
        update();
        break;
    default:
        break;
    }
    return QSlider::event(event);
}

} // namespace orvanta::detailview
