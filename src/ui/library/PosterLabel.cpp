/*
 * Paints a still image without distortion inside a label, and leaves the painting to QLabel while
 * there is no image.
 */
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
    // A 1920 × 1080 image in an 800 × 600 label becomes 800 × 450 and starts at (0, 75).
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QPointF origin((width() - scaled.width()) / 2.0, (height() - scaled.height()) / 2.0);
    painter.drawImage(QRectF(origin, scaled), image);
    if (notice.isEmpty())
        return;
    const QRect band(0, height() / 2 - 24, width(), 48);
    painter.fillRect(band, QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, notice);
}

} // namespace orvanta
