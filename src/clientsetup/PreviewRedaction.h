#pragma once

#include <QString>

namespace orvanta::mcp::clientsetup
{

// One line of a connection file as a preview shows it: every string value becomes "***"
// except those of the keys "type", "command" and "args" (in a TOML file, table headers stay as
// they are). A string with no key on its line is masked too. In a TOML file a multi-line string
// shows as "***" on every line: `openString` is the one the line starts inside (as
// tomlStringStates gives it), and its content up to the closer is masked. Only previews are
// masked.
QString redactLine(const QString& line, bool toml, int openString = 0);

} // namespace orvanta::mcp::clientsetup
