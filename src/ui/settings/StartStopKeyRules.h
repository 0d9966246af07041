#pragma once

#include <QKeySequence>
#include <QString>

// The rules a combination must pass before the settings page asks the platform to register it as
// the global start/stop hotkey, and the advice the page gives for a key pressed without a
// modifier: advice is always a combination these same rules accept and the program does not use.
namespace orvanta::startstopkey {

// Why `sequence` cannot be the start/stop hotkey, in the words the page shows; empty when the
// rules accept it (the platform may still refuse the grab). Checked in this order: a modifier is
// needed (with advice where one helps), a character or editing key needs more than Shift, keys
// the desktop or the X server own are refused, and the in-recording hotkeys are not taken twice.
QString refusal(const QKeySequence& sequence);

// A combination of the first key of `bare` that refusal() accepts and the program does not use
// for anything else; empty when there is none.
QKeySequence advice(const QKeySequence& bare);

} // namespace orvanta::startstopkey
