/*
 * Translates safety classes and capabilities to and from their text keys, and turns tool
 * declarations into JSON. Each enum has one table that serves both directions, so a new value
 * needs a single row. The directions treat unknown input differently: a value without a row gets a
 * default key, while an unknown key is reported as failure.
 */
#include "mcp/protocol/ToolDecl.h"

namespace orvanta::mcp
{

namespace
{

struct SafetyName {
    ToolSafety value;
    const char* key;
};
constexpr SafetyName kSafetyNames[] = {
    { ToolSafety::ReadOnly, "readonly" },
    { ToolSafety::Mutating, "mutating" },
    { ToolSafety::Destructive, "destructive" },
};

struct CapabilityName {
    Capability value;
    const char* key;
};
constexpr CapabilityName kCapabilityNames[] = {
    { Capability::None, "none" },
    { Capability::Record, "record" },
    { Capability::Delete, "delete" },
    { Capability::Compose, "compose" },
    { Capability::Tts, "tts" },
    { Capability::Style, "style" },
    { Capability::ClientConfig, "client_config" },
};

} // namespace

QString safetyKey(ToolSafety safety)
{
    for (const auto& entry : kSafetyNames) {
        if (entry.value == safety)
            return QString::fromLatin1(entry.key);
    }
    return QStringLiteral("readonly");
}

QString capabilityKey(Capability capability)
{
    for (const auto& entry : kCapabilityNames) {
        if (entry.value == capability)
            return QString::fromLatin1(entry.key);
    }
    return QStringLiteral("none");
}

// The match is exact and case-sensitive, so "ReadOnly" fails. On failure `out` keeps its old
// value; it may be null when only the check matters.
bool safetyFromKey(const QString& key, ToolSafety* out)
{
    for (const auto& entry : kSafetyNames) {
        if (key == QLatin1String(entry.key)) {
            if (out)
                *out = entry.value;
            return true;
        }
    }
    return false;
}

bool capabilityFromKey(const QString& key, Capability* out)
{
    for (const auto& entry : kCapabilityNames) {
        if (key == QLatin1String(entry.key)) {
            if (out)
                *out = entry.value;
            return true;
        }
    }
    return false;
}

QJsonObject toolDeclToJson(const ToolDecl& decl)
{
    QJsonObject annotations;
    // Tested by exclusion, so a value outside the enum counts as read-only, in line with the
    // fallback of safetyKey().
    const bool readOnly = decl.safety != ToolSafety::Mutating && decl.safety != ToolSafety::Destructive;
    annotations.insert(QStringLiteral("readOnlyHint"), readOnly);
    // Written even when false, because MCP clients take a missing hint on a tool that is not
    // read-only as destructive.
    if (!readOnly)
        annotations.insert(QStringLiteral("destructiveHint"), decl.safety == ToolSafety::Destructive);
    return QJsonObject {
        { QStringLiteral("name"), decl.name },
        { QStringLiteral("description"), decl.description },
        { QStringLiteral("inputSchema"), decl.inputSchema },
        { QStringLiteral("annotations"), annotations },
    };
}

QJsonArray toolDeclsToJson(const QList<ToolDecl>& decls)
{
    QJsonArray out;
    for (const ToolDecl& decl : decls)
        out.append(toolDeclToJson(decl));
    return out;
}

} // namespace orvanta::mcp
