#pragma once

#include <QString>

class QPainter;
class QRectF;
class QWidget;

namespace orvanta::paintedtexts
{

// What a widget paints as text itself (a caption, a countdown, a key cap), where and in which
// font and colour, kept on the widget as the property kProperty so that a picture of it can be
// read back as a person reads it. Each paint begins the list anew. GUI thread only.
inline constexpr char kProperty[] = "paintedTexts";

// Empties the widget's list: call at the start of its paint.
void begin(QWidget* widget);
// Draws `text` in `rect` with `flags` as QPainter::drawText does and adds it to the widget's
// list: the rectangle the text takes, the painter's font and its pen colour at its opacity.
void drawText(QWidget* widget, QPainter& painter, const QRectF& rect, int flags, const QString& text);

} // namespace orvanta::paintedtexts
