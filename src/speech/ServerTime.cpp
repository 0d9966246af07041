/*
 * Turns a JSON value into whole milliseconds, settling absence, type and range before the
 * conversion.
 */
#include "speech/ServerTime.h"

#include <cmath>

namespace orvanta::services::asr
{

std::optional<qint64> serverTimeMs(const QJsonValue& value, std::optional<qint64> missing)
{
    if (value.isUndefined() || value.isNull())
        return missing;
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Written so that NaN fails too.
    if (!(d >= 0.0 && d <= kMaxServerTimeMs))
        return std::nullopt;
    // The range check keeps this cast defined; 1500.9 gives 1500.
    return qint64(std::trunc(d));
}

} // namespace orvanta::services::asr
