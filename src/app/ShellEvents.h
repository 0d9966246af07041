#pragma once

namespace orvanta {

class MainWindow;
namespace mcp {
    class McpEventBus;
}

// Announces to AI clients what the user changes in the main window: retake marks on the review
// page become "review_notes_updated" with "work_id" and "tutorial_id". The connections live as
// long as both ends.
void publishShellEvents(MainWindow* window, mcp::McpEventBus* bus);

} // namespace orvanta
