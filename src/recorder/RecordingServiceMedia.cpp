#include "recorder/RecordingService.h"

#include "core/Logger.h"
#include "platform/IAudioCapture.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/PcmConverter.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

namespace orvanta::services {

namespace {
constexpr int kMaxFramesInFlight = 3;
constexpr qsizetype kMixBufferLimit = 1920000;  // 5 s of 48 kHz stereo float
}  // namespace

void RecordingService::onVideoFrame(const QByteArray& pixels, platform::FrameInfo info)
{
    if ((m_state != RecordingState::Starting && m_state != RecordingState::Recording) || !m_encoder)
        return;
    emitPreviewIfDue(pixels, info);
    if (!m_encoderOpened && !openEncoderForFirstFrame(info))
        return;
    if (m_inFlightFrames >= kMaxFramesInFlight)
        return;
    ++m_inFlightFrames;
    const qint64 ptsUs = info.timestampUs - m_pausedTotalUs;
    auto* encoder = m_encoder;
    QMetaObject::invokeMethod(
        encoder, [encoder, pixels, info, ptsUs] { encoder->encodeVideo(pixels, info.width, info.height, info.stride, ptsUs); },
        Qt::QueuedConnection);
}

void RecordingService::onVideoEncoded()
{
    if (m_inFlightFrames > 0)
        --m_inFlightFrames;
    ++m_framesEncoded;
}

void RecordingService::onPadHeartbeat()
{
    // Frames still on their way fill the timeline themselves; padding past them would turn
    // them into repeats of an older picture when the encoder runs behind.
    if (m_state != RecordingState::Recording || m_padPending || !m_encoder || !m_encoderOpened
        || m_clockStartUs < 0 || m_inFlightFrames > 0)
        return;
    const qint64 recordedMs = effectiveElapsedMs();
    if (recordedMs <= 0)
        return;
    const qint64 untilUs = recordedMs * 1000 - 100000;
    if (untilUs <= 0)
        return;
    m_padPending = true;
    // Recorded time counts from the first frame; the encoder's timeline from its time stamp.
    const qint64 targetUs = m_firstFramePtsUs + untilUs;
    auto* encoder = m_encoder;
    QMetaObject::invokeMethod(encoder, [encoder, targetUs] { encoder->finishVideoAt(targetUs); }, Qt::QueuedConnection);
}

void RecordingService::onVideoPadded()
{
    m_padPending = false;
}

void RecordingService::setPreviewInterval(int intervalMs, int maxWidth)
{
    m_previewIntervalMs = std::max(intervalMs, 0);
    m_previewMaxWidth = std::max(maxWidth, 64);
    m_previewLastUs = -1;
}

void RecordingService::emitPreviewIfDue(const QByteArray& pixels, const platform::FrameInfo& info)
{
    if (m_previewIntervalMs == 0 || info.pixelFormat == 2)
        return;
    if (m_previewLastUs >= 0 && elapsedMsSince(m_previewLastUs) < m_previewIntervalMs)
        return;
    if (info.width <= 0 || info.height <= 0 || info.stride <= 0
        || pixels.size() < qint64(info.height) * info.stride)
        return;
    m_previewLastUs = nowUs();
    const int outW = std::min(m_previewMaxWidth, info.width);
    const int outH = std::max(1, int(qint64(info.height) * outW / info.width));
    QByteArray out(qsizetype(outW) * outH * 4, Qt::Uninitialized);
    const auto* src = reinterpret_cast<const uchar*>(pixels.constData());
    auto* dst = reinterpret_cast<uchar*>(out.data());
    const bool redFirst = info.pixelFormat == 1;
    for (int y = 0; y < outH; ++y) {
        const uchar* row = src + qint64(y) * info.height / outH * info.stride;
        for (int x = 0; x < outW; ++x) {
            const uchar* p = row + qint64(x) * info.width / outW * 4;
            uchar* q = dst + (qint64(y) * outW + x) * 4;
            q[0] = redFirst ? p[2] : p[0];
            q[1] = p[1];
            q[2] = redFirst ? p[0] : p[2];
            q[3] = 255;
        }
    }
    platform::FrameInfo preview;
    preview.width = outW;
    preview.height = outH;
    preview.stride = outW * 4;
    preview.timestampUs = info.timestampUs;
    preview.pixelFormat = 0;
    emit previewFrame(out, preview);
}

QByteArray RecordingService::toRecordingFormat(platform::IAudioCapture* capturer,
                                               const platform::AudioCaptureSpec& asked,
                                               std::unique_ptr<PcmConverter>& converter, const QByteArray& pcm,
                                               int frames)
{
    if (!converter) {
        // What the capturer says it delivers, else what it was asked for.
        const platform::AudioCaptureSpec format = capturer->deliveredFormat().value_or(asked);
        converter = std::make_unique<PcmConverter>(format.sampleRate, format.channels, format.sampleFormat == 1);
    }
    if (!converter->isValid() || frames <= 0 || pcm.size() < qsizetype(frames) * converter->inputBytesPerFrame()) {
        if (!m_audioFormatWarned) {
            m_audioFormatWarned = true;
            logWarning(QStringLiteral("RecordingService: %1 的 PCM 与其声明的格式不符（%2 字节 / %3 帧），丢弃")
                           .arg(capturer->id())
                           .arg(pcm.size())
                           .arg(frames));
        }
        return {};
    }
    return converter->convert(pcm, frames);
}

void RecordingService::postAudio(const QByteArray& pcm, int frames, qint64 ptsUs)
{
    auto* encoder = m_encoder;
    QMetaObject::invokeMethod(encoder, [encoder, pcm, frames, ptsUs] { encoder->encodeAudio(pcm, frames, ptsUs); },
                              Qt::QueuedConnection);
}

void RecordingService::onMicPcm(const QByteArray& pcm, int frames, qint64 timestampUs)
{
    if (m_state != RecordingState::Recording || !m_encoder || !m_encoder->isOpen())
        return;
    const QByteArray block = toRecordingFormat(m_mic, m_micAsked, m_micConverter, pcm, frames);
    if (block.isEmpty())
        return;
    const int outFrames = int(block.size() / PcmConverter::kBytesPerFrame);
    const qint64 ptsUs = timestampUs - m_pausedTotalUs;
    emit micPcmForAsr(block, ptsUs / 1000, PcmConverter::kRate, PcmConverter::kChannels, true);
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        m_micBuffer.append(block);
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Microphone) {
        postAudio(block, outFrames, ptsUs);
    }
}

void RecordingService::onLoopbackPcm(const QByteArray& pcm, int frames, qint64 timestampUs)
{
    if (m_state != RecordingState::Recording || !m_encoder || !m_encoder->isOpen())
        return;
    const QByteArray block = toRecordingFormat(m_loopback, m_loopbackAsked, m_loopbackConverter, pcm, frames);
    if (block.isEmpty())
        return;
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        m_loopbackBuffer.append(block);
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Loopback) {
        postAudio(block, int(block.size() / PcmConverter::kBytesPerFrame), timestampUs - m_pausedTotalUs);
    }
}

void RecordingService::drainMixedAudio()
{
    while (!m_micBuffer.isEmpty() && !m_loopbackBuffer.isEmpty()) {
        const qsizetype n = std::min(m_micBuffer.size(), m_loopbackBuffer.size()) / 8 * 8;
        if (n == 0)
            break;
        QByteArray out(n, Qt::Uninitialized);
        const qsizetype samples = n / 4;
        float mic = 0;
        float loop = 0;
        for (qsizetype i = 0; i < samples; ++i) {
            std::memcpy(&mic, m_micBuffer.constData() + i * 4, 4);
            std::memcpy(&loop, m_loopbackBuffer.constData() + i * 4, 4);
            const float mixed = std::clamp(mic * 0.7f + loop * 0.7f, -1.0f, 1.0f);
            std::memcpy(out.data() + i * 4, &mixed, 4);
        }
        postAudio(out, int(n / 8), m_mixedPtsUs);
        m_mixedPtsUs += n * 1000000 / 384000;
        m_micBuffer.remove(0, n);
        m_loopbackBuffer.remove(0, n);
    }
    if (m_micBuffer.size() > kMixBufferLimit) {
        m_micBuffer.remove(0, m_micBuffer.size() - kMixBufferLimit);
        logWarning(QStringLiteral("PCM 混音: mic 缓冲溢出 5s，丢弃旧数据（loopback 可能已停）"));
    }
    if (m_loopbackBuffer.size() > kMixBufferLimit) {
        m_loopbackBuffer.remove(0, m_loopbackBuffer.size() - kMixBufferLimit);
        logWarning(QStringLiteral("PCM 混音: loopback 缓冲溢出 5s，丢弃旧数据（mic 可能已停）"));
    }
}

void RecordingService::mark()
{
    mark(MarkKind::Chapter);
}

void RecordingService::mark(MarkKind kind)
{
    if (m_state != RecordingState::Recording && m_state != RecordingState::Paused) {
        logWarning(QStringLiteral("RecordingService::mark() 被忽略 — 当前未在录制"));
        return;
    }
    const qint64 offsetMs = effectiveElapsedMs();
    m_marks.append({offsetMs, kind});
    const int index = int(m_marks.size());
    logInfo(QStringLiteral("RecordingService: mark #%1 @ %2 ms (kind=%3%4)")
                .arg(index)
                .arg(offsetMs)
                .arg(int(kind))
                .arg(m_state == RecordingState::Paused ? QStringLiteral(", paused") : QString()));
    emit markAdded(offsetMs, index);
}

}  // namespace orvanta::services
