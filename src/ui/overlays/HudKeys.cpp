/*
 * Cuts key texts at their last "+" and tests key sequences chord by chord. Both active() and
 * glyphFor() go through lastKey(), so the registered text and the drawn letter name the same key.
 */
#include "HudKeys.h"

#include "core/AppIdentity.h"

namespace orvanta::hudkeys {

namespace {

QString lastKey(const QString& text)
{
    // "Ctrl+Shift+R" has its last "+" at index 10, so mid(11) gives "R".
    const qsizetype plus = text.lastIndexOf(QLatin1Char('+'));
    return plus < 0 ? text : text.mid(plus + 1);
}

} // namespace

QString active(const char* key)
{
    const QString text = QString::fromLatin1(key);
    if (text.isEmpty() || !isDevelopmentMode())
        return text;
    return QStringLiteral("Ctrl+Alt+Shift+") + lastKey(text);
}

QString glyphFor(const char* key)
{
    return lastKey(QString::fromLatin1(key));
}

OthersKey takenFromOthers(const QKeySequence& sequence)
{
    const Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        // A chord with one of these modifiers is passed over, not accepted for the whole sequence:
        // a later plain chord still decides the result.
        if (combination.keyboardModifiers() & chordModifiers)
            continue;
        const int key = int(combination.key());
        // Qt's editing key codes lie above the Latin-1 range, so this test cannot catch them
        // before the switch.
        if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
            return OthersKey::Character;
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Insert:
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Backspace:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return OthersKey::Editing;
        default:
            break;
        }
    }
    return OthersKey::None;
}

} // namespace orvanta::hudkeys
