#pragma once

#include <QString>

#include <optional>

namespace orvanta::mcp
{

class McpToolDispatcher;

// Registers works_list and work_get (both synchronous, read-only). GUI thread.
void registerWorkTools(McpToolDispatcher& dispatcher);

// The id of the work stored for this video among the 50 newest untrashed works (paths compared
// absolute and exactly); none otherwise.
std::optional<int> workIdForPath(const QString& path);
// The tutorial of a composed video (<...>/tutorials/<id>/build/<file>), or empty.
QString tutorialIdForWorkPath(const QString& path);
// The tutorial of a step take (<...>/tutorials/<id>/takes/<file>), or empty.
QString tutorialIdForTakeFile(const QString& path);

} // namespace orvanta::mcp
