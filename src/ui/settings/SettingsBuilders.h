#pragma once

#include "ui/kit/IconFactory.h"
#include "ui/kit/SettingCard.h"
#include "ui/kit/UiStyle.h"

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
// A colour of the palette, named so that a label can follow the theme: &Palette::muted.
using Tone = QString Palette::*;

// A selectable value label in the palette's ink.
QLabel* makeValue(const QString& text);
// Gives `chip` the chip's looks in the two tones, now and after every theme change.
void setChipTones(QLabel* chip, Tone foreground, Tone background);
QLabel* makeChip(const QString& text, Tone foreground, Tone background);
// A switch called `name`, with `tip` as its tooltip when there is one.
PillToggle* makeToggle(const QString& name, const QString& tip = QString());
// A key cap.
QLabel* makeKbd(const QString& text);
// "Ctrl+Shift+R" reads "Ctrl + Shift + R".
QString prettyKeys(QString text);
// The effective start/stop default ("Ctrl+Shift+R", or its development form).
QString defaultStartStopKeys();
// A 12 px label in `colour`, now and after every theme change.
void setLabelTone(QLabel* label, Tone colour);
QWidget* inlineBox(std::initializer_list<QWidget*> widgets);
// The process-wide hook the About page hands its update card to (empty until set).
std::function<void(SettingCard*)>& aboutPageExtension();

} // namespace orvanta::settingsui
