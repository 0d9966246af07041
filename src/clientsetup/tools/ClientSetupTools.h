#pragma once

#include "clientsetup/SetupTargets.h"
#include "clientsetup/SetupWorker.h"
#include "mcp/server/McpSettingsStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>

#include <functional>

namespace orvanta::mcp
{

class McpToolDispatcher;

// What the client-setup tools need of the rest of the program; filled by McpHost. Every
// callable runs on the GUI thread.
struct ClientSetupToolDeps {
    std::function<clientsetup::Env()> setupEnv; // required
    std::function<McpCapabilities()> capabilities; // empty: the default switches (writing allowed)
    // After a commit that wrote something, the outdated guidance blocks as the files now stand
    // (what get_status reports), before the reply goes out; may be empty.
    std::function<void(const QJsonArray&)> hintsChanged;
    std::function<QDateTime()> now; // UTC clock for plan ages; empty: the system clock
    QPointer<clientsetup::SetupWorker> worker; // required: where the files are read and written
};

// Registers client_setup_status, client_setup and client_setup_remove, in this order, over one
// shared plan table. Writing takes two calls: a dry run answers diffs and a single-use plan id
// (12 hex digits, kept in memory, valid 10 minutes), and only a call with that id and "dry_run" false writes, after checking
// that every planned file is still what the preview showed. Registered and called on the GUI
// thread; every handler is asynchronous: the files are read and written on the worker, one call
// after another, and the reply comes back on the GUI thread.
void registerClientSetupTools(McpToolDispatcher& dispatcher, ClientSetupToolDeps deps);

} // namespace orvanta::mcp
