#pragma once

// Texts and style sheets shared by the files of the recording detail page. Sheets, icons and
// pictures are bound to the theme: set from the palette of the moment and again on every
// theme change, so that the page restyles its widgets and never builds them again.

#include "library/WorksCatalog.h"
#include "ui/kit/IconFactory.h"
#include "ui/kit/UiStyle.h"

#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QFrame;
class QLabel;
class QWidget;

namespace orvanta::detailview
{

// A colour of the palette, named by its field.
using Token = QString Palette::*;

// The widget's sheet, filled from the palette of the moment now and on every theme change.
void bindSheet(QWidget* widget, std::function<QString(const Palette&)> sheet);
// The button's icon, or the label's picture, in a palette colour, drawn again on every theme
// change.
void bindTokenIcon(QAbstractButton* button, IconFactory::Kind kind, Token colour, int px);
void bindTokenPixmap(QLabel* label, IconFactory::Kind kind, Token colour, int px);

// Lengths and sizes read as on every other page of the library.
using services::library::formatClockShort;
using services::library::formatSize;

QString ghostButtonQss();
QString listQss();
QString iconButtonQss();
QString tabButtonQss(bool checked, int countReserve);

QFrame* makeHLine(QWidget* parent);
QLabel* makeGroupLabel(const QString& text, QWidget* parent, Token colour = &Palette::muted);
// A label of `px` pixels in the palette colour `colour`, optionally bold.
QLabel* makeTextLabel(const QString& text, Token colour, int px, bool bold, QWidget* parent);

} // namespace orvanta::detailview
