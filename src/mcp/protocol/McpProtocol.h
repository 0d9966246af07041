#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace orvanta::mcp
{

// The vocabulary both programs speak MCP in: error kinds with their bracketed prefixes, the
// three shapes of a tool result, protocol versions and the initialize result. Pure functions,
// callable from any thread; only the development-mode flag (ORVANTA_DEV, read at each call) and
// the application version come from outside.

// Kinds of tool failure. The values are part of the protocol (2 is unused).
enum class ErrorCode {
    NeedGui = 0, // "[need_gui]": the desktop program is not running or not reachable
    Denied = 1, // "[denied]": a switch is off, the user declined, or the emergency stop is pulled
    Busy = 3, // "[busy]": the recording, a compose job or the tutorial is in use elsewhere
    Invalid = 4, // "[invalid]": arguments or state are wrong
    NotFound = 5, // "[notfound]": the tool or the id does not exist
    Timeout = 6, // "[timeout]": the desktop program did not answer in time
    Error = 7, // "[error]": internal error
};

// The bracketed prefix of a code; any value outside the enum gives "[error]".
QString errorPrefix(ErrorCode code);

// A successful tool result: {"content":[{"type":"text","text":<payload as compact JSON>}]}.
QJsonObject makeJsonResult(const QJsonObject& payload);
// A failed tool result: {"content":[{"type":"text","text":<text>}],"isError":true}.
QJsonObject makeErrorText(const QString& text);
// makeErrorText(errorPrefix(code) + " " + text).
QJsonObject makeError(ErrorCode code, const QString& text);

// "2025-06-18", "2025-03-26", "2024-11-05": newest first.
QStringList supportedProtocolVersions();
// The requested version when it is one of the supported ones exactly, else the newest.
QString negotiateProtocolVersion(const QString& requested);

// The server instructions every AI client receives; in development mode preceded by a warning
// paragraph and a blank line.
QString instructionsText(bool developmentMode);

// The whole result object of the MCP initialize request: "protocolVersion" (negotiated),
// "capabilities" (tools, prompts and resources, nothing subscribable or changing),
// "serverInfo" (serverEntryName() and the application version) and "instructions".
QJsonObject initializeResult(const QString& requestedProtocolVersion);

} // namespace orvanta::mcp
