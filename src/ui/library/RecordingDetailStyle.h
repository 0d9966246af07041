#pragma once

// Texts and style sheets shared by the files of the recording detail page. Sheets are built
// from the palette of the moment: the page rebuilds its widgets on every theme change.

#include "library/WorksCatalog.h"

#include <QString>
#include <QStringList>

class QFrame;
class QLabel;
class QWidget;

namespace orvanta::detailview
{

// Lengths and sizes read as on every other page of the library.
using services::library::formatClockShort;
using services::library::formatSize;

QString ghostButtonQss();
QString listQss();
QString iconButtonQss();
QString tabButtonQss(bool checked, int countReserve);

QFrame* makeHLine(QWidget* parent);
QLabel* makeGroupLabel(const QString& text, QWidget* parent);
// A label of `px` pixels in the palette colour `colour`, optionally bold.
QLabel* makeTextLabel(const QString& text, const QString& colour, int px, bool bold, QWidget* parent);

} // namespace orvanta::detailview
