#pragma once

#include <QString>
#include <QtGlobal>

namespace orvanta::platform {

// Key naming for the keystroke badges. X keysyms are first put in the Windows virtual-key
// numbering that the rest of the program speaks (0x41 for A, 112 for F1, 160 for the left
// Shift and so on); the label comes from that code. Pure functions, any thread.

// The virtual key of a key whose keysyms at levels 1 and 2 are `base` and `shifted` (the
// keypad's digits and decimal point count from level 2, where X keeps them). 0 when none.
unsigned int virtualKeyForKeysyms(quint32 base, quint32 shifted);

// Display name of a virtual key alone ("A", "F13", "Num 5", "Ctrl", "←", ";" …); empty when
// the key has none.
QString keyLabelForVirtualKey(unsigned int virtualKey);

// Shift, Ctrl, Alt or a Windows/Super key: codes 16, 17, 18, 91, 92 and 160 to 165.
bool isModifierVirtualKey(unsigned int virtualKey);

} // namespace orvanta::platform
