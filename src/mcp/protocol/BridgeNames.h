#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace orvanta::mcp
{

// The names both programs meet by, the bridge token, and how long the sidecar waits for the
// desktop program's reply to one tool call. Development mode is ORVANTA_DEV set and non-empty,
// read at every call. Pure functions, callable from any thread.

// The longest envelope line (without its line feed) the desktop program reads; one byte more
// and it drops the connection. The sidecar refuses to send a longer one.
constexpr qsizetype kMaxBridgeLineBytes = 4194304;

// "mcp-bridge.token": the token file in the shared data folder.
QString bridgeTokenFileName();
// "mcp-tools.json": the tool-catalog snapshot the desktop program writes into the data folder.
QString toolCatalogFileName();
// "orvanta", or "orvanta-dev" in development mode: the MCP server's name.
QString serverEntryName();
// "Orvanta.McpBridge.v1", with ".dev" appended in development mode: the bridge socket name
// (mapped to a per-user path by perUserSocketPath).
QString socketName();

// The token file's content (at most its first 256 bytes) with surrounding white space removed;
// empty when it cannot be read. Read anew at every call.
QByteArray readBridgeToken(const QString& dataDir);

// True when `expected` is non-empty, both have the same length and all bytes are equal. Visits
// every byte without an early exit, so the time taken does not tell where they differ.
bool bridgeTokenMatches(const QByteArray& expected, const QByteArray& presented);

// Milliseconds the sidecar waits for the reply to one tools/call: events_wait and compose_wait
// follow their "timeout_ms" argument plus 15 s, step_tts, style_analyze and tutorial_add_asset
// get their long runs, recording_start and step_record_begin 90 s (the consent dialog may ask
// for up to 60 s first), every other tool 30 s.
int bridgeReadTimeoutMs(const QString& toolName, const QJsonObject& arguments);

} // namespace orvanta::mcp
