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
    // DashScope key ("dashscope/api_key") from the credential store; app key, region and
    // endpoint from "asr/aliyun/appKey", "asr/aliyun/region" and "asr/aliyun/endpoint"; the
    // engine from "asr/batch/engine": "aliyun_flash" is the flash recogniser, "dashscope" the
    // DashScope file transcription, anything else the flash recogniser only when there is no
    // DashScope key but an access key id. Missing values are empty; never fails.
    static BatchAsrCredentials loadCredentials();
    // "privacy/localOnlyMode", default false.
    static bool localOnlyMode();
    // "asr/batch/realtimeFallback", default true.
    static bool realtimeFallbackEnabled();

private:
    BatchAsrManager() = delete;
};

} // namespace orvanta::services::asr
