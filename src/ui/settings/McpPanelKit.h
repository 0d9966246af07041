#pragma once

#include "ui/kit/SettingCard.h"
#include "ui/settings/SettingsBuilders.h"

#include <QDateTime>
#include <QSet>
#include <QString>

class QLabel;
class QWidget;

// The small widget helpers the cards of the MCP control panel share. GUI thread only.
namespace orvanta::mcppanel {

// The colour tone of a chip or badge; values outside the list draw as Muted.
enum class Tone { Success = 0, Warning = 1, Danger = 2, Muted = 3, Gold = 4 };

using settingsui::cardNames;
// Binds the tone's colours to the label; a later call replaces the earlier binding.
void setTone(QLabel* label, Tone tone);
QLabel* makeChip(const QString& text, const QString& objectName, Tone tone, QWidget* parent);
using settingsui::makeMuted;
QLabel* makeNote(const QString& text, QWidget* parent);
// The plug on its tile, by the label's "statusOk" property.
void paintStatusIcon(QLabel* label);
// "HH:mm:ss" today, "昨天 HH:mm" yesterday, else "MM-dd HH:mm"; empty for an invalid time.
QString clockText(const QDateTime& time);
// A path under the home folder as "~/…"; any other path unchanged.
QString shortPath(const QString& path);
// Whether one of the connected client names belongs to the setup target `key`.
bool clientOnlineFor(const QString& key, const QSet<QString>& onlineNames);
// Sets the label's text and keeps the label exactly as large as its text. Fixed in size, a label
// whose new text is as large as the old (a count, a clock time) repaints itself alone, where a
// label free to change its size has its whole page laid out again at every new text. Its layout
// should centre it vertically.
void setSteadyText(QLabel* label, const QString& text);
// `text` cut with an ellipsis to `width` pixels of the label's font.
QString elided(QLabel* label, const QString& text, int width);

} // namespace orvanta::mcppanel
