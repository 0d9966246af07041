#pragma once

#include <QString>

namespace orvanta::mcp
{

// The path of a data file compiled into this library (tool catalog, instructions text).
// Registers the library's resources on first use, so programs linking it statically need no
// set-up of their own. Thread-safe.
QString protocolResourcePath(const char* fileName);

} // namespace orvanta::mcp
