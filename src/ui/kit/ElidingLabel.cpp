#include "ui/kit/ElidingLabel.h"

#include "ui/kit/ToolTips.h"

#include <QPainter>
#include <QStyle>

namespace orvanta
{

ElidingLabel::ElidingLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::setFullText(const QString& text)
{
    setText(text);
    refreshToolTip();
}

bool ElidingLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > textRect().width();
}

QSize ElidingLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return { fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height() };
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
    drawFrame(&painter);
    const QRect room = textRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
        isEnabled(), shown, foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refreshToolTip();
}

QRect ElidingLabel::textRect() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

void ElidingLabel::refreshToolTip()
{
    setPlainToolTip(this, isElided() ? text() : QString());
}

} // namespace orvanta
