#pragma once

#include <QString>

#include <optional>

namespace orvanta::platform {
class SecretCancel;
}

namespace orvanta::services::tts {

// Where a set of synthesis credentials came from.
enum class CredentialSource { None = 0, Dpapi = 1, Env = 2 };

// "dpapi", "env", or "none" for None and any other value.
QString credentialSourceKey(CredentialSource source);

// The synthesis service's account values.
struct VolcCredentials {
    QString appId;
    QString accessToken;
    QString voiceId; // the account's cloned voice; empty = none
    CredentialSource source = CredentialSource::None;
    bool decryptFailed = false; // a stored value exists but could not be opened
};

// The three stored texts as "config.ini" holds them, still sealed.
struct SealedTtsTexts {
    QString appId;
    QString accessToken;
    QString voiceId;
    bool operator==(const SealedTtsTexts& other) const
    {
        return appId == other.appId && accessToken == other.accessToken && voiceId == other.voiceId;
    }
    bool operator!=(const SealedTtsTexts& other) const { return !(*this == other); }
};

// The synthesis credentials in "config.ini", each value sealed for this user ("dpapi:v1:" and
// the Base64 of a dpapiProtect blob), with the environment as a fallback while nothing is
// stored, and the flag that says whether the service last rejected them.
// All members are static; GUI thread only (the settings store lives there). Nothing here logs.
class TtsCredentialStore {
public:
    enum class Field { AppId = 0, AccessToken = 1, VoiceId = 2 };

    static QString appIdKey() { return QStringLiteral("tts/volcAppId"); }
    static QString accessTokenKey() { return QStringLiteral("tts/volcAccessToken"); }
    static QString voiceIdKey() { return QStringLiteral("tts/volcVoiceId"); }
    static QString authFailedKey() { return QStringLiteral("tts/lastAuthFailed"); }
    static QString cipherPrefix() { return QStringLiteral("dpapi:v1:"); }

    // The credentials to use now: the stored ones when an app id or access token is stored
    // (even when one failed to open), else VOLCENGINE_TTS_APP_ID, VOLCENGINE_TTS_ACCESS_TOKEN
    // and VOLCENGINE_CLONE_SPEAKER_ID.
    static VolcCredentials resolve();

    // True when a non-empty app id or access token text is stored (not decoded).
    static bool hasStored();
    // True when the field's stored text carries the "dpapi:v1:" prefix.
    static bool hasField(Field field);
    // The three stored values, each empty when absent or unreadable; `decryptFailed` receives
    // whether any of them failed to open.
    static VolcCredentials loadStored(bool* decryptFailed = nullptr);

    // The stored texts, not opened (no keyring call).
    static SealedTtsTexts storedTexts();
    // The environment's credentials (VOLCENGINE_…); source None when neither app id nor access
    // token is set there.
    static VolcCredentials fromEnvironment();
    // Opens stored texts as loadStored does. Any thread: it asks the Secret Service for the
    // key, which may take as long as D-Bus waits unless `cancel` is raised.
    static VolcCredentials unseal(const SealedTtsTexts& texts, const platform::SecretCancel* cancel = nullptr);
    // Seals one trimmed, non-empty value into the text to store. Any thread, as unseal().
    static std::optional<QString> seal(const QString& value, QString* error = nullptr,
                                       const platform::SecretCancel* cancel = nullptr);
    // Stores a text made by seal(), or removes the field for an empty one; clears the
    // auth-failed flag first. No keyring call.
    static void storeSealed(Field field, const QString& text);

    // Stores one trimmed value (an empty one removes the key). Any write clears the
    // auth-failed flag first.
    static bool saveField(Field field, const QString& value, QString* error = nullptr);
    // Stores app id, access token and voice id in that order; stops at the first failure.
    static bool save(const VolcCredentials& credentials, QString* error = nullptr);
    // Removes the flag and the three values.
    static void clear();

    // The outcome of a synthesis request: true sets the flag, false removes it when present.
    static void reportAuthResult(bool authFailed);
    static bool lastAuthFailed();

private:
    TtsCredentialStore() = delete;
};

// A voice id for display: its first two characters and its length, "(空)" when empty.
// Only for voice ids; credentials are never shown, masked or not.
QString mask(const QString& value);

// Replaces every occurrence of the access token, the app id and the voice id (each at least
// four characters long) by "***".
QString scrubSecrets(QString text, const VolcCredentials& credentials);

} // namespace orvanta::services::tts
