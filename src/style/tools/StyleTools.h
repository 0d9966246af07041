#pragma once

#include "mcp/server/McpSettingsStore.h"
#include "tutorial/VoiceOrigin.h"

#include <QString>

#include <functional>

namespace orvanta::mcp
{

class McpEventBus;
class McpToolDispatcher;

// What the style tools need of the rest of the program; filled by McpHost.
struct StyleToolDeps {
    McpEventBus* bus = nullptr; // "style_changed" goes here; null: nothing is published
    std::function<QString()> stylesRoot; // the data folder + "/styles"; required
    std::function<McpCapabilities()> capabilities; // the current switches (for style analysis)
    std::function<VoiceSettingsSnapshot()> voiceSnapshot; // empty: style_resolve names no voice
};

// Registers instructor_list, instructor_save, style_list, style_get, style_save, style_delete,
// style_restore, style_set_default and style_resolve, in this order. Every call first prepares
// an empty styles folder (the default instructor and the defaults file). Without `stylesRoot`
// nothing is registered. GUI thread; every handler runs there.
void registerStyleTools(McpToolDispatcher& dispatcher, StyleToolDeps deps);

} // namespace orvanta::mcp
