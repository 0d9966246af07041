#pragma once

#include <QString>

#include <functional>

namespace orvanta::services::compose
{
class ComposeService;
}

namespace orvanta::mcp
{

class McpClientRegistry;
class McpEventBus;
class McpToolDispatcher;

// What the compose tools need from the MCP host.
struct ComposeToolDeps {
    McpEventBus* bus = nullptr; // receives the events; parent of waiting compose_wait calls
    McpClientRegistry* registry = nullptr; // may be null: compose_wait then marks nothing as taken
    std::function<QString()> tutorialsRoot; // the folder of the tutorial projects
    services::compose::ComposeService* service = nullptr; // the one compose service
    std::function<bool(const QString& tutorialId)> stepRecordingBusy; // may be empty
};

// Registers compose, compose_cancel, compose_wait and review_notes_get (all but compose_cancel
// answer when their work is done), and turns the service's signals into the events
// compose_progress, compose_done and compose_failed.
// Called once by the host, last of the tool families. GUI thread.
void registerComposeTools(McpToolDispatcher& dispatcher, ComposeToolDeps deps);

} // namespace orvanta::mcp
