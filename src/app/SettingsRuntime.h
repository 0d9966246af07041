#pragma once

namespace orvanta {

class MainWindow;
namespace mcp {
    class McpHost;
}

// Joins the settings window to the started MCP host: builds the settings backend over the host's
// parts (a child of the host), gives it the client-setup environment and hints, the emergency
// latch and the user's resume, and hands it to the settings window; then joins the Voice and Style
// pages and the recording consent (installVoiceAndStyleRuntime). Once, after McpHost::start
// and before the event loop. Without a settings window nothing is installed. GUI thread.
void installSettingsRuntime(MainWindow& window, mcp::McpHost& host);

} // namespace orvanta
