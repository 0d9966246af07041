#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace orvanta::mcp
{

// The generated parts of the sidecar's prompts: the style section and the length section,
// and the two JSON readers they share with the resources. Pure functions, callable from any
// thread.

// The narration style handed to prompt rendering: what the desktop program's style_resolve
// answered, or why nothing could be embedded. The default value means "no style".
struct StyleContext {
    bool ok = false; // the desktop program resolved a style
    QJsonObject resolved; // style_resolve's payload when ok ("style_id", "name", "profile", …)
    QString styleRef; // the style the client asked for, trimmed; empty when none
    QString note; // why no style is embedded; empty when ok
};

// Member `key` of `object` as a trimmed string; empty when absent or not a string.
QString str(const QJsonObject& object, const char* key);
// The trimmed strings of a JSON array, blank and non-string elements dropped; empty when
// `value` is not an array.
QStringList strings(const QJsonValue& value);

// "## 课程风格：…" spelling out the resolved style's writing rules and rhythm, or
// "## 课程风格：未嵌入" with the reason and how to fetch the style. Lines joined by line feeds,
// none after the last.
QString renderStyleSection(const StyleContext& style);
// "## 篇幅": the narration budget in characters (and steps, when the style knows its step
// length) for the target duration `durationText`, at the style's speech rate or about 5 字/秒.
QString renderDurationSection(const QString& durationText, const StyleContext& style);

} // namespace orvanta::mcp
