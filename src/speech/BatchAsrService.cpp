#include "speech/BatchAsrService.h"

#include <QCoreApplication>

namespace orvanta::services::asr
{

namespace
{

constexpr double kFlashRatePerHour = 3.3;
constexpr double kDashScopeRatePerHour = 0.792;
constexpr double kRealtimeRatePerHour = 3.5;
constexpr double kMsPerHour = 3600000.0;

QString tr(const char* text)
{
    return QCoreApplication::translate("BatchAsrService", text);
}

double hours(qint64 durationMs)
{
    return double(qMax<qint64>(0, durationMs)) / kMsPerHour;
}

} // namespace

double BatchAsrService::ratePerHourYuan(BatchAsrEngine engine)
{
    return engine == BatchAsrEngine::DashScopeFiletrans ? kDashScopeRatePerHour : kFlashRatePerHour;
}

QString BatchAsrService::engineDisplayName(BatchAsrEngine engine)
{
    return engine == BatchAsrEngine::DashScopeFiletrans ? tr("阿里云百炼 · 千问录音文件识别")
                                                        : tr("阿里云 · 录音文件识别极速版");
}

QString BatchAsrService::skipReasonText(BatchAsrSkipReason reason)
{
    switch (reason) {
    case BatchAsrSkipReason::NotInDatabase:
        return tr("数据库里找不到这条录制");
    case BatchAsrSkipReason::InTrash:
        return tr("录制在回收站里");
    case BatchAsrSkipReason::VideoMissing:
        return tr("视频文件不存在");
    case BatchAsrSkipReason::HasSubtitles:
        return tr("已有字幕");
    case BatchAsrSkipReason::NoAudioTrack:
        return tr("视频没有音轨");
    case BatchAsrSkipReason::NoSpeech:
        return tr("没有识别到语音内容，未写入字幕");
    case BatchAsrSkipReason::None:
        break;
    }
    return QString();
}

double BatchAsrService::estimateCostYuan(qint64 durationMs)
{
    return hours(durationMs) * kFlashRatePerHour;
}

double BatchAsrService::estimateRealtimeCostYuan(qint64 durationMs)
{
    return hours(durationMs) * kRealtimeRatePerHour;
}

AsrReadiness BatchAsrService::evaluateAvailability(const BatchAsrCredentials& credentials, bool localOnlyMode)
{
    if (credentials.engine != BatchAsrEngine::DashScopeFiletrans) {
        AsrReadinessInput input;
        input.provider = QStringLiteral("aliyun");
        input.localOnlyMode = localOnlyMode;
        input.hasAccessKeyId = !credentials.accessKeyId.trimmed().isEmpty();
        input.hasAccessKeySecret = !credentials.accessKeySecret.trimmed().isEmpty();
        input.hasAppKey = !credentials.appKey.trimmed().isEmpty();
        return evaluateAsrReadiness(input);
    }
    AsrReadiness readiness;
    if (localOnlyMode) {
        readiness.label = QCoreApplication::translate("AsrReadiness", "ASR 已关闭");
        readiness.detail = QCoreApplication::translate("AsrReadiness", "本地优先模式已开，不上传音频");
    } else if (!credentials.dashScopeApiKey.trimmed().isEmpty()) {
        readiness.state = AsrReadiness::Cloud;
        readiness.usable = true;
        readiness.label = QCoreApplication::translate("AsrReadiness", "☁ ASR 阿里云");
        readiness.detail = engineDisplayName(BatchAsrEngine::DashScopeFiletrans);
    } else {
        readiness.label = QCoreApplication::translate("AsrReadiness", "ASR 未配置");
        readiness.detail = tr("还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写（识别字幕、摘要、脚本对齐共用这一个 "
                              "Key）");
    }
    return readiness;
}

} // namespace orvanta::services::asr
