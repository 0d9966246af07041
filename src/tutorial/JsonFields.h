#pragma once

#include <QJsonValue>
#include <QString>

#include <climits>
#include <cmath>
#include <optional>

// Small readers for values taken from tutorial files; internal to the tutorial library.
namespace orvanta::services::tutorial
{

// The value when it is a JSON number holding a whole value that a qint64 keeps exactly
// (|v| < 2^53), else no value.
inline std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    constexpr double kExact = 9007199254740992.0; // 2^53
    if (!(std::fabs(d) < kExact) || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// A whole number as above that also fits an int, else `fallback`.
inline int wholeInt(const QJsonValue& value, int fallback = 0)
{
    const std::optional<qint64> n = wholeNumber(value);
    if (!n || *n < INT_MIN || *n > INT_MAX)
        return fallback;
    return static_cast<int>(*n);
}

// Text from a file made safe for a message: at most 64 characters (then "…"), control
// characters written as \uXXXX.
inline QString printableExcerpt(const QString& text)
{
    constexpr int kMax = 64;
    QString out;
    const QString cut = text.left(kMax);
    for (const QChar c : cut) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (text.size() > kMax)
        out += QChar(0x2026);
    return out;
}

} // namespace orvanta::services::tutorial
