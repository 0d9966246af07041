#pragma once

#include "mcp/server/McpSettingsStore.h"
#include "tutorial/VoiceOrigin.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace orvanta::services::tts
{
class VolcTtsClient;
struct VolcCredentials;
} // namespace orvanta::services::tts

namespace orvanta::mcp
{

class McpEventBus;
class McpToolDispatcher;

// The outcome of resolving a narration style for a new tutorial.
struct StyleChoice {
    bool ok = false;
    QString error; // why not, when !ok
    QJsonObject resolution; // "style_id", "name", "source", "instructor", "warnings", "profile", ...
};

// What the tutorial tools need of the rest of the program; filled by McpHost. Empty members
// fall back as noted.
struct TutorialToolDeps {
    // Explicit style reference, instructor id, client name. Empty: tutorials get no style.
    std::function<StyleChoice(const QString& styleRef, const QString& instructorId, const QString& clientName)>
        resolveStyle;
    McpEventBus* bus = nullptr; // required
    // The recordings folder + "/tutorials", asked at every call. Required.
    std::function<QString()> tutorialsRoot;
    // Empty: step_tts gets the stored ones through TtsCredentialCache (the keyring's worker).
    std::function<services::tts::VolcCredentials()> ttsCredentials;
    services::tts::VolcTtsClient* tts = nullptr; // required by step_tts; not owned
    int ttsTimeoutMs = 0; // budget of one step_tts call; 0 or less: 120000
    // Empty: nothing is being recorded / composed.
    std::function<bool(const QString& tutorialId, const QString& stepId)> isStepRecording;
    std::function<bool(const QString& tutorialId)> isTutorialRecording;
    std::function<bool(const QString& tutorialId)> isComposeBusy;
    // Empty: the factory switches (deletion off).
    std::function<McpCapabilities()> capabilities;
    // Re-points the library row of a composed video that moved. Called on the thread pool, from
    // the job that moves the tutorial. Empty: rows stay as they are.
    std::function<bool(const QString& fromPath, const QString& toPath)> relocateWork;
    // Empty: loadVoiceSettingsSnapshot().
    std::function<VoiceSettingsSnapshot()> voiceSnapshot;
    // The program's own data folder (token, settings, databases, logs): never an asset source.
    // Empty: the shared data folder of this user.
    std::function<QString()> dataDir;
};

// Registers the ten tutorial tools (tutorial_create, tutorial_update_step, tutorial_get,
// tutorial_list, tutorial_add_asset, tutorial_remove_asset, tutorial_set_voice, tutorial_delete,
// tutorial_restore, step_tts) in this order. Without `bus` or `tutorialsRoot` nothing is
// registered. GUI thread; every handler runs there and answers when done, the tutorial's files
// read and written on the thread pool in that tutorial's order (runInTutorialOrder).
void registerTutorialTools(McpToolDispatcher& dispatcher, TutorialToolDeps deps);

} // namespace orvanta::mcp
