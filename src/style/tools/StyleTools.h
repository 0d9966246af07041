#pragma once

#include "mcp/server/McpSettingsStore.h"
#include "style/SubtitleSources.h"
#include "style/tools/StyleTranscriber.h"
#include "tutorial/VoiceOrigin.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvanta::mcp
{

class McpEventBus;
class McpToolDispatcher;

// What the style analysis learns of one library recording.
struct StyleWorkSource {
    int recordingId = 0;
    QString path; // the video file
    QString title; // the recording's title, or the file's base name when that is empty
    qint64 durationMs = 0;
    bool fileExists = false;
    QList<services::style::Cue> cues; // the stored subtitle lines, blank ones left out
};

// What the style tools need of the rest of the program; filled by McpHost. Every callable runs
// on the GUI thread.
struct StyleToolDeps {
    McpEventBus* bus = nullptr; // "style_changed" goes here; null: nothing is published
    std::function<QString()> stylesRoot; // the data folder + "/styles"; required
    // The library recording of an id; empty: style_analyze finds no work.
    std::function<std::optional<StyleWorkSource>(int recordingId)> workSource;
    // The recording id of a video file; empty: no video counts as a library work.
    std::function<std::optional<int>(const QString& path)> workIdForPath;
    std::function<McpCapabilities()> capabilities; // the current switches (for style analysis)
    StyleTranscriber transcriber; // paid recognition for style_analyze; empty parts are refused
    int analyzeTimeoutMs = 0; // how long style_analyze waits for recognition; 0: 300000 ms
    // How long a client waits for a style_analyze that reads and analyses files; past it the
    // work is stopped and "[timeout]" answered. 0: 300000 ms.
    int analyzeDeadlineMs = 0;
    // Whether the bridge connection of a call is still open; empty: every caller counts as
    // connected. A style_analyze whose client has gone stops its work.
    std::function<bool(quint64 clientId)> clientConnected;
    std::function<VoiceSettingsSnapshot()> voiceSnapshot; // empty: style_resolve names no voice
};

// Registers instructor_list, instructor_save, style_list, style_get, style_save, style_delete,
// style_restore, style_set_default, style_resolve and, last, the asynchronous style_analyze.
// Every call first prepares an empty styles folder (the default instructor and the defaults
// file). Without `stylesRoot` nothing is registered. GUI thread; every handler runs there
// (style_analyze reads and analyses its subtitle files on a pool of its own, a child of the
// dispatcher).
void registerStyleTools(McpToolDispatcher& dispatcher, StyleToolDeps deps);

} // namespace orvanta::mcp
