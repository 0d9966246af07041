/*
 * Couples the label's size hint to its current width, keeping QLabel's own hint while the width is
 * still zero.
 */
#include "ui/speech/FormWrapLabel.h"

#include <QResizeEvent>

namespace orvanta
{

QSize FormWrapLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    if (width() > 0)
        hint.setHeight(heightForWidth(width()));
    return hint;
}

void FormWrapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A height-only resize is ignored, since the wrapped height depends on the width alone.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

} // namespace orvanta
