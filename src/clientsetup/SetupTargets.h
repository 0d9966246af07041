#pragma once

#include "clientsetup/GuidanceBlock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The vocabulary of client setup and its read-only side: which AI clients can be set up, where
// they keep their files, and whether our server entry and guidance block are there and current.
// Free functions that read the clients' files anew on every call. GUI thread.

namespace orvanta::mcp::clientsetup
{

enum class Target : int { ClaudeCode = 0, Codex = 1, Cursor = 2, ClaudeDesktop = 3 };
enum class Layer : int { Connection = 0, Guidance = 1 };

// The running program as client setup sees it; built afresh by McpHost::clientSetupEnv().
struct Env {
    QString home; // the user's home folder, "/" separators
    QString sidecarPath; // the program's folder + "/orvanta-mcp"
    bool devMode = false; // development mode: ".claude-dev", ".codex-dev" and "orvanta-dev"
};

struct ConnectionState {
    QString state; // "not_configured", "current", "stale" or "error"
    QString command; // our entry's command as written; empty without one
    QString error; // when state is "error"
};

struct GuidanceState {
    guidance::State state = guidance::State::Missing;
    int version = -1; // the one block's version; -1 without a single well-formed block
    QString error; // when state is Broken
};

// "claude_code", "codex", "cursor", "claude_desktop"; empty for other values.
QString targetKey(Target target);
// Only "claude_code" and "codex", exact: what the MCP tools may address.
std::optional<Target> parseTarget(const QString& key);
// Any of the four keys, exact: the settings page.
std::optional<Target> parseUiTarget(const QString& key);
QString targetDisplayName(Target target);
bool hasGuidanceLayer(Target target);
// "guidance" for Guidance, "connection" for anything else.
QString layerKey(Layer layer);
std::optional<Layer> parseLayer(const QString& key);
QList<Target> oneClickTargets();

// "orvanta", or "orvanta-dev" in development mode.
QString entryName(const Env& env);
// The sidecar path with "/" separators: what client files get as the command.
QString commandFor(const Env& env);
QString connectionPath(const Env& env, Target target);
// Empty for targets without a guidance layer.
QString guidancePath(const Env& env, Target target);
QString cursorConfigPath(const Env& env);
// Claude Desktop's file for this system's kernel type (QSysInfo::kernelType()).
QString claudeDesktopConfigPath(const Env& env);
// The same for a given kernel type: "winnt" and "darwin" have their own folders; any other
// system keeps it under the XDG config folder.
QString claudeDesktopConfigPath(const Env& env, const QString& kernelType);

// Whether two paths name the same installation: both name an existing file and it is the same
// file (through links), or else their cleaned forms are equal. Letter case counts.
bool sameInstallation(const QString& a, const QString& b);

ConnectionState connectionState(const Env& env, Target target);
GuidanceState guidanceState(const Env& env, Target target);
// {"target","path","version","current_version"} for Claude Code and Codex where our server is
// registered and the guidance block is outdated.
QJsonArray outdatedGuidance(const Env& env);
// The status object of client_setup_status: its eight members.
QJsonObject statusJson(const Env& env);

} // namespace orvanta::mcp::clientsetup
