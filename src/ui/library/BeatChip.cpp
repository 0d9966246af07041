/*
 * Paints the pill from its two public fields: a rounded background, a disc with the bold count
 * and, when there is one, the label in the widget's normal font. The size hint and the painting
 * share the same offsets, so a change to one has to be matched in the other.
 */
#include "ui/library/BeatChip.h"

#include "ui/kit/UiStyle.h"

#include <QPainter>

namespace orvanta
{

namespace
{

constexpr int kHeight = 22;
constexpr int kDisc = 16;
constexpr int kTextLeft = 28;
constexpr int kTextRight = 12;

} // namespace

BeatChip::BeatChip(QWidget* parent)
    : QWidget(parent)
{
}

QSize BeatChip::sizeHint() const
{
    // 34 is the disc's left edge at 6, its 16 pixels and the right padding of 12.
    if (label.isEmpty())
        return QSize(34, kHeight);
    return QSize(fontMetrics().horizontalAdvance(label) + kTextLeft + kTextRight, kHeight);
}

void BeatChip::paintEvent(QPaintEvent*)
{
    const Palette& palette = UiStyle::palette();
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The half-pixel inset keeps the antialiased edge inside the widget; at 22 high the radius is
    // 10.5, which makes the ends semicircles.
    const qreal radius = (h - 1) / 2.0;
    painter.setBrush(UiStyle::color(palette.goldSoft));
    painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);

    const QRect disc(6, (h - kDisc) / 2, kDisc, kDisc);
    painter.setBrush(UiStyle::color(palette.gold));
    painter.drawEllipse(disc);

    QFont bold = font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    painter.setPen(UiStyle::color(palette.onGold));
    painter.drawText(disc, Qt::AlignCenter, QString::number(count));

    if (label.isEmpty())
        return;
    // Back from bold to the font that sizeHint() measured the label with.
    painter.setFont(font());
    painter.setPen(UiStyle::color(palette.goldText));
    painter.drawText(QRect(kTextLeft, 0, w - kTextLeft, h), Qt::AlignLeft | Qt::AlignVCenter, label);
}

} // namespace orvanta
