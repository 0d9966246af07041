#pragma once

#include <QString>

namespace orvanta::mcp {

// Ready-to-paste configurations of our MCP server for AI clients without one-click setup. The
// sidecar path is escaped for where each text is pasted: a JSON string, a TOML basic string and
// a POSIX shell word, so a folder name holding quotes, back-slashes or "$(…)" still gives a
// text that parses and a command line that runs nothing else.
struct McpClientSnippets {
    QString claudeCode; // a `claude mcp add` line and a .mcp.json block
    QString codex; // a ~/.codex/config.toml table
    QString json; // a generic "mcpServers" block

    static McpClientSnippets make(const QString& serverName, const QString& sidecarPath);
};

// `text` as the inside of a JSON string.
QString jsonStringBody(const QString& text);
// `text` as the inside of a TOML basic string.
QString tomlStringBody(const QString& text);
// `text` as one shell word: in double quotes when nothing in it is special there, else in
// single quotes.
QString shellWord(const QString& text);

} // namespace orvanta::mcp
