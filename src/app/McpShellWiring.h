#pragma once

#include "ui/main/model/AiLiveModel.h"

#include <QString>

#include <optional>

namespace orvanta {

class MainWindow;
namespace mcp {
    class McpHost;
}

// What the live view shows of tutorial `id` under `tutorialsRoot`: its title, the name of its
// narration style and its steps with their voice lengths and statuses. Nothing when the
// tutorial cannot be read (unknown or invalid id, unreadable or malformed file). Any thread.
std::optional<LiveTutorial> lookupLiveTutorial(const QString& tutorialsRoot, const QString& id);

// Gives the host the main window's hooks for AI recordings: minimising before one, MCP notices
// and the busy notice. Before McpHost::start, which hands them on to the recording tools.
void installMcpUiHooks(mcp::McpHost& host, MainWindow* window);

// Joins the started host and the main window: the connected clients, the live model's tutorial
// lookup (in the recordings folder of the moment), the event feed, the AI-recording permission,
// the emergency latch and the user's resume after it. Each part the host lacks is skipped.
void connectMcpToMainWindow(mcp::McpHost& host, MainWindow* window);

} // namespace orvanta
