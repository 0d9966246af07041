#include "mcp/protocol/ToolCatalog.h"

#include "mcp/protocol/ProtocolResources.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

namespace orvanta::mcp
{

namespace
{

// Parses the compiled-in catalog. The data ships with the program, so a fault here is a build
// fault: it is reported loudly and yields an empty catalog rather than half of one.
QList<ToolDecl> parseCatalog()
{
    QFile file(protocolResourcePath("tool-catalog.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("tool catalog · compiled-in catalog missing");
        return {};
    }
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError); // a compiled-in resource
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        qCritical("tool catalog · compiled-in catalog unreadable: %s", qPrintable(parseError.errorString()));
        return {};
    }
    QList<ToolDecl> decls;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject entry = value.toObject();
        ToolDecl decl;
        decl.name = entry.value(QLatin1String("name")).toString();
        decl.description = entry.value(QLatin1String("description")).toString();
        decl.inputSchema = entry.value(QLatin1String("inputSchema")).toObject();
        if (decl.name.isEmpty() || !safetyFromKey(entry.value(QLatin1String("safety")).toString(), &decl.safety)
            || !capabilityFromKey(entry.value(QLatin1String("capability")).toString(), &decl.capability)) {
            qCritical("tool catalog · bad entry %s", qPrintable(decl.name));
            return {};
        }
        decls.append(decl);
    }
    return decls;
}

} // namespace

QList<ToolDecl> builtinToolDecls()
{
    static const QList<ToolDecl> catalog = parseCatalog();
    return catalog;
}

ToolDecl builtinToolDecl(const QString& name)
{
    for (const ToolDecl& decl : builtinToolDecls()) {
        if (decl.name == name)
            return decl;
    }
    ToolDecl unknown;
    unknown.name = name;
    return unknown;
}

} // namespace orvanta::mcp
