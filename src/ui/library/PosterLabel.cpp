#include "ui/library/PosterLabel.h"

#include <QPainter>

namespace orvanta
{

void PosterLabel::paintEvent(QPaintEvent* event)
{
    if (image.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QPointF origin((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0);
    painter.drawImage(QRectF(origin, scaled), image);
}

} // namespace orvanta
