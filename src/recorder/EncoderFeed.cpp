#include "recorder/EncoderFeed.h"

#include "core/Logger.h"
#include "platform/capture/AudioTimeline.h"
#include "recorder/EncoderSpec.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/PcmConverter.h"
#include "recorder/RecordingRun.h"
#include "recorder/RecordingService.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvanta::services
{

namespace
{
constexpr int kPadIntervalMs = 250;
constexpr qint64 kPadBehindUs = 100000;
constexpr qint64 kHeldAudioFrames = platform::AudioTimeline::kLateUs * PcmConverter::kRate / 1000000 * 2;
} // namespace

QByteArray scalePreview(
    const uchar* bits, qsizetype bytes, const platform::FrameInfo& info, int maxWidth, platform::FrameInfo* previewInfo)
{
    if (!bits || info.width <= 0 || info.height <= 0 || info.stride <= 0 || bytes < qint64(info.height) * info.stride)
        return {};
    const int outW = std::min(maxWidth, info.width);
    const int outH = std::max(1, int(qint64(info.height) * outW / info.width));
    QByteArray out(qsizetype(outW) * outH * 4, Qt::Uninitialized);
    auto* dst = reinterpret_cast<uchar*>(out.data());
    const bool redFirst = info.pixelFormat == 1;
    for (int y = 0; y < outH; ++y) {
        const uchar* row = bits + qint64(y) * info.height / outH * info.stride;
        for (int x = 0; x < outW; ++x) {
            const uchar* p = row + qint64(x) * info.width / outW * 4;
            uchar* q = dst + (qint64(y) * outW + x) * 4;
            q[0] = redFirst ? p[2] : p[0];
            q[1] = p[1];
            q[2] = redFirst ? p[0] : p[2];
            q[3] = 255;
        }
    }
    previewInfo->width = outW;
    previewInfo->height = outH;
    previewInfo->stride = outW * 4;
    previewInfo->timestampUs = info.timestampUs;
    previewInfo->pixelFormat = 0;
    return out;
}

EncoderFeed::EncoderFeed(encode::FfmpegEncoder* encoder, RecordingService* service)
    : m_encoder(encoder)
    , m_service(service)
{
    m_padTimer = new QTimer(this);
    m_padTimer->setInterval(kPadIntervalMs);
    connect(m_padTimer, &QTimer::timeout, this, &EncoderFeed::onPadHeartbeat);
}

EncoderFeed::~EncoderFeed() = default;

void EncoderFeed::setPreview(int intervalMs, int maxWidth)
{
    m_previewIntervalMs = intervalMs;
    m_previewMaxWidth = maxWidth;
    m_previewReset = true;
}

void EncoderFeed::beginRun(const std::shared_ptr<RecordingRun>& run)
{
    m_run = run;
    m_openFailed = false;
    m_previewLastUs = -1;
    m_audioPausedUs = 0;
    m_heldAudio.clear();
    m_heldFrames = 0;
}

qint64 EncoderFeed::screenOrigin() const
{
    return m_run ? m_run->screenOriginUs.load() : -1;
}

void EncoderFeed::onScreenStarted(const std::shared_ptr<RecordingRun>& run, qint64 originUs)
{
    if (run == m_run)
        run->screenOriginUs = originUs;
}

void EncoderFeed::previewIfDue(const platform::CapturedFrame& frame)
{
    const int interval = m_previewIntervalMs.load();
    if (m_previewReset.exchange(false))
        m_previewLastUs = -1;
    if (interval <= 0 || frame.info().pixelFormat == 2)
        return;
    const qint64 now = m_run->nowUs();
    if (m_previewLastUs >= 0 && (now - m_previewLastUs) / 1000 < interval)
        return;
    platform::FrameInfo info;
    const QByteArray pixels = scalePreview(frame.bits(), frame.byteCount(), frame.info(), m_previewMaxWidth, &info);
    if (pixels.isEmpty())
        return;
    m_previewLastUs = now;
    if (RecordingService* service = m_service.data()) {
        QMetaObject::invokeMethod(
            service, [service, run = m_run, pixels, info] { service->onPreview(run, pixels, info); },
            Qt::QueuedConnection);
    }
}

bool EncoderFeed::openFor(const platform::CapturedFrame& frame)
{
    const std::shared_ptr<RecordingRun> run = m_run;
    const platform::FrameInfo& info = frame.info();
    const qint64 arrivalUs = run->nowUs();
    const qint64 origin = run->screenOriginUs.load();
    qint64 firstFrameUs = arrivalUs;
    if (origin >= 0) {
        const qint64 t = origin + info.timestampUs;
        if (t >= 0 && t <= arrivalUs && arrivalUs - t < 5000000)
            firstFrameUs = t;
    }

    const RecordingSpec& spec = run->spec;
    encode::EncoderSpec es;
    es.outputPath = spec.outputPath;
    es.sourceWidth = info.width;
    es.sourceHeight = info.height;
    const QSize out = encode::fitOutputSize(QSize(info.width, info.height), spec.maxOutputSize);
    es.outputWidth = out.width();
    es.outputHeight = out.height();
    es.fps = spec.screen.fps;
    es.videoBitrate = spec.videoBitrate;
    es.videoEncoder = spec.videoEncoder;
    es.audioBitrate = spec.audioBitrate;
    es.fragmented = spec.fragmented;
    es.hasAudio = spec.audioSource != RecordingSpec::AudioSource::None;
    // Captured audio is converted to this one format before it reaches the encoder.
    es.sampleRate = PcmConverter::kRate;
    es.channels = PcmConverter::kChannels;
    es.sampleFormat = 1;

    QString error;
    const bool ok = m_encoder->open(es, &error);
    RecordingService* service = m_service.data();
    if (!ok) {
        m_openFailed = true;
        if (service) {
            QMetaObject::invokeMethod(
                service, [service, run, error] { service->onEncoderOpenFailed(run, error); }, Qt::QueuedConnection);
        }
        return false;
    }
    const qint64 openedUs = run->nowUs();
    run->firstFrameUs = firstFrameUs;
    run->encoderOpened = true;
    m_padTimer->start();
    if (service) {
        QMetaObject::invokeMethod(
            service,
            [service, run, info, arrivalUs, openedUs] { service->onEncoderOpened(run, info, arrivalUs, openedUs); },
            Qt::QueuedConnection);
    }
    return true;
}

void EncoderFeed::onFrame(const std::shared_ptr<RecordingRun>& run, const platform::CapturedFrame& frame)
{
    if (!run || run != m_run || m_openFailed || frame.isNull())
        return;
    const platform::FrameInfo& info = frame.info();
    const qint64 origin = run->screenOriginUs.load();
    const qint64 captureUs = origin >= 0 ? origin + info.timestampUs : run->nowUs();
    const std::optional<qint64> paused = run->pauses.offsetAt(captureUs);
    if (!paused)
        return; // captured during a pause
    const qint64 stopAtUs = run->stopAtUs.load();
    if (stopAtUs >= 0 && captureUs > stopAtUs)
        return; // captured after the stop
    previewIfDue(frame);
    if (!run->encoderOpened.load() && !openFor(frame))
        return;
    const qint64 ptsUs = info.timestampUs - *paused;
    if (run->framesEncoded.load() == 0)
        run->firstFramePtsUs = ptsUs;
    QString error;
    if (!m_encoder->pushVideoFrame(
            frame.bits(), frame.byteCount(), info.width, info.height, info.stride, ptsUs, &error)) {
        if (RecordingService* service = m_service.data()) {
            const QString message = QStringLiteral("视频编码失败：") + error;
            QMetaObject::invokeMethod(
                service, [service, run, message] { service->onEncoderError(run, message); }, Qt::QueuedConnection);
        }
        return;
    }
    ++run->framesEncoded;
    if (!m_heldAudio.isEmpty()) {
        const QList<HeldAudio> held = std::exchange(m_heldAudio, {});
        m_heldFrames = 0;
        for (const HeldAudio& block : held)
            onAudio(run, block.pcm, block.frames, block.captureUs);
    }
}

void EncoderFeed::onAudio(const std::shared_ptr<RecordingRun>& run, const QByteArray& pcm, int frames, qint64 captureUs)
{
    if (!run || run != m_run)
        return;
    if (!run->encoderOpened.load() || run->framesEncoded.load() == 0) {
        // Sound that comes before the first picture is in (a source that hands over its sound
        // late, a mix that waited for its other side) waits for it; the encoder then keeps what
        // belongs after the picture's start. Held for at most the longest a source may be late.
        if (m_openFailed)
            return;
        m_heldAudio.append({pcm, frames, captureUs});
        m_heldFrames += frames;
        while (m_heldFrames > kHeldAudioFrames && !m_heldAudio.isEmpty())
            m_heldFrames -= m_heldAudio.takeFirst().frames;
        return;
    }
    const std::optional<qint64> paused = run->pauses.offsetAt(captureUs);
    const qint64 origin = run->screenOriginUs.load();
    if (!paused || origin < 0)
        return;
    const qint64 stopAtUs = run->stopAtUs.load();
    if (stopAtUs >= 0) {
        // Sound captured after the stop is not recorded.
        const qint64 kept = stopAtUs > captureUs ? (stopAtUs - captureUs) * PcmConverter::kRate / 1000000 : 0;
        if (kept <= 0)
            return;
        frames = int(std::min<qint64>(frames, kept));
    }
    if (*paused != m_audioPausedUs) {
        // A pause lies before this block: it starts anew where its stamp puts it.
        m_audioPausedUs = *paused;
        m_encoder->breakAudio();
    }
    QString error;
    if (!m_encoder->pushAudioFrame(pcm, frames, captureUs - origin - *paused, &error)) {
        if (RecordingService* service = m_service.data()) {
            const QString message = QStringLiteral("音频编码失败：") + error;
            QMetaObject::invokeMethod(
                service, [service, run, message] { service->onEncoderError(run, message); }, Qt::QueuedConnection);
        }
    }
}

void EncoderFeed::onPadHeartbeat()
{
    // A still screen sends no frames: the picture is repeated up to 100 ms behind now, so the
    // video lasts as long as the recording. Not while paused, nor while a stop waits for the
    // last media (the stop pads to its own instant).
    const std::shared_ptr<RecordingRun> run = m_run;
    if (!run || !run->encoderOpened.load() || run->pauses.isPaused() || run->framesPending.load() > 0
        || run->stopAtUs.load() >= 0)
        return;
    const qint64 origin = run->screenOriginUs.load();
    if (origin < 0)
        return;
    const qint64 untilUs = run->nowUs() - origin - run->pauses.totalUs() - kPadBehindUs;
    if (untilUs <= run->firstFramePtsUs.load())
        return;
    QString error;
    if (!m_encoder->padVideoUntil(untilUs, &error)) {
        if (RecordingService* service = m_service.data()) {
            const QString message = QStringLiteral("视频补帧失败：") + error;
            QMetaObject::invokeMethod(
                service, [service, run, message] { service->onEncoderError(run, message); }, Qt::QueuedConnection);
        }
    }
}

RunFile EncoderFeed::finishRun(const std::shared_ptr<RecordingRun>& run, qint64 durationMs, bool onEncoderThread)
{
    const RunFile opened = run && run->encoderOpened.load() ? RunFile::Recorded : RunFile::None;
    if (!run || run != m_run)
        return opened;
    m_run.reset();
    m_padTimer->stop();
    if (!m_encoder->isOpen())
        return opened;
    const qint64 endUs = run->firstFramePtsUs.load() + durationMs * 1000;
    QString error;
    if (!m_encoder->padVideoUntil(endUs, &error))
        logWarning(
            (onEncoderThread ? QStringLiteral("Encoder 补尾失败: ") : QStringLiteral("Encoder 补尾(兜底) 失败: "))
            + error);
    // The sound as long as the picture: a source that fell silent before the stop (and sent
    // nothing since) leaves silence, not a short track.
    error.clear();
    if (run->spec.audioSource != RecordingSpec::AudioSource::None && !m_encoder->padAudioUntil(endUs, &error))
        logWarning(QStringLiteral("Encoder 声音补尾失败: ") + error);
    error.clear();
    if (!m_encoder->close(&error))
        logWarning(
            (onEncoderThread ? QStringLiteral("Encoder close 失败: ") : QStringLiteral("Encoder close(兜底) 失败: "))
            + error);
    return m_encoder->closedEmpty() ? RunFile::Empty : RunFile::Recorded;
}

} // namespace orvanta::services
