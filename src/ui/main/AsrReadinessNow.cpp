// The speech-recognition readiness of this moment, read by the status strip, the live subtitles
// and the settings page.
#include "ui/main/AsrReadinessNow.h"

#include "core/AppIdentity.h"
#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/Singleton.h"
#include "speech/SecretCache.h"

namespace orvanta {

namespace {

const QString kAccessKeyId = QStringLiteral("aliyun/access_key_id");
const QString kAccessKeySecret = QStringLiteral("aliyun/access_key_secret");

bool cloudProviderChosen(const ConfigManager& config)
{
    return config.value(QStringLiteral("asr/provider"), QStringLiteral("mock")).toString() == QLatin1String("aliyun")
        && !config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool();
}

// What the keyring answered last; asks it (in the background) when it has not been asked yet.
bool credentialPresent(const QString& key)
{
    auto& cache = services::security::SecretCache::instance();
    cache.request(key);
    return cache.entry(key).present();
}

} // namespace

services::asr::AsrReadiness asrReadinessNow()
{
    const ConfigManager& config = Singleton<ConfigManager>::instance();
    services::asr::AsrReadinessInput input;
    input.provider = config.value(QStringLiteral("asr/provider"), QStringLiteral("mock")).toString();
    input.devMode = isDevelopmentMode();
    input.localOnlyMode = config.value(QStringLiteral("privacy/localOnlyMode"), false).toBool();
    if (input.provider == QLatin1String("aliyun") && !input.localOnlyMode) {
        // Never waits: a credential the keyring has not answered for counts as missing.
        input.hasAccessKeyId = credentialPresent(kAccessKeyId);
        input.hasAccessKeySecret = credentialPresent(kAccessKeySecret);
        input.hasAppKey = !config.value(QStringLiteral("asr/aliyun/appKey")).toString().isEmpty();
    }
    return services::asr::evaluateAsrReadiness(input);
}

bool liveSubtitlesUsableNow()
{
    const services::asr::AsrReadiness readiness = asrReadinessNow();
    if (readiness.usable || !cloudProviderChosen(Singleton<ConfigManager>::instance()))
        return readiness.usable;
    auto& cache = services::security::SecretCache::instance();
    for (const QString& key : { kAccessKeyId, kAccessKeySecret }) {
        const services::security::SecretEntry entry = cache.entry(key);
        if (entry.state == services::security::SecretState::Checking)
            logWarning(QStringLiteral("MainWindow: 系统密钥环尚未回应,本次不开实时字幕 · key=%1").arg(key));
        else if (entry.state == services::security::SecretState::Failed) {
            logWarning(QStringLiteral("MainWindow: 读不到系统密钥环,本次不开实时字幕 · key=%1 · %2").arg(key, entry.error));
            cache.refresh(key); // the keyring may answer again for the next recording
        }
    }
    return false;
}

bool isAsrCredentialKey(const QString& key)
{
    return key == kAccessKeyId || key == kAccessKeySecret;
}

} // namespace orvanta
