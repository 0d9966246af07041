/*
 * Draws text and records it in a list property on the widget. begin must come first in each paint,
 * or entries of earlier paints pile up; blank text is drawn but not recorded.
 */
#include "ui/kit/PaintedTexts.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantMap>
#include <QWidget>

namespace orvanta::paintedtexts
{

void begin(QWidget* widget)
{
    widget->setProperty(kProperty, QVariantList());
}

void drawText(QWidget* widget, QPainter& painter, const QRectF& rect, int flags, const QString& text)
{
    painter.drawText(rect, flags, text);
    if (text.trimmed().isEmpty())
        return;
    QColor color = painter.pen().color();
    // The colour as it appears: a pen alpha of 0.8 at opacity 0.5 is recorded as 0.4.
    color.setAlphaF(color.alphaF() * painter.opacity());
    const QRectF taken = QFontMetricsF(painter.font()).boundingRect(rect, flags, text);
    QVariantList list = widget->property(kProperty).toList();
    // Mapped by the painter's transform, since the caller may have moved or scaled it.
    list.append(QVariantMap { { QStringLiteral("text"), text },
        { QStringLiteral("rect"), painter.transform().mapRect(taken).toAlignedRect() }, { QStringLiteral("color"), color },
        { QStringLiteral("pixelSize"), QFontInfo(painter.font()).pixelSize() },
        { QStringLiteral("weight"), int(painter.font().weight()) } });
    widget->setProperty(kProperty, list);
}

} // namespace orvanta::paintedtexts
