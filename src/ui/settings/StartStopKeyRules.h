#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// The rules a combination must pass before the settings page asks the platform to register it as
// the global start/stop hotkey, and the advice the page gives for a key pressed without a
// modifier: advice is always a combination these same rules accept, the program does not use and
// (the page tries it first) X lets the program grab.
namespace orvanta::startstopkey {

// Why `sequence` cannot be the start/stop hotkey, in the words the page shows; empty when the
// rules accept it (the platform may still refuse the grab). Checked in this order: a modifier is
// needed (with advice where one helps), a character or editing key needs more than Shift, keys
// the desktop or the X server own are refused, and the in-recording hotkeys are not taken twice.
QString refusal(const QKeySequence& sequence);

// The combinations of the first key of `bare` (a key other programs need) that refusal() accepts
// and the program does not use for anything else, the best first; empty when there is none, and
// for a key that needs no advice. The page offers the first one X lets it grab.
QList<QKeySequence> adviceCandidates(const QKeySequence& bare);

// A bare key's refusal with a combination that works added: "…，例如 Ctrl+Alt+R".
QString refusalWithAdvice(const QString& refused, const QKeySequence& example);

} // namespace orvanta::startstopkey
