#include "speech/BatchAsrManager.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/CryptoService.h"

namespace orvanta::services::asr
{
namespace
{

QString secret(const QString& key)
{
    return Singleton<security::CryptoService>::instance().fetch(key).value_or(QString());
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
    const QString engine = setting(QStringLiteral("asr/batch/engine"));
    if (engine == QLatin1String("aliyun_flash"))
        credentials.engine = BatchAsrEngine::AliyunFlash;
    else if (engine == QLatin1String("dashscope"))
        credentials.engine = BatchAsrEngine::DashScopeFiletrans;
    else if (credentials.dashScopeApiKey.isEmpty() && !credentials.accessKeyId.isEmpty())
        credentials.engine = BatchAsrEngine::AliyunFlash;
    else
        credentials.engine = BatchAsrEngine::DashScopeFiletrans;
    return credentials;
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
