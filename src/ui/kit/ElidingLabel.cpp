/*
 * Draws one line of plain text, shortened to the room the label has, while text() keeps the whole.
 * One measurement, textWidth() against the width of textRect(), decides both what is painted and
 * whether a tooltip is set, so the two agree. That comparison changes with the text, the font and
 * the size, and each of these paths ends in refreshToolTip().
 */
#include "ui/kit/ElidingLabel.h"

#include "ui/kit/ToolTips.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace orvanta
{

ElidingLabel::ElidingLabel(QWidget* parent)
    : QLabel(parent)
{
    // Text from outside may look like markup; as plain text it is shown literally and measured as
    // it is drawn.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::setFullText(const QString& text)
{
    // The text goes in first, because refreshToolTip() measures text().
    setText(text);
    refreshToolTip();
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // A repaint is enough: the mode moves the cut but changes neither the width nor the tooltip,
    // which holds the whole text.
    update();
}

void ElidingLabel::setToolTipWhenElided(bool on)
{
    m_toolTipWhenElided = on;
    refreshToolTip();
}

// Fractional advances: a whole-pixel advance rounds down, and a label that size would cut the
// last fraction of its own text.
int ElidingLabel::textWidth() const
{
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
}

bool ElidingLabel::isElided() const
{
    return textWidth() > textRect().width();
}

QString ElidingLabel::shownText() const
{
    return isElided() ? fontMetrics().elidedText(text(), m_mode, textRect().width()) : text();
}

QSize ElidingLabel::sizeHint() const
{
    // Adds back exactly what textRect() takes off. An advance of 80.2 with a margin of 2 and no
    // contents margins asks for 81 + 4 = 85; at that size textRect() is 81 wide and nothing is
    // cut.
    const QMargins m = contentsMargins();
    return { textWidth() + m.left() + m.right() + 2 * margin(),
        QLabel::sizeHint().height() };
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int least = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(QStringLiteral("…"));
    return { least + m.left() + m.right() + 2 * margin(), QLabel::minimumSizeHint().height() };
}

void ElidingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // QLabel's own painting is replaced, so the frame has to be drawn here too.
    drawFrame(&painter);
    style()->drawItemText(&painter, textRect(), int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
        isEnabled(), shownText(), foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refreshToolTip();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's width even when the label keeps its size and gets no resize
    // event.
    if (event->type() == QEvent::FontChange)
        refreshToolTip();
}

QRect ElidingLabel::textRect() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

void ElidingLabel::refreshToolTip()
{
    // An empty string clears the tooltip once the text fits. With the flag off, whatever tooltip
    // is set stays untouched.
    if (m_toolTipWhenElided)
        setPlainToolTip(this, isElided() ? text() : QString());
}

} // namespace orvanta
