#pragma once

namespace orvanta::mcp
{

class RequestHandler;

// Adds the sidecar's own prompts ("prompts/list", "prompts/get") and resources
// ("resources/list", "resources/templates/list", "resources/read") to `handler`'s method
// table. Style data comes from the desktop program through the handler's bridge client as
// implicit calls; each request is answered exactly once, at once or from the call's callback.
// Main thread only.
void registerPromptMethods(RequestHandler& handler);
void registerResourceMethods(RequestHandler& handler);

} // namespace orvanta::mcp
