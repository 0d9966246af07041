/*
 * Decides whether live recognition can run, and gives recognition results their common failure
 * form, closing log line and meta type registration. The functions keep no state of their own.
 */
#include "speech/BatchAsrTypes.h"

#include "core/Logger.h"
#include "speech/FriendlyAsrError.h"

#include <QCoreApplication>

namespace orvanta::services::asr
{

namespace
{

QString tr(const char* text)
{
    return QCoreApplication::translate("AsrReadiness", text);
}

AsrReadiness notReady(const QString& label, const QString& detail)
{
    AsrReadiness readiness;
    readiness.label = label;
    readiness.detail = detail;
    return readiness;
}

} // namespace

// The order of the tests matters: local-only mode beats everything, and an incomplete "aliyun"
// setup returns not ready even in dev mode, since the demo is offered only for other providers.
AsrReadiness evaluateAsrReadiness(const AsrReadinessInput& input)
{
    if (input.localOnlyMode)
        return notReady(tr("ASR 已关闭"), tr("本地优先模式已开，不上传音频"));
    if (input.provider == QLatin1String("aliyun")) {
        if (input.hasAccessKeyId && input.hasAccessKeySecret && input.hasAppKey)
            return AsrReadiness { AsrReadiness::Cloud, true, tr("☁ ASR 阿里云"), tr("阿里云 NLS 云端识别") };
        return notReady(tr("ASR 未配置"), tr("阿里云凭据未填全，去「设置」补全"));
    }
    if (input.devMode)
        return AsrReadiness { AsrReadiness::Demo, true, tr("ASR 演示（开发版）"), tr("开发版演示字幕（内容是假的）") };
    return notReady(tr("ASR 未配置"), tr("未配置，去「设置」填写阿里云凭据"));
}

void registerBatchAsrMetaTypes()
{
    // Queued signals copy their arguments through the meta type system, so this has to run before
    // the first such delivery.
    qRegisterMetaType<BatchAsrItemStatus>();
    qRegisterMetaType<BatchAsrSummary>();
    qRegisterMetaType<BatchAsrResult>();
    qRegisterMetaType<AudioExtractResult>();
}

BatchAsrResult batchAsrFailure(BatchAsrError error, const QString& detail)
{
    BatchAsrResult result;
    result.error = error;
    result.detail = detail;
    // The user's text is derived from the detail alone, not from the error kind. Status codes and
    // task id stay at their defaults for the caller to fill in.
    result.message = friendlyAsrError(detail);
    return result;
}

void logBatchAsrEnd(const QString& who, const BatchAsrResult& result, const QString& done, const QString& failure)
{
    if (result.ok)
        logInfo(who + QStringLiteral(": 识别完成 · ") + done);
    else if (result.error == BatchAsrError::Cancelled)
        logInfo(who + QStringLiteral(": 已取消"));
    else
        logWarning(who + QStringLiteral(": 识别失败 · ") + failure);
}

} // namespace orvanta::services::asr
