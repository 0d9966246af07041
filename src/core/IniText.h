#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace orvanta {

// The text of a settings file in Qt's INI format (QSettings::IniFormat), written from the values
// themselves: what QSettings would write for the same keys and values, so QSettings (and
// ConfigManager's load) reads them back as they were. Keys are "group/name" (a further slash
// nests: "recording/ai/autoSummary"); the first part becomes the section, keys without a group
// go to [General]. Sections come in name order ([General] first), keys in name order.
// Strings are UTF-8, quoted where the format needs it; numbers and booleans as text; lists as
// comma-separated items; QByteArray, QRect, QSize, QPoint, QDateTime and other types as QSettings
// tags them ("@ByteArray(...)", "@Variant(...)", ...). Any thread.
QByteArray iniTextFor(const QVariantMap& values);

// Reads the text of a settings file in Qt's INI format as QSettings reads it (sections, keys
// with "\" for "/", %XX escapes, quoted and escaped values, comma lists, the "@" tags, ";"
// comments, CR LF line ends; a repeated key keeps its last value) into
// `values`. False when a line is one QSettings refuses (a section header without "]", a line that
// is neither a comment nor "key=value"); the lines it understood are in `values` all the same.
bool parseIniText(const QByteArray& text, QVariantMap* values);

// A key as QSettings stores it: empty parts dropped ("/a//b/" is "a/b").
QString normalizedIniKey(const QString& key);

} // namespace orvanta
