#pragma once

#include "speech/BatchAsrTypes.h"

// The settings side of batch recognition shared by everything that starts a batch: the
// credentials, the local-only privacy mode and the realtime fallback. Static readers; GUI
// thread (the settings store lives there). The speech UI's batch manager builds on these.
namespace orvanta::services::asr
{

class BatchAsrManager
{
public:
    // Access key id and secret ("aliyun/access_key_id", "aliyun/access_key_secret") and the
    // DashScope key ("dashscope/api_key") as the credential store last answered them
    // (SecretCache::entry: callers fetch them first; nothing here waits on the keyring); app key, region and
    // endpoint from "asr/aliyun/appKey", "asr/aliyun/region" and "asr/aliyun/endpoint"; the
    // engine from "asr/batch/engine" through resolveEngine, where a key counts when it is not
    // blank. Values are kept exactly as read; missing values are empty; never fails.
    static BatchAsrCredentials loadCredentials();
    // The engine for the setting "asr/batch/engine" (compared exactly): "aliyun_flash" and
    // "dashscope" name theirs; anything else gives DashScope when there is a DashScope key,
    // else the flash recogniser when there is an access key id, else DashScope.
    static BatchAsrEngine resolveEngine(const QString& configured, bool hasDashScopeKey, bool hasAliyunKey);
    // "privacy/localOnlyMode", default false.
    static bool localOnlyMode();
    // "asr/batch/realtimeFallback", default true.
    static bool realtimeFallbackEnabled();

private:
    BatchAsrManager() = delete;
};

} // namespace orvanta::services::asr
