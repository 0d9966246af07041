#pragma once

#include <QString>

namespace orvanta::mcp::clientsetup
{

// One line of a connection file as a preview shows it: every string value becomes "***"
// except those of the keys "type", "command" and "args" (in a TOML file, table headers stay as
// they are). A string with no key on its line is masked too. Only previews are masked.
QString redactLine(const QString& line, bool toml);

} // namespace orvanta::mcp::clientsetup
