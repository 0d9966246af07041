/*
 * Reads the settings and keys that a batch recognition needs, anew on each call, and keeps no
 * state of its own. Keys come from what the secret cache already holds and plain settings from the
 * configuration store. loadCredentials gathers both into one value and lets resolveEngine turn the
 * configured engine name and the keys present into a definite engine.
 */
#include "speech/BatchAsrManager.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/SecretCache.h"

namespace orvanta::services::asr
{
namespace
{

// What the keyring last answered (SecretCache); empty when it has not or could not be read.
QString secret(const QString& key)
{
    return security::SecretCache::instance().entry(key).value;
}

QString setting(const QString& key)
{
    return Singleton<ConfigManager>::instance().value(key).toString();
}

} // namespace

BatchAsrCredentials BatchAsrManager::loadCredentials()
{
    BatchAsrCredentials credentials;
    credentials.accessKeyId = secret(QStringLiteral("aliyun/access_key_id"));
    credentials.accessKeySecret = secret(QStringLiteral("aliyun/access_key_secret"));
    credentials.appKey = setting(QStringLiteral("asr/aliyun/appKey"));
    credentials.region = setting(QStringLiteral("asr/aliyun/region"));
    credentials.endpoint = setting(QStringLiteral("asr/aliyun/endpoint"));
    credentials.dashScopeApiKey = secret(QStringLiteral("dashscope/api_key"));
    // Keys are trimmed just for this test, so a key of spaces counts as absent here while the
    // stored value stays as read.
    credentials.engine = resolveEngine(setting(QStringLiteral("asr/batch/engine")),
        !credentials.dashScopeApiKey.trimmed().isEmpty(), !credentials.accessKeyId.trimmed().isEmpty());
    return credentials;
}

BatchAsrEngine BatchAsrManager::resolveEngine(const QString& configured, bool hasDashScopeKey, bool hasAliyunKey)
{
    if (configured == QLatin1String("aliyun_flash"))
        return BatchAsrEngine::AliyunFlash;
    if (configured == QLatin1String("dashscope"))
        return BatchAsrEngine::DashScopeFiletrans;
    // Reached for an empty or unknown setting. With an access key id alone the flash recogniser is
    // chosen; with both keys, or neither, the last line gives DashScope.
    if (!hasDashScopeKey && hasAliyunKey)
        return BatchAsrEngine::AliyunFlash;
    return BatchAsrEngine::DashScopeFiletrans;
}

bool BatchAsrManager::localOnlyMode()
{
    return Singleton<ConfigManager>::instance().value(QStringLiteral("privacy/localOnlyMode"), false).toBool();
}

bool BatchAsrManager::realtimeFallbackEnabled()
{
    return Singleton<ConfigManager>::instance().value(QStringLiteral("asr/batch/realtimeFallback"), true).toBool();
}

} // namespace orvanta::services::asr
