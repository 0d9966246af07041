#pragma once

#include <QString>

#include <optional>

namespace orvanta::mcp
{

// Reads a target duration as an AI client or a user writes it and returns whole seconds.
// Accepted forms (case and blanks ignored):
//   a bare number, counted in minutes: "3" → 180, "1.5" → 90;
//   minutes and seconds with a colon: "2:30" → 150, "0:00" → 0;
//   numbers with units, minutes then seconds, either optional: "90s", "3分钟", "1m30s",
//   "1 分 30 秒", "2 mins".
// No value for anything else, for zero or negative amounts (except "0:00"), and for amounts
// too large to count in an int. Halves round away from zero.
// Pure; callable from any thread.
std::optional<int> parseDurationSeconds(const QString& text);

} // namespace orvanta::mcp
