#include "HudKeys.h"

#include "core/AppIdentity.h"

namespace orvanta::hudkeys {

namespace {

QString lastKey(const QString& text)
{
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

bool swallowsCharacter(const QKeySequence& sequence)
{
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        const int key = int(combination.key());
        const bool typesCharacter = key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis;
        const Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (typesCharacter && !(combination.keyboardModifiers() & chordModifiers))
            return true;
    }
    return false;
}

} // namespace orvanta::hudkeys
