#include "core/PeerText.h"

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
bool isBidiFormat(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The cut of `text` at `maxUnits` units, with room kept for the "…" that ends a cut text.
QString cutWithEllipsis(const QString& text, int maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    return cutAtCodePoint(text, maxUnits - 1) + QStringLiteral("…");
}

} // namespace

QString plainPeerName(const QString& name)
{
    QString out;
    // Only so much of a name is looked at: what follows would be cut anyway.
    const QString head = cutAtCodePoint(name, kPeerNameWholeMax * 4);
    out.reserve(head.size());
    bool blank = false;
    for (const QChar ch : head) {
        const char16_t c = ch.unicode();
        if (isBidiFormat(c))
            continue;
        if (isControl(c) || ch.isSpace()) {
            blank = true;
            continue;
        }
        if (blank && !out.isEmpty())
            out += QLatin1Char(' ');
        blank = false;
        out += ch;
    }
    return cutWithEllipsis(out, kPeerNameWholeMax);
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
