#pragma once

#include <QJsonValue>

#include <optional>

namespace orvanta::services::asr
{

// Largest time or count taken from a service's reply or a stored record: 2^53, the last whole
// number a JSON number holds exactly.
inline constexpr double kMaxServerTimeMs = 9007199254740992.0;

// A time, duration or count in milliseconds read from a service's reply or a stored record: a
// JSON number in [0, 2^53] (a fraction is cut off). An absent key or null gives `missing`; a
// negative, too large or non-finite number and any other type give no value, so an answer from
// a broken or hostile service is refused before it is converted.
std::optional<qint64> serverTimeMs(const QJsonValue& value, std::optional<qint64> missing = 0);

} // namespace orvanta::services::asr
