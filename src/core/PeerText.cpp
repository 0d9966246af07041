#include "core/PeerText.h"

#include <QCoreApplication>

namespace orvanta
{

namespace
{

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

QString escaped(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\\':
        return QStringLiteral("\\\\");
    default:
        break;
    }
    if (isControl(c))
        return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    return {};
}

// Characters that change the direction of the text around them.
bool isBidiFormat(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Characters drawn as nothing: format characters (zero-width space and joiners, word joiner,
// invisible operators, byte order mark, soft hyphen, tags…) and the other default-ignorable code
// points Unicode lists (combining grapheme joiner, fillers, variation selectors). A name made of
// them alone looks empty.
bool isInvisible(char32_t c)
{
    if (QChar::category(c) == QChar::Other_Format)
        return true;
    return c == 0x034f || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180f)
        || c == 0x2065 || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xffa0 || (c >= 0xfff0 && c <= 0xfff8)
        || (c >= 0xe0000 && c <= 0xe0fff);
}

// The cut of `text` at `maxUnits` units, with room kept for the "…" that ends a cut text.
QString cutWithEllipsis(const QString& text, int maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    return cutAtCodePoint(text, maxUnits - 1) + QStringLiteral("…");
}

} // namespace

QString plainPeerText(const QString& text, int maxUnits)
{
    if (maxUnits <= 0)
        return {};
    QString out;
    // Only so much of a text is looked at: what follows would be cut anyway.
    const QString head = cutAtCodePoint(text, maxUnits * 4);
    out.reserve(head.size());
    bool blank = false;
    const qsizetype n = head.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = head.at(i);
        char32_t c = ch.unicode();
        qsizetype units = 1;
        if (ch.isHighSurrogate() && i + 1 < n && head.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, head.at(i + 1));
            units = 2;
        }
        const qsizetype at = i;
        i += units - 1;
        if (isBidiFormat(c) || isInvisible(c))
            continue;
        if ((units == 1 && isControl(char16_t(c))) || QChar::isSpace(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.isEmpty())
            out += QLatin1Char(' ');
        blank = false;
        out += head.mid(at, units);
    }
    return cutWithEllipsis(out, maxUnits);
}

QString plainPeerName(const QString& name)
{
    return plainPeerText(name, kPeerNameWholeMax);
}

QString isolatedText(const QString& text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

QString shownPeerName(const QString& name, int maxUnits)
{
    const QString plain = plainPeerName(name);
    if (plain.isEmpty() || maxUnits <= 0)
        return {};
    return isolatedText(cutWithEllipsis(plain, qMax(maxUnits, 2)));
}

QString shownClientName(const QString& name, int maxUnits)
{
    const QString shown = shownPeerName(name, maxUnits);
    return shown.isEmpty() ? QCoreApplication::translate("orvanta::PeerText", "AI 客户端") : shown;
}

QString cutAtCodePoint(const QString& text, int maxUnits)
{
    if (maxUnits < 0)
        maxUnits = 0;
    if (text.size() <= maxUnits)
        return text;
    int n = maxUnits;
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

QString boundedPeerText(const QString& text, int maxUnits)
{
    const QString ellipsis = QStringLiteral("…");
    if (maxUnits <= 0)
        return {};
    QString out;
    out.reserve(qMin(qsizetype(maxUnits), text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        QString piece = escaped(c);
        if (piece.isEmpty()) {
            piece = QString(QChar(c));
            if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate())
                piece += text.at(++i);
        }
        const bool last = i + 1 >= n;
        // Room for the piece and, unless it ends the text, for the ellipsis after it.
        // When it does not fit, the rest would not fit either: every piece is at least one unit.
        if (out.size() + piece.size() + (last ? 0 : ellipsis.size()) > maxUnits)
            return out + ellipsis;
        out += piece;
    }
    return out;
}

} // namespace orvanta
