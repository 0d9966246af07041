#pragma once

#include "clientsetup/SetupTargets.h"
#include "mcp/server/McpSettingsStore.h"

#include <QDateTime>

#include <functional>

namespace orvanta::mcp
{

class McpToolDispatcher;

// What the client-setup tools need of the rest of the program; filled by McpHost. Every
// callable runs on the GUI thread.
struct ClientSetupToolDeps {
    std::function<clientsetup::Env()> setupEnv; // required
    std::function<McpCapabilities()> capabilities; // empty: the default switches (writing allowed)
    std::function<void()> refreshHints; // after a commit that wrote something; may be empty
    std::function<QDateTime()> now; // UTC clock for plan ages; empty: the system clock
};

// Registers client_setup_status, client_setup and client_setup_remove, in this order, over one
// shared plan table. Writing takes two calls: a dry run answers diffs and a single-use plan id
// (valid 10 minutes), and only a call with that id and "dry_run" false writes, after checking
// that every planned file is still what the preview showed. GUI thread; every handler is
// synchronous.
void registerClientSetupTools(McpToolDispatcher& dispatcher, ClientSetupToolDeps deps);

} // namespace orvanta::mcp
