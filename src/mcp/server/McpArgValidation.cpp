// Argument validation of the tool dispatcher: "required" plus the type, enum, minimum and
// maximum of each top-level argument. Nothing nested is looked into.

#include "mcp/server/McpToolDispatcher.h"

#include <QJsonArray>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace orvanta::mcp
{

namespace
{

// A type name outside the six tested here passes, so an unfamiliar schema type never rejects a
// call.
bool matchesType(const QString& type, const QJsonValue& value)
{
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("integer")) {
        if (!value.isDouble())
            return false;
        // JSON has one number type, so integers are told by value: 3.0 passes and 3.5 fails.
        const double v = value.toDouble();
        return std::fabs(v) >= 4503599627370496.0 || std::floor(v) == v; // 2^52 and beyond are integral
    }
    return true;
}

// Text of one allowed value for the error message only; numbers use the shortest digits that read
// back the same, so 0.1 stays "0.1".
QString enumText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return value.toVariant().toString();
}

// printf's %g: six significant digits, trailing zeros dropped, two-digit exponents.
QString boundText(double bound)
{
    // The message may round what the comparison does not: a bound of 1234567 prints as
    // 1.23457e+06.
    return QString::asprintf("%g", bound);
}

} // namespace

// Returns the message for the first problem found, or an empty string when the arguments pass.
// Missing required names are reported before any bad value.
QString McpToolDispatcher::validateArgs(const QJsonObject& schema, const QJsonObject& args)
{
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    const QJsonArray required = schema.value(QLatin1String("required")).toArray();

    for (const QJsonValue& name : required) {
        const QString key = name.toString();
        // Only presence counts here: an explicit null gets past this and fails below if the
        // property declares one of the known types.
        if (!args.contains(key))
            return QStringLiteral("缺少必填参数 %1").arg(key);
    }

    for (auto it = args.begin(); it != args.end(); ++it) {
        const QString& key = it.key();
        const QJsonValue value = it.value();
        const QJsonObject prop = properties.value(key).toObject();
        // Arguments the schema does not describe are accepted unchecked.
        if (prop.isEmpty())
            continue;

        const QString type = prop.value(QLatin1String("type")).toString();
        // The two-argument arg() substitutes in one pass, so a "%2" inside the caller's key is not
        // expanded.
        if (!type.isEmpty() && !matchesType(type, value))
            return QStringLiteral("参数 %1 应为 %2").arg(key, type);

        const QJsonArray allowed = prop.value(QLatin1String("enum")).toArray();
        // The comparison respects JSON types: the string "1" does not match an allowed number 1.
        if (!allowed.isEmpty() && !allowed.contains(value)) {
            QStringList texts;
            for (const QJsonValue& a : allowed)
                texts.append(enumText(a));
            return QStringLiteral("参数 %1 只能是 %2").arg(key, texts.join(QStringLiteral(" / ")));
        }

        if (type == QLatin1String("integer") || type == QLatin1String("number")) {
            const double v = value.toDouble();
            // Bounds are inclusive. Presence is tested first because a missing bound would read as
            // 0 and reject every negative value.
            if (prop.contains(QLatin1String("minimum"))) {
                const double min = prop.value(QLatin1String("minimum")).toDouble();
                if (v < min)
                    return QStringLiteral("参数 %1 不能小于 %2").arg(key, boundText(min));
            }
            if (prop.contains(QLatin1String("maximum"))) {
                const double max = prop.value(QLatin1String("maximum")).toDouble();
                if (v > max)
                    return QStringLiteral("参数 %1 不能大于 %2").arg(key, boundText(max));
            }
        }
    }
    return QString();
}

} // namespace orvanta::mcp
