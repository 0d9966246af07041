#pragma once

#include "ui/kit/IconFactory.h"

class QPainter;

namespace orvanta::icons
{

// Whether the kind is drawn in code rather than read from an SVG file.
bool isDrawnGlyph(IconFactory::Kind kind);

// Draws a code-drawn glyph on the 24-unit grid with the painter's pen (already set to the
// colour, width 2, round caps and joins) and no brush.
void drawGlyph(QPainter& painter, IconFactory::Kind kind, const QColor& color);

} // namespace orvanta::icons
