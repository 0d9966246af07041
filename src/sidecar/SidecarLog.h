#pragma once

#include <QString>
#include <QtGlobal>

namespace orvanta::mcp
{

// The sidecar's log: every Qt message of the process becomes one line "%1 [%2] %3" (local time
// with milliseconds, DEBUG/INFO/WARN/ERROR, message) on standard error and in the log file.
// Standard output is never touched: it belongs to the JSON-RPC stream.

// Log files larger than this are deleted at start (a file of exactly this size stays).
inline constexpr qint64 kMaxSidecarLogBytes = 2 * 1024 * 1024;

// Creates `dataDir`/logs and returns the path of "mcp-sidecar.log" there, deleting an existing
// file larger than kMaxSidecarLogBytes first. A data folder that exists but is not this user's
// own (after following links) is left as it is: the reason goes to standard error and the
// path is empty (no log file).
QString prepareSidecarLogFile(const QString& dataDir);

// Opens `logPath` for appending (failure leaves the log on standard error only, silently) and
// installs the process's Qt message handler. Called once by main, before other threads start.
void installSidecarLog(const QString& logPath);

// The level word of a message type.
QString sidecarLevelWord(QtMsgType type);

} // namespace orvanta::mcp
