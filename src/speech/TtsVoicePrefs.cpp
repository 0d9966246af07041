/*
 * Loads the voice and the two ratios from the settings and writes them back; load() replaces
 * unusable ratios by the defaults, while save() stores them unchecked and removes the key of a
 * blank voice.
 */
#include "speech/TtsVoicePrefs.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"

#include <cmath>

namespace orvanta::services::tts {

namespace {

double ratio(const QString& key, double fallback)
{
    bool ok = false;
    const double value = Singleton<ConfigManager>::instance().value(key, fallback).toDouble(&ok);
    // Values out of range are not clamped: 2.0 is kept, but 2.5 gives the fallback, as does text
    // that is no number.
    if (!ok || std::isnan(value) || value < 0.5 || value > 2.0)
        return fallback;
    return value;
}

} // namespace

TtsVoicePrefs TtsVoicePrefs::load()
{
    TtsVoicePrefs prefs;
    prefs.voice = Singleton<ConfigManager>::instance().value(voiceKey()).toString().trimmed();
    prefs.speed = ratio(speedKey(), kDefaultSpeed);
    prefs.pitch = ratio(pitchKey(), kDefaultPitch);
    return prefs;
}

void TtsVoicePrefs::save() const
{
    ConfigManager& config = Singleton<ConfigManager>::instance();
    const QString trimmed = voice.trimmed();
    if (trimmed.isEmpty())
        config.remove(voiceKey());
    else
        config.setValue(voiceKey(), trimmed);
    config.setValue(speedKey(), speed);
    config.setValue(pitchKey(), pitch);
}

} // namespace orvanta::services::tts
