#include "sidecar/DurationParse.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace orvanta::mcp
{

namespace
{

// Rounds to whole seconds, halves away from zero; no value outside the int range.
std::optional<int> wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double rounded = std::round(seconds);
    if (rounded > double(INT_MAX) || rounded < double(INT_MIN))
        return std::nullopt;
    return int(rounded);
}

// A group of digits as an int; a number beyond the int range counts as 0.
qint64 groupInt(const QString& digits)
{
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

std::optional<int> parseDurationSeconds(const QString& text)
{
    QString s = text.trimmed().toLower();
    s.remove(QLatin1Char(' '));
    if (s.isEmpty())
        return std::nullopt;

    // A plain decimal number counts as minutes. Spelled-out values such as "inf" are not numbers here.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:e[+-]?\\d+)?")));
    if (number.match(s).hasMatch()) {
        const double minutes = s.toDouble();
        if (!(minutes > 0))
            return std::nullopt;
        return wholeSeconds(minutes * 60.0);
    }

    static const QRegularExpression colon(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+):([0-5]?\\d)")));
    if (const QRegularExpressionMatch m = colon.match(s); m.hasMatch()) {
        const qint64 total = groupInt(m.captured(1)) * 60 + groupInt(m.captured(2));
        if (total > INT_MAX)
            return std::nullopt;
        return int(total);
    }

    static const QRegularExpression unitRe(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:(\\d+(?:\\.\\d+)?)(?:分钟|分|min|mins|m))?(?:(\\d+(?:\\.\\d+)?)(?:秒钟|秒|s|sec|secs))?")));
    if (const QRegularExpressionMatch m = unitRe.match(s); m.hasMatch()) {
        const QString minutes = m.captured(1);
        const QString seconds = m.captured(2);
        if (minutes.isEmpty() && seconds.isEmpty())
            return std::nullopt;
        const double total = minutes.toDouble() * 60.0 + seconds.toDouble();
        if (!(total > 0))
            return std::nullopt;
        return wholeSeconds(total);
    }
    return std::nullopt;
}

} // namespace orvanta::mcp
