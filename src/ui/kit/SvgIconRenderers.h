#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace orvanta::icons
{

// Paints the icon ":/icons/lucide/<name>.svg" into `rect` with its "currentColor" in `color`;
// the colour's alpha scales the painter's opacity. Nothing is painted when the file cannot be
// read.
//
// Parsing an icon costs many times more than drawing it, and a grid of cards paints the same few
// icons hundreds of times: on the GUI thread each icon is parsed once per colour and its renderer
// kept (at most 256; all are dropped on a theme change, when the colours in use change). Where
// the icon covers whole pixels on a device of ratio 1, the picture it draws at that size is kept
// too (up to 4 MiB) and later paints only copy it. Other threads parse on every call.
void renderSvgIcon(QPainter& painter, const char* name, const QColor& color, const QRectF& rect);

// How many parsed renderers the GUI thread keeps.
int keptSvgRenderers();

} // namespace orvanta::icons
