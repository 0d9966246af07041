#pragma once

#include "ui/kit/IconFactory.h"
#include "ui/kit/SettingCard.h"

#include <QString>

#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvanta {
class PillToggle;
}

// The small builders every page of the settings window shares. GUI thread only.
namespace orvanta::settingsui {

// The names the cards give their rows, headers and inline boxes.
const SettingCardNames& cardNames();

// Lays `page` out as one centred column at most 960 px wide and returns the column's layout.
QVBoxLayout* makePageColumn(QWidget* page);
SettingCard* makeCard(QWidget* parent, const QString& objectName);
SettingRow* addRow(SettingCard* card, IconFactory::Kind icon, const QString& title, const QString& subtitle,
    QWidget* trailing = nullptr, const QString& titleColour = QString());
// A muted 12 px label that follows the theme; its text, often a name from outside, is shown as
// plain text.
QLabel* makeMuted(const QString& text, QWidget* parent);
// A selectable value label in the palette's ink.
QLabel* makeValue(const QString& text);
QString chipStyle(const QString& foreground, const QString& background);
QLabel* makeChip(const QString& text, const QString& foreground, const QString& background);
// A switch called `name`, with `tip` as its tooltip when there is one.
PillToggle* makeToggle(const QString& name, const QString& tip = QString());
// A key cap.
QLabel* makeKbd(const QString& text);
// "Ctrl+Shift+R" reads "Ctrl + Shift + R".
QString prettyKeys(QString text);
// The effective start/stop default ("Ctrl+Shift+R", or its development form).
QString defaultStartStopKeys();
QString labelStyle(const QString& colour);
QWidget* inlineBox(std::initializer_list<QWidget*> widgets);
// The process-wide hook the About page hands its update card to (empty until set).
std::function<void(SettingCard*)>& aboutPageExtension();

} // namespace orvanta::settingsui
