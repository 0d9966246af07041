#include "recorder/RecordingService.h"

#include "core/Logger.h"
#include "platform/capture/IAudioCapture.h"
#include "recorder/EncoderFeed.h"
#include "recorder/PcmConverter.h"

#include <algorithm>
#include <cstring>

namespace orvanta::services {

namespace {
constexpr qsizetype kMixBufferLimit = 1920000;  // 5 s of 48 kHz stereo float
constexpr qint64 kAacFrameUs = 1024 * 1000000LL / PcmConverter::kRate;

qint64 durationUs(qsizetype bytes)
{
    return bytes / PcmConverter::kBytesPerFrame * 1000000 / PcmConverter::kRate;
}

}  // namespace

qint64 AudioClock::place(qint64 stampStartUs, int frames)
{
    // A block is read some time after it was captured, never before: the earliest reading
    // relative to the samples counted so far is the truest, and a late read only jitters.
    const qint64 predicted = m_baseUs < 0 ? stampStartUs : m_baseUs + m_frames * 1000000 / PcmConverter::kRate;
    if (m_baseUs < 0 || qAbs(stampStartUs - predicted) > kGapUs) {
        // The first block, samples really missing, or a block that repeats time already counted
        // (a capturer that joined a new device late): start counting anew from this one. The
        // encoder fills the gap with silence or cuts the overlap.
        m_baseUs = stampStartUs;
        m_frames = 0;
    } else if (stampStartUs < predicted) {
        // Drawn earlier a little at a time: a device clock that runs slightly fast is followed,
        // and blocks that share one stamp (synthetic silence of one fill) cannot pull it back.
        m_baseUs -= std::min(predicted - stampStartUs, kMaxStepBackUs);
    }
    const qint64 startUs = m_baseUs + m_frames * 1000000 / PcmConverter::kRate;
    m_frames += frames;
    return startUs;
}

namespace {

// Appends a block to a mixing buffer in time: a gap in the stream's capture stamps longer than one
// AAC frame becomes silence first, and the start of a block that overlaps what the buffer holds
// by more than that is cut, so the buffer stays continuous and on the clock.
void appendInTime(QByteArray* buffer, qint64* nextUs, const QByteArray& block, qint64 captureUs)
{
    const qint64 endUs = captureUs + durationUs(block.size());
    if (*nextUs >= 0 && captureUs - *nextUs > kAacFrameUs) {
        const qint64 gapFrames = std::min<qint64>((captureUs - *nextUs) * PcmConverter::kRate / 1000000,
                                                  kMixBufferLimit / PcmConverter::kBytesPerFrame);
        buffer->append(QByteArray(qsizetype(gapFrames) * PcmConverter::kBytesPerFrame, '\0'));
    } else if (*nextUs >= 0 && *nextUs - captureUs > kAacFrameUs) {
        if (endUs <= *nextUs)
            return;
        const qsizetype cut = (*nextUs - captureUs) * PcmConverter::kRate / 1000000 * PcmConverter::kBytesPerFrame;
        buffer->append(block.constData() + cut, block.size() - cut);
        *nextUs = endUs;
        return;
    }
    buffer->append(block);
    *nextUs = endUs;
}
// A stream of the mix whose capturer ended: silence as long as the other stream has sound.
void padWithSilence(QByteArray* buffer, qsizetype size)
{
    if (buffer->size() < size)
        buffer->append(QByteArray(size - buffer->size(), '\0'));
}

}  // namespace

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

void RecordingService::postAudio(const QByteArray& pcm, int frames, qint64 captureUs)
{
    EncoderFeed* feed = m_feed;
    QMetaObject::invokeMethod(
        feed, [feed, run = m_run, pcm, frames, captureUs] { feed->onAudio(run, pcm, frames, captureUs); },
        Qt::QueuedConnection);
}

void RecordingService::onMicPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs)
{
    // Audio is taken from the first frame on and placed by its capture stamp; what falls into a
    // pause is dropped by the feed with the same accounting as the picture. While stopping, the
    // capturers hand over the blocks captured up to the stop.
    if (run != m_run || m_state == RecordingState::Idle)
        return;
    const QByteArray block = toRecordingFormat(m_mic, m_micAsked, m_micConverter, pcm, frames);
    if (block.isEmpty())
        return;
    const int outFrames = int(block.size() / PcmConverter::kBytesPerFrame);
    // The stamp is when the block was read, the end of what it holds: its first sample is older.
    const qint64 captureUs = m_micClock.place(
        (m_micOriginUs >= 0 ? m_micOriginUs : m_captureStartUs) + timestampUs - durationUs(block.size()), outFrames);
    if (m_state == RecordingState::Recording && m_captureStartUs >= 0) {
        const qint64 ptsUs = captureUs - m_captureStartUs - run->pauses.totalUs();
        emit micPcmForAsr(block, ptsUs / 1000, PcmConverter::kRate, PcmConverter::kChannels, true);
    }
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        if (m_micBuffer.isEmpty() && m_mixedCaptureUs < 0)
            m_mixedCaptureUs = captureUs;
        appendInTime(&m_micBuffer, &m_micNextUs, block, captureUs);
        if (m_loopbackLost)
            padWithSilence(&m_loopbackBuffer, m_micBuffer.size());
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Microphone) {
        postAudio(block, outFrames, captureUs);
    }
}

void RecordingService::onLoopbackPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs)
{
    if (run != m_run || m_state == RecordingState::Idle)
        return;
    const QByteArray block = toRecordingFormat(m_loopback, m_loopbackAsked, m_loopbackConverter, pcm, frames);
    if (block.isEmpty())
        return;
    const qint64 captureUs = m_loopbackClock.place(
        (m_loopbackOriginUs >= 0 ? m_loopbackOriginUs : m_captureStartUs) + timestampUs - durationUs(block.size()),
        int(block.size() / PcmConverter::kBytesPerFrame));
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        if (m_micLost && m_micBuffer.isEmpty() && m_mixedCaptureUs < 0)
            m_mixedCaptureUs = captureUs;
        appendInTime(&m_loopbackBuffer, &m_loopbackNextUs, block, captureUs);
        if (m_micLost)
            padWithSilence(&m_micBuffer, m_loopbackBuffer.size());
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Loopback) {
        postAudio(block, int(block.size() / PcmConverter::kBytesPerFrame), captureUs);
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
        // The mix follows the microphone's capture stamps.
        postAudio(out, int(n / 8), m_mixedCaptureUs);
        m_mixedCaptureUs += n * 1000000 / 384000;
        m_micBuffer.remove(0, n);
        m_loopbackBuffer.remove(0, n);
    }
    if (m_micBuffer.size() > kMixBufferLimit) {
        const qsizetype cut = m_micBuffer.size() - kMixBufferLimit;
        m_micBuffer.remove(0, cut);
        m_mixedCaptureUs += cut * 1000000 / 384000;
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

void RecordingService::mark(MarkKind kind, const QString& label)
{
    if (m_state != RecordingState::Recording && m_state != RecordingState::Paused) {
        logWarning(QStringLiteral("RecordingService::mark() 被忽略 — 当前未在录制"));
        return;
    }
    const qint64 offsetMs = effectiveElapsedMs();
    m_marks.append({offsetMs, kind, label});
    const int index = int(m_marks.size());
    logInfo(QStringLiteral("RecordingService: mark #%1 @ %2 ms (kind=%3%4)")
                .arg(index)
                .arg(offsetMs)
                .arg(int(kind))
                .arg(m_state == RecordingState::Paused ? QStringLiteral(", paused") : QString()));
    emit markAdded(offsetMs, index);
}

}  // namespace orvanta::services
