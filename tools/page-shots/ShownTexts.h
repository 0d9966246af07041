#pragma once

#include <QJsonArray>

class QWidget;

namespace orvanta::pageshots {

// Every visible widget of `page` (its pop-up windows too) that shows text or is a button, named
// or not, as a person and a screen reader meet it: its class and name, rectangle in the page's
// picture and the part of it that is on screen (none where a pop-up window covers it), the text as shown, the font's pixel size and
// weight, the text colour of its palette, whether it is enabled, whether the text fits its room
// (its advance against the room beside padding, icon and indicator; the height it needs for its
// width when it wraps), whether it was shortened with "…" to its room, its accessible name (as a
// screen reader gets it, and the one set on it), its tooltip as plain text, whether it is a
// button and, for checkable buttons, whether it is checked.
QJsonArray shownTexts(QWidget* page);

} // namespace orvanta::pageshots
