#pragma once

namespace orvanta {

class MainWindow;
namespace mcp {
    class McpHost;
}

// Joins the settings window's Voice and Style pages and the recording consent to the MCP host:
// the styles folder, a Style page refresh on every "style_changed" event, the voice previewer
// behind the Voice page, and the consent dialog as the dispatcher's consent handler. Called
// once after McpHost::start; nothing is installed when the main window has no settings window.
void installVoiceAndStyleRuntime(MainWindow& window, mcp::McpHost& host);

} // namespace orvanta
