/*
 * Paints a check box as a pill with a round knob, from the current palette and the checked and
 * enabled states alone; the state itself stays with QCheckBox.
 */
#include "ui/kit/PillToggle.h"

#include "ui/kit/FocusRing.h"
#include "ui/kit/UiStyle.h"

#include <QPainter>

namespace orvanta
{

namespace
{
constexpr int kPillRingMargin = 2;
} // namespace

PillToggle::PillToggle(QWidget* parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(38, 22);
    // Reached by Tab (Space turns it), not taken by a click; the ring shows where the keyboard is.
    setFocusPolicy(Qt::TabFocus);
    // The ring's last argument comes to (22 + 4 - 1) / 2 = 12.5.
    new FocusRing(this, kPillRingMargin, (height() + 2 * kPillRingMargin - 1) / 2.0);
}

bool PillToggle::hitButton(const QPoint& pos) const
{
    // QCheckBox would otherwise accept clicks only where its style places the indicator and label.
    return rect().contains(pos);
}

void PillToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const Palette& p = UiStyle::palette();
    const double w = width();
    const double h = height();
    const bool checked = isChecked();

    // The outline is inset by half its 1.5 pen so that the stroke is not cut at the widget's edge.
    const double radius = (h - 1.5) / 2;
    painter.setPen(QPen(UiStyle::color(checked ? p.swOn : p.muted), 1.5, Qt::SolidLine));
    painter.setBrush(UiStyle::color(checked ? p.swOn : p.surface2));
    painter.drawRoundedRect(QRectF(0.75, 0.75, w - 1.5, h - 1.5), radius, radius);

    // Checked, the knob is 16 wide at x 19, 3 from the right edge; unchecked, 14 wide at x 4.
    const double d = checked ? h - 6 : h - 8;
    const double x = checked ? w - d - 3 : 4;
    painter.setPen(Qt::NoPen);
    painter.setBrush(UiStyle::color(checked ? p.surface : p.muted));
    painter.drawEllipse(QRectF(x, (h - d) / 2, d, d));
}

} // namespace orvanta
