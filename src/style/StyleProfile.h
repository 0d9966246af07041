#pragma once

#include <QJsonObject>
#include <QString>

// The course style profile: one JSON object of writing rules, rhythm, voice and compose visuals
// that describes how one instructor narrates. Pure functions; any thread.
namespace orvanta::services::style
{

// Id of the built-in instructor; no folder exists for it.
inline constexpr char kBuiltinInstructor[] = "builtin";
// Reference of the built-in style, whose profile is builtinNeutralProfile().
inline constexpr char kNeutralStyleRef[] = "builtin/neutral";
// The one valid id that never names a style: it would collide with "instructor.json".
inline constexpr char kReservedStyleId[] = "instructor";
// Largest profile, as compact UTF-8 JSON.
inline constexpr int kMaxProfileBytes = 16384;
// The profile format this program writes and reads.
inline constexpr int kProfileSchemaVersion = 1;

// 1 to 48 characters: a lower-case ASCII letter or digit, then lower-case letters, digits, "_"
// and "-"; never a Windows device name (con, prn, aux, nul, com0-9, lpt0-9). Instructor and
// style ids follow this one rule.
bool isValidId(const QString& id);

// Empty when `profile` is a valid profile, otherwise the first failure met, as one message that
// begins with the dotted location of the failing key. Writes "schema_version" 1 into the object
// when it is absent, null or 1 (also when a later check fails); changes nothing else.
QString validateProfile(QJsonObject& profile);

// Size of the profile as compact UTF-8 JSON.
int profileBytes(const QJsonObject& profile);

// A new copy of the read-only fallback style "builtin/neutral".
QJsonObject builtinNeutralProfile();

} // namespace orvanta::services::style
