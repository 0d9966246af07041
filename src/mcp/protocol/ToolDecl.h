#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace orvanta::mcp
{

// How much a tool call changes. Wire keys "readonly", "mutating", "destructive".
enum class ToolSafety { ReadOnly = 0, Mutating = 1, Destructive = 2 };

// The capability switch that guards a tool. Wire keys "none", "record", "delete", "compose",
// "tts", "style", "client_config".
enum class Capability { None = 0, Record = 1, Delete = 2, Compose = 3, Tts = 4, Style = 5, ClientConfig = 6 };

// One tool an AI client can call. A plain value: copies share their strings and schema.
struct ToolDecl {
    QString name;
    QString description;
    QJsonObject inputSchema;
    ToolSafety safety = ToolSafety::ReadOnly;
    Capability capability = Capability::None;

    friend bool operator==(const ToolDecl& a, const ToolDecl& b)
    {
        return a.name == b.name && a.description == b.description && a.inputSchema == b.inputSchema
            && a.safety == b.safety && a.capability == b.capability;
    }
    friend bool operator!=(const ToolDecl& a, const ToolDecl& b) { return !(a == b); }
};

// The wire key of a safety class; anything but mutating or destructive gives "readonly".
QString safetyKey(ToolSafety safety);
// The wire key of a capability; anything outside record..client_config gives "none".
QString capabilityKey(Capability capability);
// Reverse lookups of the wire keys: false, with `out` untouched, for a key not in the table.
bool safetyFromKey(const QString& key, ToolSafety* out);
bool capabilityFromKey(const QString& key, Capability* out);

// One entry of the tools/list result: "name", "description", "inputSchema" and "annotations"
// ("readOnlyHint", plus "destructiveHint" for tools that are not read-only).
QJsonObject toolDeclToJson(const ToolDecl& decl);
// toolDeclToJson of every declaration, in list order: the "tools" value of tools/list and of
// the catalog snapshot file.
QJsonArray toolDeclsToJson(const QList<ToolDecl>& decls);

} // namespace orvanta::mcp
