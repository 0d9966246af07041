#pragma once

#include <QString>

class QListWidgetItem;
class QTableWidgetItem;
class QWidget;

namespace orvanta
{

// Tooltips for texts from anywhere (titles, paths, names from peers). Qt shows a tooltip as rich
// text when it looks like markup, so such a text is escaped inside a paragraph that keeps its
// spaces and lines; any other text stays as it is. GUI thread only.

// The tooltip that shows `text` exactly as written.
QString toolTipMarkup(const QString& text);

// `text` as the tooltip, shown as written, and as the accessible description: screen readers
// read a tooltip as the description and would otherwise hear the markup.
void setPlainToolTip(QWidget* widget, const QString& text);
void setPlainToolTip(QListWidgetItem* item, const QString& text);
void setPlainToolTip(QTableWidgetItem* item, const QString& text);

} // namespace orvanta
