/*
 * Keeps the full text apart from the text the QLabel holds, and elides it anew whenever the text,
 * the mode, the width or the font changes.
 */
#include "ui/library/ElidedPathLabel.h"

#include <QEvent>

namespace orvanta
{

ElidedPathLabel::ElidedPathLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedPathLabel::setFullText(const QString& text)
{
    m_fullText = text;
    relayoutText();
}

void ElidedPathLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    relayoutText();
}

void ElidedPathLabel::relayoutText()
{
    const int width = contentsRect().width();
    // With no width there is nothing to elide to, so the full text stands until a resize gives the
    // label room.
    setText(width <= 0 ? m_fullText : fontMetrics().elidedText(m_fullText, m_mode, width));
}

QSize ElidedPathLabel::sizeHint() const
{
    // The width hint ignores the text, so setting another elided text never asks for another
    // width.
    return QSize(0, QLabel::sizeHint().height());
}

QSize ElidedPathLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedPathLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayoutText();
}

void ElidedPathLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayoutText();
}

} // namespace orvanta
