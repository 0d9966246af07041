#pragma once

#include "mcp/protocol/ToolDecl.h"

#include <QList>
#include <QString>

namespace orvanta::mcp
{

// The catalog of the 38 tools in catalog order (status and events, recording, works, tutorial,
// voice, step, compose, review, tutorial lifecycle, style, client setup): the single source of
// tool names, descriptions, schemas, safety classes and capabilities for both programs.
// The catalog is compiled in as data and parsed on first use; every call returns its own copy.
// Thread-safe.
QList<ToolDecl> builtinToolDecls();

// The first catalog declaration with exactly this name; for a name the catalog lacks, a
// declaration with that name, an empty description, an empty schema, readonly and none.
ToolDecl builtinToolDecl(const QString& name);

} // namespace orvanta::mcp
