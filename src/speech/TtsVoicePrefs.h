#pragma once

#include <QString>

namespace orvanta::services::tts {

// The user's default voice, speed and pitch ("tts/defaultVoice", "tts/speed", "tts/pitch").
// GUI thread only.
struct TtsVoicePrefs {
    static constexpr double kDefaultSpeed = 1.11;
    static constexpr double kDefaultPitch = 1.02;

    QString voice; // empty = none chosen
    double speed = kDefaultSpeed;
    double pitch = kDefaultPitch;

    static QString voiceKey() { return QStringLiteral("tts/defaultVoice"); }
    static QString speedKey() { return QStringLiteral("tts/speed"); }
    static QString pitchKey() { return QStringLiteral("tts/pitch"); }

    // A speed or pitch that is not a number in [0.5, 2.0] reads as its default.
    static TtsVoicePrefs load();
    // Stores the trimmed voice (removes the key when empty), speed and pitch as they are.
    void save() const;
};

} // namespace orvanta::services::tts
