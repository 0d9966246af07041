#pragma once

#include <QKeySequence>
#include <QString>

// The fixed key combinations of the recording controls. The start/stop hotkey, the control bar,
// the in-recording hotkeys, the tray, the home page and the settings page all take their key
// texts from here, so the keys shown everywhere are the same.
namespace orvanta::hudkeys {

inline constexpr char kStop[] = "Ctrl+Shift+R";       // start and stop a recording
inline constexpr char kPause[] = "Ctrl+Shift+P";      // pause and resume
inline constexpr char kMark[] = "Ctrl+Shift+M";       // chapter mark
inline constexpr char kCut[] = "Ctrl+Alt+X";          // cut mark
inline constexpr char kHighlight[] = "Ctrl+Alt+H";    // highlight mark
inline constexpr char kAnnotate[] = "Ctrl+Shift+A";   // annotation canvas
inline constexpr char kCaption[] = "Ctrl+Alt+C";      // show or hide the live captions

// The text to register and to show for a constant. In development mode every combination moves
// to "Ctrl+Alt+Shift+" plus its last key, so a development build never takes the keys of an
// installed copy. A null or empty constant gives an empty text.
QString active(const char* key);

// The last key of a constant ("P" for kPause), whatever the mode; the whole text when it has
// no "+".
QString glyphFor(const char* key);

// What a global hotkey made of `sequence` would take from every other program, pressed with no
// Ctrl, Alt or Meta (Shift alone included): a character (a letter, digit, symbol or space key,
// Latin-1), or an editing key (Return, Enter, Insert, Delete, Tab, Backspace, an arrow, Home,
// End, PageUp, PageDown: Shift+Return is a chat program's new line, Shift+Insert a paste).
enum class OthersKey { None, Character, Editing };
OthersKey takenFromOthers(const QKeySequence& sequence);

} // namespace orvanta::hudkeys
