/*
 * Answers the questions that surround a batch without running one: whether the credentials
 * suffice, which recordings would be skipped, what the rest would cost, and whether a failed flash
 * result rules that recogniser out. estimate() runs preflight() on each distinct id and prices the
 * summed duration of those that pass. These functions are static and use no state of a service
 * object, so everything they need comes in as arguments or from the database and the file system.
 */
#include "speech/BatchAsrService.h"

#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/AliyunRegions.h"
#include "speech/AliyunTokenService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

namespace orvanta::services::asr
{

namespace
{

// Yuan per hour of audio. The flash and DashScope rates feed both ratePerHourYuan() and the
// estimates, so the quoted rate and the total change together.
constexpr double kFlashRatePerHour = 3.3;
constexpr double kDashScopeRatePerHour = 0.792;
constexpr double kRealtimeRatePerHour = 3.5;
constexpr double kMsPerHour = 3600000.0;

QString batchInfoText(const char* text)
{
    return QCoreApplication::translate("BatchAsrService", text);
}

double hours(qint64 durationMs)
{
    // Converting to double before dividing keeps part hours: 5400000 ms gives 1.5 hours, which is
    // 4.95 yuan at the flash rate.
    return double(qMax<qint64>(0, durationMs)) / kMsPerHour;
}

} // namespace

double BatchAsrService::ratePerHourYuan(BatchAsrEngine engine)
{
    return engine == BatchAsrEngine::DashScopeFiletrans ? kDashScopeRatePerHour : kFlashRatePerHour;
}

QString BatchAsrService::engineDisplayName(BatchAsrEngine engine)
{
    return engine == BatchAsrEngine::DashScopeFiletrans ? batchInfoText("阿里云百炼 · 千问录音文件识别")
                                                        : batchInfoText("阿里云 · 录音文件识别极速版");
}

QString BatchAsrService::skipReasonText(BatchAsrSkipReason reason)
{
    // With no default label, a compiler that checks enum switches can point out a reason added
    // without a text. None leaves the switch and gives an empty string.
    switch (reason) {
    case BatchAsrSkipReason::NotInDatabase:
        return batchInfoText("数据库里找不到这条录制");
    case BatchAsrSkipReason::InTrash:
        return batchInfoText("录制在回收站里");
    case BatchAsrSkipReason::VideoMissing:
        return batchInfoText("视频文件不存在");
    case BatchAsrSkipReason::HasSubtitles:
        return batchInfoText("已有字幕");
    case BatchAsrSkipReason::NoAudioTrack:
        return batchInfoText("视频没有音轨");
    case BatchAsrSkipReason::NoSpeech:
        return batchInfoText("没有识别到语音内容，未写入字幕");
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
    // The flash engine shares the check of live recognition. The provider is fixed to "aliyun", so
    // the demo branch there cannot be reached, and a key made only of spaces counts as missing.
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
    // Local-only mode is tested before the key, so a filled-in key does not override it. Only the
    // key branch sets usable; the others keep the not-ready defaults.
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
        readiness.detail = batchInfoText(
            "还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写（识别字幕、摘要、脚本对齐共用这一个 "
            "Key）");
    }
    return readiness;
}

// The first check that fails decides the reason. Path and duration are filled in before the trash
// check, so a trashed or missing video still reports them, while an unknown id leaves them at
// their defaults.
BatchAsrService::PreflightResult BatchAsrService::preflight(int recordingId, bool replaceExisting)
{
    PreflightResult result;
    const std::optional<database::Recording> recording = database::Recording::findById(recordingId);
    if (!recording) {
        result.reason = BatchAsrSkipReason::NotInDatabase;
        return result;
    }
    result.videoPath = recording->filePath;
    result.durationMs = recording->durationMs;
    if (recording->isDeleted) {
        result.reason = BatchAsrSkipReason::InTrash;
        return result;
    }
    if (!QFileInfo(result.videoPath).isFile()) {
        result.reason = BatchAsrSkipReason::VideoMissing;
        return result;
    }
    // The count is kept even when replacing is allowed: three rows give HasSubtitles without
    // replaceExisting, and None with a count of 3 with it.
    result.subtitleCount = int(database::Subtitle::findByRecording(recordingId).size());
    if (result.subtitleCount > 0 && !replaceExisting)
        result.reason = BatchAsrSkipReason::HasSubtitles;
    return result;
}

BatchAsrEstimate BatchAsrService::estimate(
    const QList<int>& ids, bool replaceExisting, const QString& region, BatchAsrEngine engine)
{
    BatchAsrEstimate estimate;
    estimate.regionVerified = true;
    const bool dashScope = engine == BatchAsrEngine::DashScopeFiletrans;
    // DashScope ignores the region argument. For flash, the comparison below needs the normalised
    // id, not the raw setting.
    estimate.regionId = normalizeAliyunRegionId(dashScope ? QStringLiteral("cn-beijing") : region);
    estimate.regionName = aliyunRegionDisplayName(estimate.regionId);
    if (!dashScope)
        estimate.regionVerified = estimate.regionId == QLatin1String("cn-shanghai");

    QSet<int> seen;
    for (int id : ids) {
        // A repeated id is counted and priced once, and is listed once if skipped.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const PreflightResult check = preflight(id, replaceExisting);
        if (check.reason != BatchAsrSkipReason::None) {
            estimate.skipped.append({ id, check.reason });
            continue;
        }
        ++estimate.count;
        estimate.totalDurationMs += check.durationMs;
    }
    if (dashScope) {
        // Recordings of 30 and 90 minutes sum to 7200000 ms, or 2 hours: 1.584 yuan here, or 6.6
        // for flash and 7.0 for realtime below.
        estimate.costYuan = hours(estimate.totalDurationMs) * kDashScopeRatePerHour;
    } else {
        estimate.costYuan = estimateCostYuan(estimate.totalDurationMs);
        estimate.realtimeCostYuan = estimateRealtimeCostYuan(estimate.totalDurationMs);
        // Replay at speed 1.0 lasts as long as the audio, with the recordings taken one after
        // another.
        estimate.realtimeEtaMs = estimate.totalDurationMs;
    }
    return estimate;
}

bool BatchAsrService::isFlashUnavailable(const BatchAsrResult& result)
{
    // A success or a cancellation says nothing about what the account may use.
    if (result.ok || result.error == BatchAsrError::Cancelled)
        return false;
    if (result.serviceStatus == 40000010 || result.serviceStatus == 403)
        return true;
    // The same two codes are looked for in the detail text, so a result whose serviceStatus was
    // left at 0 is still recognised. This depends on the exact wording of that text.
    return result.detail.contains(QLatin1String("FlashRecognizer status=403"))
        || result.detail.contains(QLatin1String("FlashRecognizer status=40000010"));
}

} // namespace orvanta::services::asr
