/*
 * Turns X keysyms into Windows virtual-key codes, and those codes into badge labels. The steps are
 * separate: a caller converts a key's two keysyms first, then passes the code on to get a label or
 * to ask whether it is a modifier. Code 0 means "no virtual key" and passes through harmlessly,
 * giving an empty label and no modifier. The only state is a lookup table that is built once and
 * then just read.
 */
#include "platform/x11/KeyNames.h"

#include <QHash>

namespace orvanta::platform {

namespace {

// X keysyms (X11/keysymdef.h) that have a virtual key of their own.
const QHash<quint32, unsigned int>& keysymTable()
{
    // Built on the first call, with initialisation that C++ makes thread-safe. Several keysyms may
    // share a code (Return and KP_Enter both give 13), so the table cannot be turned round to find
    // a keysym.
    static const QHash<quint32, unsigned int> table{
        {0xff08, 8},    // BackSpace
        {0xff09, 9},    // Tab
        {0xfe20, 9},    // ISO_Left_Tab
        {0xff0d, 13},   // Return
        {0xff8d, 13},   // KP_Enter
        {0xff13, 19},   // Pause
        {0xffe5, 20},   // Caps_Lock
        {0xff1b, 27},   // Escape
        {0x0020, 32},   // space
        {0xff55, 33},   // Prior
        {0xff56, 34},   // Next
        {0xff57, 35},   // End
        {0xff50, 36},   // Home
        {0xff51, 37},   // Left
        {0xff52, 38},   // Up
        {0xff53, 39},   // Right
        {0xff54, 40},   // Down
        {0xff61, 44},   // Print
        {0xff63, 45},   // Insert
        {0xffff, 46},   // Delete
        {0xffeb, 91},   // Super_L
        {0xffec, 92},   // Super_R
        {0xff67, 93},   // Menu
        {0xffaa, 106},  // KP_Multiply
        {0xffab, 107},  // KP_Add
        {0xffad, 109},  // KP_Subtract
        {0xffae, 110},  // KP_Decimal
        {0xffac, 110},  // KP_Separator
        {0xffaf, 111},  // KP_Divide
        {0xff7f, 144},  // Num_Lock
        {0xff14, 145},  // Scroll_Lock
        {0xffe1, 160},  // Shift_L
        {0xffe2, 161},  // Shift_R
        {0xffe3, 162},  // Control_L
        {0xffe4, 163},  // Control_R
        {0xffe9, 164},  // Alt_L
        {0xffea, 165},  // Alt_R
        {0xfe03, 165},  // ISO_Level3_Shift (AltGr)
        {0x003b, 186},  // semicolon
        {0x003d, 187},  // equal
        {0x002c, 188},  // comma
        {0x002d, 189},  // minus
        {0x002e, 190},  // period
        {0x002f, 191},  // slash
        {0x0060, 192},  // grave
        {0x005b, 219},  // bracketleft
        {0x005c, 220},  // backslash
        {0x005d, 221},  // bracketright
        {0x0027, 222},  // apostrophe
    };
    return table;
}

// KP_0 to KP_9 and KP_Decimal: the keysyms that, when found at level 2, take precedence over level
// 1.
bool isKeypadDigitOrPoint(quint32 keysym) { return (keysym >= 0xffb0 && keysym <= 0xffb9) || keysym == 0xffae; }

} // namespace

unsigned int virtualKeyForKeysyms(quint32 base, quint32 shifted)
{
    // Keypad 7 typically has KP_Home at level 1 and KP_7 (0xffb7) at level 2; taking level 2 gives
    // 96 + 7 = 103, while KP_Home would end as 0. Other keys use level 1, so the 1 key stays 0x31
    // whatever symbol Shift puts on it.
    const quint32 keysym = isKeypadDigitOrPoint(shifted) ? shifted : base;
    // Virtual keys have one code per letter, that of the capital: keysym 0x63 (c) becomes 0x43.
    if (keysym >= 0x61 && keysym <= 0x7a) // a … z
        return 0x41 + (keysym - 0x61);
    if (keysym >= 0x41 && keysym <= 0x5a) // A … Z
        return keysym;
    if (keysym >= 0x30 && keysym <= 0x39) // 0 … 9
        return keysym;
    if (keysym >= 0xffb0 && keysym <= 0xffb9) // KP_0 … KP_9
        return 96 + (keysym - 0xffb0);
    // The F keysyms are consecutive, as are their codes: F13 is 0xffca, 12 past F1, giving 112 +
    // 12 = 124.
    if (keysym >= 0xffbe && keysym <= 0xffd5) // F1 … F24
        return 112 + (keysym - 0xffbe);
    // Reached only by keysyms outside the ranges above; one that is not in the table gives 0.
    return keysymTable().value(keysym, 0);
}

QString keyLabelForVirtualKey(unsigned int vk)
{
    // In these two ranges the code equals the character's own code, so 0x41 converts straight to
    // "A".
    if ((vk >= 0x41 && vk <= 0x5a) || (vk >= 0x30 && vk <= 0x39))
        return QString(QChar(char16_t(vk)));
    if (vk >= 96 && vk <= 105)
        return QStringLiteral("Num %1").arg(vk - 96);
    // Subtracts 111, not 112, because F1 is 112: code 124 gives "F13".
    if (vk >= 112 && vk <= 135)
        return QStringLiteral("F%1").arg(vk - 111);
    switch (vk) {
    case 8:
        return QStringLiteral("Backspace");
    case 9:
        return QStringLiteral("Tab");
    case 13:
        return QStringLiteral("Enter");
    // The side-neutral codes 16, 17 and 18 are accepted here too, although virtualKeyForKeysyms
    // yields only the left and right ones. Both sides share a label, and AltGr, mapped to 165,
    // reads "Alt".
    case 16:
    case 160:
    case 161:
        return QStringLiteral("Shift");
    case 17:
    case 162:
    case 163:
        return QStringLiteral("Ctrl");
    case 18:
    case 164:
    case 165:
        return QStringLiteral("Alt");
    case 20:
        return QStringLiteral("CapsLock");
    case 27:
        return QStringLiteral("Esc");
    case 32:
        return QStringLiteral("Space");
    case 33:
        return QStringLiteral("PageUp");
    case 34:
        return QStringLiteral("PageDown");
    case 35:
        return QStringLiteral("End");
    case 36:
        return QStringLiteral("Home");
    case 37:
        return QStringLiteral("←");
    case 38:
        return QStringLiteral("↑");
    case 39:
        return QStringLiteral("→");
    case 40:
        return QStringLiteral("↓");
    case 44:
        return QStringLiteral("PrtSc");
    case 45:
        return QStringLiteral("Insert");
    case 46:
        return QStringLiteral("Delete");
    case 91:
    case 92:
        return QStringLiteral("Win");
    case 106:
        return QStringLiteral("Num *");
    case 107:
        return QStringLiteral("Num +");
    case 109:
        return QStringLiteral("Num -");
    case 110:
        return QStringLiteral("Num .");
    case 111:
        return QStringLiteral("Num /");
    case 186:
        return QStringLiteral(";");
    case 187:
        return QStringLiteral("=");
    case 188:
        return QStringLiteral(",");
    case 189:
        return QStringLiteral("-");
    case 190:
        return QStringLiteral(".");
    case 191:
        return QStringLiteral("/");
    case 192:
        return QStringLiteral("`");
    case 219:
        return QStringLiteral("[");
    case 220:
        return QStringLiteral("\\");
    case 221:
        return QStringLiteral("]");
    case 222:
        return QStringLiteral("'");
    default:
        // Also reached by codes the keysym table can produce, such as 19 (Pause) and 144
        // (Num_Lock), so a nonzero code does not guarantee a label.
        return QString();
    }
}

bool isModifierVirtualKey(unsigned int vk)
{
    // Lock keys such as CapsLock (20) do not count as modifiers.
    return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

} // namespace orvanta::platform
