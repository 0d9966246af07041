#pragma once

#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace orvanta::gallery
{

// One page of the gallery. Pages follow theme changes by themselves (bound style sheets and
// theme callbacks), so one built page serves both themes.
//
// Names a probe the shots report: a widget whose object name starts with "probe-" is listed
// with its rectangle in "<page>-<theme>.json" beside the picture, so tests can find it. A widget
// whose object name is not the gallery's to choose carries the probe name in the property
// "galleryProbe".
// A widget with the property "galleryFocus" set is shown with the keyboard focus (each in turn
// holds it while its part of the picture is taken). A widget with the property "galleryHover"
// set is shown as under the mouse.
struct GalleryPage {
    QString name; // file names: "<name>-light.png", "<name>-dark.png"
    QString title; // tab text
    std::function<QWidget*()> build;
};

// Every page in tab order. A new page is one more entry here.
QList<GalleryPage> galleryPages();

// A small muted caption under a sample.
QLabel* caption(const QString& text);

QWidget* buildPalettePage();
QWidget* buildWidgetsPage();
QWidget* buildIconsPage();
QWidget* buildBrandPage();
QWidget* buildRailPage();
QWidget* buildSwitchesPage();
QWidget* buildCardsPage();
QWidget* buildPaintPage();

} // namespace orvanta::gallery
