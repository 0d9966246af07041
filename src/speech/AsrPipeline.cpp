/*
 * Runs recognition sessions as a small state machine: idle has m_running and m_stopRequested
 * false, running sets the first, and draining sets both. The provider's stopped and error signals
 * and the stop timer end a session through endSession(), which clears both flags and queues
 * runPostSessionWork() for a provider or start held meanwhile. Recorder audio passes from
 * onMicPcmForAsr() through the cached resampler to deliverPcm(), which buffers it for a held
 * start, hands it to the running provider or drops it.
 */
#include "speech/AsrPipeline.h"

#include "core/Logger.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace orvanta::services::asr
{

namespace
{

constexpr int kTargetRate = 16000;

} // namespace

AsrPipeline::AsrPipeline(QObject* parent)
    : QObject(parent)
    , m_stopTimer(new QTimer(this))
{
    m_stopTimer->setSingleShot(true);
    connect(m_stopTimer, &QTimer::timeout, this, &AsrPipeline::onStopTimeout);
}

AsrPipeline::~AsrPipeline()
{
    if (m_running && m_provider)
        m_provider->abort();
    freeResampler();
    m_pendingPcm.clear();
    // Each provider is disconnected before its deletion, so a signal from its destructor cannot
    // call into this half-destroyed object.
    m_pendingStart.reset();
    if (m_pendingProvider)
        m_pendingProvider->disconnect(this);
    m_pendingProvider.reset();
    if (m_provider)
        m_provider->disconnect(this);
    m_provider.reset();
}

// The old provider may be the sender of a signal still on the call stack, so it is disconnected at
// once but deleted only from the event loop.
void AsrPipeline::installProvider(std::unique_ptr<IAsrProvider> provider)
{
    if (m_provider) {
        m_provider->disconnect(this);
        m_provider.release()->deleteLater();
    }
    m_provider = std::move(provider);
    m_forcedReset = false;
    wireProvider();
}

void AsrPipeline::wireProvider()
{
    if (!m_provider)
        return;
    connect(m_provider.get(), &IAsrProvider::segmentReceived, this, &AsrPipeline::onProviderSegment);
    connect(m_provider.get(), &IAsrProvider::started, this, &AsrPipeline::onProviderStarted);
    connect(m_provider.get(), &IAsrProvider::stopped, this, &AsrPipeline::onProviderStopped);
    connect(m_provider.get(), &IAsrProvider::errorOccurred, this, &AsrPipeline::onProviderError);
}

void AsrPipeline::setProvider(std::unique_ptr<IAsrProvider> provider)
{
    // The draining provider still owes its last segments, so the new one waits; a second hand-over
    // during the same drain replaces the first.
    if (m_stopRequested) {
        logInfo(QStringLiteral("AsrPipeline: 收尾中注入新 provider,收尾结束后换上"));
        m_pendingProvider = std::move(provider);
        return;
    }
    if (m_running && m_provider) {
        m_provider->stop();
        // stop() may emit stopped() before it returns, and endSession() has then already cleared
        // m_running. Otherwise the session is aborted and its state reset here, without a drain.
        if (m_running) {
            m_provider->abort();
            m_running = false;
            m_stopRequested = false;
            m_stopTimer->stop();
        }
    }
    installProvider(std::move(provider));
}

QString AsrPipeline::providerId() const
{
    return m_provider ? m_provider->providerId() : QString();
}

void AsrPipeline::setStopTimeoutMs(int ms)
{
    if (ms > 0)
        m_stopTimeoutMs = ms;
}

void AsrPipeline::start(const AsrSpec& spec)
{
    if (m_stopRequested) {
        logInfo(QStringLiteral("AsrPipeline::start: 上一会话收尾中,收尾结束后自动启动"));
        m_pendingStart = spec;
        return;
    }
    if (m_running) {
        logWarning(QStringLiteral("AsrPipeline::start: 已在运行,忽略"));
        return;
    }
    // A start can arrive after a drain ended but before the queued runPostSessionWork() ran, so
    // the held provider goes in first.
    if (m_pendingProvider)
        installProvider(std::move(m_pendingProvider));
    if (!m_provider) {
        logError(QStringLiteral("AsrPipeline::start: 未注入 provider,无法启动"));
        m_pendingStart.reset();
        clearPendingPcm();
        emit errorOccurred(QStringLiteral("ASR provider 未配置"));
        return;
    }
    // This start supersedes a held one. m_running is set before the provider starts, so that an
    // error emitted from within its start() ends the session through endSession().
    m_pendingStart.reset();
    m_forcedReset = false;
    m_running = true;

    logInfo(QStringLiteral("AsrPipeline 启动 · provider=%1").arg(providerId()));
    m_provider->start(spec);

    if (!m_pendingPcm.empty()) {
        // The buffer is swapped into a local deque, so that whatever a provider's signal triggers
        // during the replay cannot alter the sequence being iterated.
        std::deque<PendingPcm> replay;
        replay.swap(m_pendingPcm);
        m_pendingPcmBytes = 0;
        logInfo(QStringLiteral("AsrPipeline: 补发收尾期间暂存的 PCM · %1 块 · tsMs %2~%3")
                    .arg(replay.size())
                    .arg(replay.front().tsMs)
                    .arg(replay.back().tsMs));
        for (const PendingPcm& chunk : replay) {
            // An error emitted from within start() or pushPcm() can end the session midway; the
            // remaining chunks are then dropped.
            if (!m_running || !m_provider)
                break;
            m_provider->pushPcm(chunk.pcm, chunk.tsMs);
        }
    }
}

void AsrPipeline::stop()
{
    // A stop during the drain only cancels the start held for afterwards; the drain itself and its
    // timer go on.
    if (m_stopRequested) {
        if (m_pendingStart) {
            logInfo(QStringLiteral("AsrPipeline: 取消收尾期间暂存的 start"));
            m_pendingStart.reset();
        }
        clearPendingPcm();
        return;
    }
    if (m_running && m_provider) {
        logInfo(QStringLiteral("AsrPipeline 请求停止"));
        // The flag and timer are set before the call because stopped() may arrive from within it.
        // Set afterwards, they would mark a session that has already ended as draining.
        m_stopRequested = true;
        m_stopTimer->start(m_stopTimeoutMs);
        m_provider->stop();
        return;
    }
    // This also covers the gap between the end of a drain and the queued work, where a held start
    // can still be cancelled.
    m_pendingStart.reset();
    clearPendingPcm();
}

void AsrPipeline::endSession()
{
    m_running = false;
    m_stopRequested = false;
    m_stopTimer->stop();
    // Queued, because this runs inside a provider's signal or the timer's slot: listeners get
    // stopped() or errorOccurred() for the old session before the next one starts.
    if (m_pendingProvider || m_pendingStart)
        QMetaObject::invokeMethod(this, &AsrPipeline::runPostSessionWork, Qt::QueuedConnection);
}

void AsrPipeline::runPostSessionWork()
{
    // A direct start() may have overtaken the queued call; it has then already taken over the held
    // provider and start.
    if (m_running)
        return;
    if (m_pendingProvider)
        installProvider(std::move(m_pendingProvider));
    if (m_pendingStart) {
        // Copied because start() takes a reference and resets m_pendingStart itself.
        const AsrSpec spec = *m_pendingStart;
        m_pendingStart.reset();
        logInfo(QStringLiteral("AsrPipeline: 上一会话已结束,为收尾期间到来的 start 启动识别"));
        start(spec);
    }
}

void AsrPipeline::onProviderStarted()
{
    if (m_forcedReset)
        return;
    emit started();
}

void AsrPipeline::onProviderSegment(const AsrSegment& seg)
{
    if (m_forcedReset) {
        logDebug(
            QStringLiteral("AsrPipeline: 丢弃已强制复位会话的迟到字幕段 · [%1,%2]ms").arg(seg.startMs).arg(seg.endMs));
        return;
    }
    emit segmentReceived(seg);
}

void AsrPipeline::onProviderStopped()
{
    if (m_forcedReset)
        return;
    if (m_running) {
        if (!m_stopRequested)
            logWarning(QStringLiteral("AsrPipeline: provider 未经 stop 自行结束"));
        // The state is cleared before stopped() goes out, so a listener may call start() straight
        // from its slot.
        endSession();
    }
    emit stopped();
}

void AsrPipeline::onProviderError(const QString& message)
{
    if (m_forcedReset) {
        logWarning(QStringLiteral("AsrPipeline: 丢弃已强制复位会话的错误 · ") + message);
        return;
    }
    // An error ends a running or draining session without a stopped() signal from here; a start
    // held during the drain is still carried out.
    if (m_running)
        endSession();
    emit errorOccurred(message);
}

void AsrPipeline::onStopTimeout()
{
    if (!m_stopRequested)
        return;
    logWarning(QStringLiteral("AsrPipeline: stop 后 %1ms 未收到 provider stopped,强制复位 · provider=%2")
                   .arg(m_stopTimeoutMs)
                   .arg(providerId()));
    if (m_provider)
        m_provider->abort();
    m_forcedReset = true;
    // Drops the audio buffered so far, while the held start itself stays and is run by the work
    // endSession() queues.
    clearPendingPcm();
    endSession();
    emit forceStopped();
    emit stopped();
}

void AsrPipeline::onMicPcmForAsr(const QByteArray& pcm, qint64 tsMs, int sampleRate, int channels, bool isFloat)
{
    // Checked before any conversion, so audio nobody will take costs no resampling. A held start
    // counts as a taker even while the old session drains.
    const bool accepting = m_pendingStart.has_value() || (m_running && !m_stopRequested && m_provider);
    if (!accepting)
        return;
    if (pcm.isEmpty() || sampleRate <= 0 || channels <= 0)
        return;
    if (!ensureResampler(sampleRate, channels, isFloat))
        return;
    // Interleaved stereo float has 8 bytes per frame, so 3840 bytes make 480 frames; a trailing
    // partial frame is ignored.
    const int bytesPerFrame = (isFloat ? 4 : 2) * channels;
    const int frames = int(pcm.size() / bytesPerFrame);
    if (frames <= 0)
        return;

    // Room for the samples the resampler still holds plus the new ones, rounded up: 480 frames at
    // 48000 Hz with no delay give 160 samples, or 320 bytes.
    const qint64 capacity
        = av_rescale_rnd(swr_get_delay(m_resampler, sampleRate) + frames, kTargetRate, sampleRate, AV_ROUND_UP);
    QByteArray output(int(capacity * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(output.data());
    const auto* in = reinterpret_cast<const uint8_t*>(pcm.constData());
    const int converted = swr_convert(m_resampler, &out, int(capacity), &in, frames);
    if (converted < 0) {
        logWarning(QStringLiteral("AsrPipeline: swr_convert 失败"));
        return;
    }
    // The resampler may keep samples back for the next call, so the output can be shorter than the
    // capacity, or even empty.
    output.truncate(converted * 2);
    if (!output.isEmpty())
        deliverPcm(output, tsMs);
}

// Reuses the context while rate, channel count and sample format stay the same, which keeps its
// filter state continuous between chunks. A format change discards the samples it still holds.
bool AsrPipeline::ensureResampler(int sampleRate, int channels, bool isFloat)
{
    if (m_resampler && m_resamplerRate == sampleRate && m_resamplerChannels == channels && m_resamplerFloat == isFloat)
        return true;
    freeResampler();

    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, channels);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, 1);
    SwrContext* context = nullptr;
    const int rc = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, kTargetRate, &inLayout,
        isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !context) {
        swr_free(&context);
        logError(QStringLiteral("AsrPipeline: swr_alloc_set_opts2 失败"));
        return false;
    }
    if (swr_init(context) < 0) {
        logError(QStringLiteral("AsrPipeline: swr_init 失败"));
        swr_free(&context);
        return false;
    }
    // Stored only after swr_init() succeeded; after a failure m_resampler stays null and the next
    // chunk tries again.
    m_resampler = context;
    m_resamplerRate = sampleRate;
    m_resamplerChannels = channels;
    m_resamplerFloat = isFloat;
    logInfo(QStringLiteral("AsrPipeline: resampler 就绪 %1Hz/%2ch/%3 → 16k/mono/S16")
                .arg(sampleRate)
                .arg(channels)
                .arg(isFloat ? QStringLiteral("f32") : QStringLiteral("s16")));
    return true;
}

void AsrPipeline::freeResampler()
{
    if (m_resampler)
        swr_free(&m_resampler);
    m_resampler = nullptr;
    m_resamplerRate = 0;
    m_resamplerChannels = 0;
    m_resamplerFloat = false;
}

void AsrPipeline::pushPcm(const QByteArray& pcm, qint64 tsMs)
{
    deliverPcm(pcm, tsMs);
}

void AsrPipeline::deliverPcm(const QByteArray& pcm, qint64 tsMs)
{
    // Tested first: while a start is held, new audio belongs to that coming session and not to the
    // one draining.
    if (m_pendingStart) {
        m_pendingPcm.push_back({ pcm, tsMs });
        m_pendingPcmBytes += pcm.size();
        // With 3200-byte chunks of 100 ms, the 51st raises the total to 163200 and pushes out the
        // first, back to 160000. A single chunk above the limit removes itself as well.
        while (m_pendingPcmBytes > kMaxPendingPcmBytes && !m_pendingPcm.empty()) {
            m_pendingPcmBytes -= m_pendingPcm.front().pcm.size();
            m_pendingPcm.pop_front();
        }
        return;
    }
    if (m_running && !m_stopRequested && m_provider)
        m_provider->pushPcm(pcm, tsMs);
}

void AsrPipeline::clearPendingPcm()
{
    if (!m_pendingPcm.empty())
        logInfo(QStringLiteral("AsrPipeline: 丢弃收尾期间暂存的 PCM · %1 块").arg(m_pendingPcm.size()));
    m_pendingPcm.clear();
    m_pendingPcmBytes = 0;
}

} // namespace orvanta::services::asr
