#pragma once

#include <QJsonObject>
#include <QString>

// Which speech-synthesis voice a tutorial or narration style will speak with, and why: the
// "voice_origin" part of the results of the tutorial-creation and style tools. Nothing here
// changes any setting; the system never switches voices by itself.
namespace orvanta::mcp
{

// The user's saved voice settings and credential state.
struct VoiceSettingsSnapshot {
    QString settingsVoice; // "tts/defaultVoice", trimmed; empty when unset
    QString clonedVoiceId; // the credentials' voice id (the user's cloned voice)
    bool lastAuthFailed = false; // the last synthesis with the saved settings was refused
};

// The voice used when neither the call, the style nor the settings name one: a standard voice
// of the synthesis service's account.
inline constexpr char kBuiltinDefaultVoice[] = "zh_female_shuangkuaisisi_moon_bigtts";
// A standard voice of the synthesis service that the warning proposes to pass explicitly.
inline constexpr char kStandardVoiceForWarning[] = "zh_male_M392_conversation_wvae_bigtts";

// Reads the voice preferences and the credentials known now (TtsCredentialCache: no keyring
// call; the cloned voice id is empty until the keyring's worker has opened it). GUI thread (the
// settings store lives there).
VoiceSettingsSnapshot loadVoiceSettingsSnapshot();

// {"voice_source": "explicit" | "style" | "settings" | "default", "voice_hint", and
// "voice_warning" only for a settings voice after a refused synthesis}. `explicitGiven` says
// whether the caller's input held a voice id at all; an empty explicit id asks for the cloned
// voice. The cloned id is never shown whole. Pure; any thread.
QJsonObject describeVoiceOrigin(
    const QString& styleVoice, bool explicitGiven, const QString& explicitVoice, const VoiceSettingsSnapshot& snapshot);

} // namespace orvanta::mcp
