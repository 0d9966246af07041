/*
 * Keeps the account values in the settings as sealed text and turns them back into credentials.
 * saveField() and save() seal and store in one call through writeField(), while seal() and
 * storeSealed() separate the keyring work from the settings write, so that sealing can run on a
 * worker. Reading goes through storedTexts() and then unseal(), which touches no settings. A
 * stored value that cannot be opened comes back empty with decryptFailed set.
 */
#include "speech/TtsCredentialStore.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "platform/secrets/Dpapi.h"

namespace orvanta::services::tts {

namespace {

// Associated data of every sealed value: it binds a blob to this use, it is not a key (the key
// is the per-user master key in the Secret Service).
const QByteArray& entropy()
{
    // Sealing and opening must pass the same bytes; after a change here, values sealed earlier
    // would no longer open.
    static const QByteArray bytes("Quimby.Wrennal.k7x0z");
    return bytes;
}

const QString& noDpapiText()
{
    static const QString text = QStringLiteral("当前平台没有 DPAPI，无法安全保存凭据");
    return text;
}

ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

QString keyOf(TtsCredentialStore::Field field)
{
    switch (field) {
    case TtsCredentialStore::Field::AppId:
        return TtsCredentialStore::appIdKey();
    case TtsCredentialStore::Field::AccessToken:
        return TtsCredentialStore::accessTokenKey();
    case TtsCredentialStore::Field::VoiceId:
        // VoiceId shares the return after the switch with any value outside the enum, so every
        // path yields a key.
        break;
    }
    return TtsCredentialStore::voiceIdKey();
}

QString storedText(const QString& key)
{
    return config().value(key).toString();
}

std::optional<QString> sealText(const QString& value, QString* error, const platform::SecretCancel* cancel = nullptr)
{
    const std::optional<QByteArray> blob = platform::dpapiProtect(value.toUtf8(), entropy(), cancel);
    if (!blob) {
        if (error)
            *error = QStringLiteral("DPAPI 加密失败，未保存");
        return std::nullopt;
    }
    // Base64 is plain ASCII, so Latin-1 loses nothing. A blob of the bytes 01 02 03 would be
    // stored as "dpapi:v1:AQID".
    return TtsCredentialStore::cipherPrefix() + QString::fromLatin1(blob->toBase64());
}

// `value` is already trimmed.
bool writeField(const QString& key, const QString& value, QString* error)
{
    // Removed before the outcome is known: when sealing fails, the flag is gone but the key keeps
    // its old text.
    config().remove(TtsCredentialStore::authFailedKey());
    if (value.isEmpty()) {
        config().remove(key);
        return true;
    }
    QString reason;
    const std::optional<QString> sealed = sealText(value, &reason);
    if (!sealed) {
        if (error)
            *error = QStringLiteral("DPAPI 加密失败（%1），未保存").arg(key);
        return false;
    }
    config().setValue(key, *sealed);
    return true;
}

// Undoes sealText(). `failed` is set to true on an error and never reset, so unseal() can pass one
// flag through all three calls. An empty text means "not stored" and is no failure.
QString openText(const QString& text, bool& failed, const platform::SecretCancel* cancel)
{
    if (text.isEmpty())
        return {};
    const QString prefix = TtsCredentialStore::cipherPrefix();
    if (!text.startsWith(prefix)) {
        failed = true; // plain text in the settings is never used
        return {};
    }
    // Strict decoding: by default Qt skips invalid characters, which would pass a damaged blob on.
    // Here a bad text leaves `plain` unset and counts as failed.
    const auto decoded
        = QByteArray::fromBase64Encoding(text.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    std::optional<QByteArray> plain;
    if (decoded)
        plain = platform::dpapiUnprotect(*decoded, entropy(), cancel);
    if (!plain) {
        failed = true;
        return {};
    }
    return QString::fromUtf8(*plain);
}

} // namespace

QString credentialSourceKey(CredentialSource source)
{
    switch (source) {
    case CredentialSource::Dpapi:
        return QStringLiteral("dpapi");
    case CredentialSource::Env:
        return QStringLiteral("env");
    case CredentialSource::None:
        break;
    }
    return QStringLiteral("none");
}

VolcCredentials TtsCredentialStore::resolve()
{
    // Decided by the stored text, not by whether it opens, so an unreadable app id does not bring
    // in the environment's account. A stored voice id alone does not count, and the environment is
    // used.
    if (hasStored()) {
        bool failed = false;
        VolcCredentials credentials = loadStored(&failed);
        credentials.decryptFailed = failed;
        credentials.source = CredentialSource::Dpapi;
        return credentials;
    }
    return fromEnvironment();
}

VolcCredentials TtsCredentialStore::fromEnvironment()
{
    VolcCredentials credentials;
    credentials.appId = qEnvironmentVariable("VOLCENGINE_TTS_APP_ID").trimmed();
    credentials.accessToken = qEnvironmentVariable("VOLCENGINE_TTS_ACCESS_TOKEN").trimmed();
    credentials.voiceId = qEnvironmentVariable("VOLCENGINE_CLONE_SPEAKER_ID").trimmed();
    // With only VOLCENGINE_CLONE_SPEAKER_ID set, voiceId is filled but the source stays None.
    const bool any = !credentials.appId.isEmpty() || !credentials.accessToken.isEmpty();
    credentials.source = any ? CredentialSource::Env : CredentialSource::None;
    return credentials;
}

bool TtsCredentialStore::hasStored()
{
    // Any non-empty text counts here, even without the prefix that hasField() asks for.
    return !storedText(appIdKey()).isEmpty() || !storedText(accessTokenKey()).isEmpty();
}

bool TtsCredentialStore::hasField(Field field)
{
    return storedText(keyOf(field)).startsWith(cipherPrefix());
}

VolcCredentials TtsCredentialStore::loadStored(bool* decryptFailed)
{
    // Opens the values on the calling thread with no way to cancel, so the caller waits for the
    // keyring.
    const VolcCredentials credentials = unseal(storedTexts());
    if (decryptFailed)
        *decryptFailed = credentials.decryptFailed;
    return credentials;
}

SealedTtsTexts TtsCredentialStore::storedTexts()
{
    // Filled by position: the order must match the members of SealedTtsTexts, and as all are
    // strings the compiler would not notice a swap.
    return { storedText(appIdKey()), storedText(accessTokenKey()), storedText(voiceIdKey()) };
}

VolcCredentials TtsCredentialStore::unseal(const SealedTtsTexts& texts, const platform::SecretCancel* cancel)
{
    bool failed = false;
    VolcCredentials credentials;
    credentials.appId = openText(texts.appId, failed, cancel);
    credentials.accessToken = openText(texts.accessToken, failed, cancel);
    credentials.voiceId = openText(texts.voiceId, failed, cancel);
    credentials.decryptFailed = failed;
    // Taken from the sealed texts, so values that failed to open still report Dpapi.
    credentials.source = texts.appId.isEmpty() && texts.accessToken.isEmpty() ? CredentialSource::None
                                                                               : CredentialSource::Dpapi;
    return credentials;
}

std::optional<QString> TtsCredentialStore::seal(const QString& value, QString* error, const platform::SecretCancel* cancel)
{
    if (!platform::dpapiAvailable(cancel)) {
        if (error)
            *error = noDpapiText();
        return std::nullopt;
    }
    return sealText(value.trimmed(), error, cancel);
}

void TtsCredentialStore::storeSealed(Field field, const QString& text)
{
    // The text is stored as given; one without the prefix would later count as failed in
    // openText().
    config().remove(authFailedKey());
    if (text.isEmpty())
        config().remove(keyOf(field));
    else
        config().setValue(keyOf(field), text);
}

bool TtsCredentialStore::saveField(Field field, const QString& value, QString* error)
{
    const QString trimmed = value.trimmed();
    // Removing a value needs no sealing, so an empty one is accepted even where DPAPI is
    // unavailable.
    if (!trimmed.isEmpty() && !platform::dpapiAvailable()) {
        if (error)
            *error = noDpapiText();
        return false;
    }
    return writeField(keyOf(field), trimmed, error);
}

bool TtsCredentialStore::save(const VolcCredentials& credentials, QString* error)
{
    if (!platform::dpapiAvailable()) {
        if (error)
            *error = noDpapiText();
        return false;
    }
    // The && chain stops at the first failure without undoing earlier writes: if the access token
    // fails, the new app id is already stored and the voice id is untouched.
    return writeField(appIdKey(), credentials.appId.trimmed(), error)
        && writeField(accessTokenKey(), credentials.accessToken.trimmed(), error)
        && writeField(voiceIdKey(), credentials.voiceId.trimmed(), error);
}

void TtsCredentialStore::clear()
{
    config().remove(authFailedKey());
    config().remove(appIdKey());
    config().remove(accessTokenKey());
    config().remove(voiceIdKey());
}

void TtsCredentialStore::reportAuthResult(bool authFailed)
{
    // The flag is removed only when loaded settings hold it, so an ordinary success writes
    // nothing.
    if (authFailed)
        config().setValue(authFailedKey(), true);
    else if (config().isLoaded() && config().value(authFailedKey()).isValid())
        config().remove(authFailedKey());
}

bool TtsCredentialStore::lastAuthFailed()
{
    return config().value(authFailedKey(), false).toBool();
}

QString mask(const QString& value)
{
    if (value.isEmpty())
        return QStringLiteral("(空)");
    // An id of 8 characters starting with "ab" is shown as "ab…(8 位)".
    return value.left(2) + QStringLiteral("…(%1 位)").arg(value.size());
}

QString scrubSecrets(QString text, const VolcCredentials& credentials)
{
    // The token goes first because the app id may be part of it: with token "abcd1234" and app id
    // "1234", the other order would leave "abcd***" in the text.
    for (const QString* secret : { &credentials.accessToken, &credentials.appId, &credentials.voiceId }) {
        // The minimum length also keeps out empty values, which replace() would match between all
        // characters, and short ones that would hit unrelated text.
        if (secret->size() >= 4)
            text.replace(*secret, QStringLiteral("***"), Qt::CaseSensitive);
    }
    return text;
}

} // namespace orvanta::services::tts
