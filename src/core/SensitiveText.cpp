/*
 * Replaces secrets in text with short masks that keep a hint and the length. Known secrets are
 * replaced literally first, then the patterns run one after another, each over the text the
 * previous one left. Every replacement is worded by maskSecret.
 */
#include "core/SensitiveText.h"

#include <QRegularExpression>

#include <array>

namespace orvanta::services::asr
{

namespace
{

// Group 1 is the context before the secret, group 2 the secret, group 3 the context after it.
// The value classes exclude "*" (or allow only letters and digits), so a mask is never matched
// again.
const std::array<QRegularExpression, 8>& patterns()
{
    // Built once, on the first call, and shared by later ones. The "sk-" pattern alone is
    // case-sensitive. Order is harmless where patterns overlap: "Bearer sk-abcdefghij" becomes
    // "Bearer sk-a***(13)", and the "sk-" pattern then finds one character before the "*", fewer
    // than the six it needs.
    static const std::array<QRegularExpression, 8> list = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        return std::array<QRegularExpression, 8> {
            QRegularExpression(QStringLiteral(R"re((token\s*['"])([^'"\s*]{6,})(['"]))re"), ci),
            QRegularExpression(QStringLiteral(R"re((AccessKeyId(?:=|%3D))([A-Za-z0-9]{6,})())re"), ci),
            QRegularExpression(QStringLiteral(R"re(("(?:appkey|token)"\s*:\s*")([^"*]{6,})("))re"), ci),
            QRegularExpression(QStringLiteral(R"re((X-NLS-Token\s*:\s*)([^\s*]{6,})())re"), ci),
            QRegularExpression(QStringLiteral(R"re(([?&](?:appkey|token)=)([^&\s'"*]{6,})())re"), ci),
            QRegularExpression(QStringLiteral(R"re((Bearer\s+)([^\s'"*]{6,})())re"), ci),
            QRegularExpression(QStringLiteral(R"re((\b)(sk-[A-Za-z0-9._\-]{6,})())re")),
            QRegularExpression(
                QStringLiteral(R"re(([?&](?:Signature|OSSAccessKeyId|security-token)=)([^&\s'"*]{6,})())re"), ci),
        };
    }();
    return list;
}

} // namespace

QString maskSecret(const QString& secret)
{
    const int length = int(secret.size());
    // Eight characters, "abcdefgh", give "abcd***(8)"; seven or fewer show none of the text, as in
    // "***(7)".
    return (length > 7 ? secret.left(4) : QString()) + QStringLiteral("***(%1)").arg(length);
}

QString scrubSensitivePatterns(QString text)
{
    for (const QRegularExpression& pattern : patterns()) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(text);
        if (!it.hasNext())
            continue;
        QString out;
        out.reserve(text.size());
        qsizetype copiedUpTo = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // Match offsets refer to the unmasked `text`, so the result grows in `out` and `text`
            // is replaced only after the last match. Only group 2 is swapped; the context around
            // it is copied as it stands.
            out += QStringView(text).mid(copiedUpTo, match.capturedStart(2) - copiedUpTo);
            out += maskSecret(match.captured(2));
            copiedUpTo = match.capturedEnd(2);
        }
        out += QStringView(text).mid(copiedUpTo);
        text = out;
    }
    return text;
}

QString maskKnownSecrets(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        // Shorter entries are passed over: an empty one would match at every position, and a very
        // short one could hit ordinary words.
        if (secret.size() >= 6)
            text.replace(secret, maskSecret(secret), Qt::CaseSensitive);
    }
    return scrubSensitivePatterns(std::move(text));
}

} // namespace orvanta::services::asr
