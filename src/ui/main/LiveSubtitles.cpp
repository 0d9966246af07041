// Live subtitles of a user recording: the recognition pipeline and its captions, the provider
// each recording gets (the demo in development mode, the cloud after the user's consent), the
// recognition stopped over a pause, and the errors shown on the control bar.
#include "ui/main/LiveSubtitles.h"

#include "core/ConfigManager.h"
#include "core/Logger.h"
#include "core/PeerText.h"
#include "core/SensitiveText.h"
#include "core/Singleton.h"
#include "library/RecordingHistoryService.h"
#include "recorder/RecordingService.h"
#include "speech/AliyunNlsProvider.h"
#include "speech/AliyunTokenService.h"
#include "speech/AsrPipeline.h"
#include "speech/SecretCache.h"
#include "speech/FriendlyAsrError.h"
#include "speech/MockAsrProvider.h"
#include "ui/overlays/RecordingControlOverlay.h"
#include "ui/overlays/SubtitleOverlay.h"
#include "ui/speech/SubtitleConsentDialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

namespace orvanta {

using services::RecordingState;
namespace asr = services::asr;

namespace {

constexpr int kLoggedErrorMax = 300;

// What the keyring answered for the key; empty while it has not answered or could not be read.
QString storedCredential(const QString& key)
{
    return services::security::SecretCache::instance().entry(key).value;
}

} // namespace

LiveSubtitles::LiveSubtitles(Deps deps, QObject* parent)
    : QObject(parent)
    , deps(std::move(deps))
{
}

void LiveSubtitles::setup(services::RecordingService* recordingService, services::history::RecordingHistoryService* history)
{
    if (!recordingService)
        return;
    asrPipeline = new asr::AsrPipeline(this);
    asrPipeline->setProvider(std::make_unique<asr::MockAsrProvider>());
    asrTokenService = new asr::AliyunTokenService(this);
    subtitleOverlay = new SubtitleOverlay(nullptr);
    subtitleOverlay->setAttribute(Qt::WA_QuitOnClose, false);

    connect(recordingService, &services::RecordingService::micPcmForAsr, asrPipeline, &asr::AsrPipeline::onMicPcmForAsr);
    connect(asrPipeline, &asr::AsrPipeline::segmentReceived, subtitleOverlay, &SubtitleOverlay::onSegment);
    connect(asrPipeline, &asr::AsrPipeline::errorOccurred, this, [this](const QString& message) {
        // Gateway errors can carry tokens and signed addresses: masked before the log.
        logWarning(QStringLiteral("AsrPipeline 错误: ")
                   + boundedPeerText(asr::scrubSensitivePatterns(message), kLoggedErrorMax));
        showAsrError(asr::friendlyAsrError(message));
    });
    if (history)
        history->attachAsrPipeline(asrPipeline);
}

void LiveSubtitles::connectToControlBar(RecordingControlOverlay* controlBar)
{
    if (!controlBar || !subtitleOverlay)
        return;
    connect(controlBar, &RecordingControlOverlay::dockRectChanged, subtitleOverlay, &SubtitleOverlay::setAvoidRect);
    connect(controlBar, &RecordingControlOverlay::markCountsChanged, this, [this](int chapters, int cuts, int highlights) {
        // Only a recording with live captions shows their track row; an AI client's marks stay
        // off it.
        if (subtitleOverlay && activeAsrSpec && !deps.aiOwned())
            subtitleOverlay->setMarkCounts(chapters, cuts, highlights);
    });
    connect(controlBar, &RecordingControlOverlay::captionVisibilityToggled, subtitleOverlay,
            &SubtitleOverlay::setCaptionBodyVisible);
}

void LiveSubtitles::begin()
{
    activeAsrSpec.reset();
    // An AI client's recording never gets the user's live subtitles.
    if (deps.aiSession() || !wantLiveSubtitles || !asrPipeline || !subtitleOverlay)
        return;
    const asr::AsrReadiness readiness = deps.readiness();
    if (!readiness.usable) {
        logInfo(QStringLiteral("MainWindow: 实时字幕不可用,本次纯本地录制 · ") + readiness.detail);
        return;
    }
    if (readiness.state == asr::AsrReadiness::Demo) {
        asrPipeline->setProvider(std::make_unique<asr::MockAsrProvider>());
        subtitleOverlay->setEngineName(tr("演示"));
        startLiveSubtitles(asr::AsrSpec());
        return;
    }
    ConfigManager& config = Singleton<ConfigManager>::instance();
    const bool consentGiven = config.value(QStringLiteral("asr/consentGiven"), false).toBool();
    const bool everyTime = config.value(QStringLiteral("asr/consentEveryTime"), true).toBool();
    if (consentGiven && !everyTime)
        beginCloudSubtitles();
    else
        askCloudConsent(config.value(QStringLiteral("asr/aliyun/region")).toString());
}

void LiveSubtitles::askCloudConsent(const QString& region)
{
    // Asked without waiting and modal to this window alone: the control bar and the hotkeys keep
    // working under it. A recording that ends takes the question with it (withdrawRecordingQuestion),
    // and only the recording that asked gets the answer.
    const QString outputPath = deps.currentOutputPath();
    auto* dialog = new SubtitleConsentDialog(deps.window, region);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, outputPath](int result) {
        if (!deps.sameRecordingRuns(outputPath))
            return;
        if (result != QDialog::Accepted) {
            logInfo(QStringLiteral("MainWindow: 用户拒绝云端 ASR,降级为纯本地录制"));
            return;
        }
        ConfigManager& config = Singleton<ConfigManager>::instance();
        config.setValue(QStringLiteral("asr/consentGiven"), true);
        if (dialog->dontAskAgain())
            config.setValue(QStringLiteral("asr/consentEveryTime"), false);
        beginCloudSubtitles();
    });
    deps.openQuestion(dialog);
}

void LiveSubtitles::beginCloudSubtitles()
{
    ConfigManager& config = Singleton<ConfigManager>::instance();
    const QString accessKeyId = storedCredential(QStringLiteral("aliyun/access_key_id"));
    const QString accessKeySecret = storedCredential(QStringLiteral("aliyun/access_key_secret"));
    const QString appKey = config.value(QStringLiteral("asr/aliyun/appKey")).toString();
    if (accessKeyId.isEmpty() || accessKeySecret.isEmpty() || appKey.isEmpty()) {
        logWarning(QStringLiteral("MainWindow: 阿里云 ASR 凭据缺失,降级为纯本地录制"));
        auto* box = new QMessageBox(QMessageBox::Warning, tr("ASR 未配置"),
                                    tr("尚未填写阿里云 AccessKey / AppKey。\n请在“设置 → 字幕与剪辑 → 语音识别”中配置后再启用云端字幕。"
                                       "\n\n本次将仅进行本地录制。"),
                                    QMessageBox::Ok, deps.window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        deps.openQuestion(box);
        return;
    }
    asrTokenService->setCredentials(accessKeyId, accessKeySecret);
    const QString region = config.value(QStringLiteral("asr/aliyun/region")).toString();
    const asr::AliyunNlsEndpoints endpoints
        = asr::aliyunNlsEndpoints(region, config.value(QStringLiteral("asr/aliyun/endpoint")).toString());
    asrTokenService->applyEndpoints(endpoints);
    auto provider = std::make_unique<asr::AliyunNlsProvider>(asrTokenService);
    provider->gatewayUrl = endpoints.gatewayUrl;
    asrPipeline->setProvider(std::move(provider));
    subtitleOverlay->setEngineName(tr("阿里云"));
    asr::AsrSpec spec;
    spec.providerConfigJson
        = QString::fromUtf8(QJsonDocument(QJsonObject { { QStringLiteral("appKey"), appKey } }).toJson(QJsonDocument::Compact));
    logInfo(QStringLiteral("MainWindow: 启用阿里云 NLS 实时字幕 · 地域 %1").arg(endpoints.regionId));
    startLiveSubtitles(spec);
}

void LiveSubtitles::startLiveSubtitles(const asr::AsrSpec& spec)
{
    subtitleOverlay->setCaptureRect(deps.captureRect());
    subtitleOverlay->begin();
    // The control bar reported its counts when it began, before the captions did.
    subtitleOverlay->setMarkCounts(0, 0, 0);
    activeAsrSpec = spec;
    // Paused while the consent was asked: recognition starts with the resume.
    if (deps.state() == RecordingState::Recording)
        asrPipeline->start(spec);
}

void LiveSubtitles::showAsrError(const QString& message)
{
    deps.showOnBar(tr("实时字幕出错"), message);
}

void LiveSubtitles::follow(RecordingState prev, RecordingState state)
{
    switch (state) {
    case RecordingState::Idle:
        end();
        break;
    case RecordingState::Stopping:
        // The captions stay until Idle, so that the last sentences still arrive.
        activeAsrSpec.reset();
        break;
    case RecordingState::Paused:
        if (asrPipeline && activeAsrSpec && prev == RecordingState::Recording)
            asrPipeline->stop();
        break;
    case RecordingState::Recording:
        if (asrPipeline && activeAsrSpec && prev == RecordingState::Paused)
            asrPipeline->start(*activeAsrSpec);
        break;
    case RecordingState::Starting:
        break;
    }
}

void LiveSubtitles::end()
{
    if (asrPipeline)
        asrPipeline->stop();
    if (subtitleOverlay)
        subtitleOverlay->end();
    activeAsrSpec.reset();
}

void LiveSubtitles::shutdown()
{
    delete subtitleOverlay;
    subtitleOverlay = nullptr;
}

} // namespace orvanta
