/*
 * Takes blocks of sound from two capturers, converts each to one format, places it on the steady
 * clock and queues it to the encoder feed, directly or through the mixer. Each stream keeps its
 * own converter and clock, while the mixer, the warning flags and the current run are shared. The
 * order inside a block handler matters: conversion comes before placement, because the mixer and
 * the feed take converted blocks with a capture time in steady microseconds. The file also records
 * marks against the recorded time.
 */
#include "recorder/RecordingService.h"

#include "core/Logger.h"
#include "platform/capture/IAudioCapture.h"
#include "recorder/EncoderFeed.h"
#include "recorder/PcmConverter.h"

#include <algorithm>
#include <cstring>

namespace orvanta::services {

namespace {

qint64 durationUs(qsizetype bytes)
{
    return bytes / PcmConverter::kBytesPerFrame * 1000000 / PcmConverter::kRate;
}

}  // namespace

// The converter is built at the first block and kept, so the format read from the capturer then
// holds for the blocks that follow while that converter exists.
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
    // The order of the tests counts: the block size is compared only once the converter is valid
    // and the frame count positive. A block longer than its frames need passes; a shorter one
    // would be read past its end.
    if (!converter->isValid() || frames <= 0 || pcm.size() < qsizetype(frames) * converter->inputBytesPerFrame()) {
        // One flag serves both streams, so a bad microphone block also silences the warning for
        // loopback.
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
    // The lambda holds its own reference to the run, which keeps it alive until the feed's thread
    // gets there and lets the feed tell which recording the block belongs to.
    QMetaObject::invokeMethod(
        feed, [feed, run = m_run, pcm, frames, captureUs] { feed->onAudio(run, pcm, frames, captureUs); },
        Qt::QueuedConnection);
}

// The origin is latched by the first block that finds one, so later blocks are measured from the
// same point. A capturer without a start time borrows the capture start; if that is negative too,
// the next block tries again.
QByteArray RecordingService::placeOnClock(StreamClock& clock, qint64 originUs, const QByteArray& block,
                                          qint64 timestampUs, qint64* startUs)
{
    // The stamp is the end of what the block holds, µs since the capturer's start.
    if (clock.originUs < 0)
        clock.originUs = originUs >= 0 ? originUs : m_captureStartUs;
    return placeBlock(clock.timeline, clock.originUs, block, timestampUs, startUs);
}

void RecordingService::onMicPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs)
{
    // Audio is taken from the first frame on and placed by its capture stamp; what falls into a
    // pause is dropped by the feed with the same accounting as the picture. While stopping, the
    // capturers hand over the blocks captured up to the stop.
    if (run != m_run || m_state == RecordingState::Idle)
        return;
    const QByteArray converted = toRecordingFormat(m_mic, m_micAsked, m_micConverter, pcm, frames);
    if (converted.isEmpty())
        return;
    qint64 captureUs = 0;
    const QByteArray block = placeOnClock(m_micClock, m_micOriginUs, converted, timestampUs, &captureUs);
    if (block.isEmpty())
        return;
    const int outFrames = int(block.size() / PcmConverter::kBytesPerFrame);
    // Subtitles get microphone sound whatever source the file records, but nothing while paused or
    // before the capture start is known.
    if (m_state == RecordingState::Recording && m_captureStartUs >= 0) {
        // With the capture start at 5,000,000, a block at 8,000,000 and 1,000,000 of pauses, this
        // gives 2,000,000 µs, sent as 2000 ms.
        const qint64 ptsUs = captureUs - m_captureStartUs - run->pauses.totalUs();
        emit micPcmForAsr(block, ptsUs / 1000, PcmConverter::kRate, PcmConverter::kChannels, true);
    }
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        m_mix.push(SoundMix::Mic, block, captureUs);
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Microphone) {
        postAudio(block, outFrames, captureUs);
    }
}

void RecordingService::onLoopbackPcm(const RunPtr& run, const QByteArray& pcm, int frames, qint64 timestampUs)
{
    if (run != m_run || m_state == RecordingState::Idle)
        return;
    const QByteArray converted = toRecordingFormat(m_loopback, m_loopbackAsked, m_loopbackConverter, pcm, frames);
    if (converted.isEmpty())
        return;
    // The loopback clock has its own origin because the two capturers need not start together; the
    // mixer can line both up since captureUs is on the shared steady clock.
    qint64 captureUs = 0;
    const QByteArray block = placeOnClock(m_loopbackClock, m_loopbackOriginUs, converted, timestampUs, &captureUs);
    if (block.isEmpty())
        return;
    if (m_spec.audioSource == RecordingSpec::AudioSource::Mixed) {
        m_mix.push(SoundMix::Loopback, block, captureUs);
        drainMixedAudio();
    } else if (m_spec.audioSource == RecordingSpec::AudioSource::Loopback) {
        postAudio(block, int(block.size() / PcmConverter::kBytesPerFrame), captureUs);
    }
}

void RecordingService::drainMixedAudio(bool flush)
{
    const QList<SoundMix::Chunk> chunks = flush ? m_mix.flush() : m_mix.take();
    // Posting comes before the early return below, so chunks still go out after the padding
    // warning has been given.
    for (const SoundMix::Chunk& chunk : chunks)
        postAudio(chunk.pcm, chunk.frames, chunk.startUs);
    // A side that is late is padded, never the other dropped: said once, the total at the stop.
    if (m_mixPadWarned)
        return;
    for (const SoundMix::Side side : {SoundMix::Mic, SoundMix::Loopback}) {
        // The flag is tested again inside the loop so that only one side is named when both have
        // been padded.
        if (m_mix.paddedFrames(side) > 0 && !m_mixPadWarned) {
            m_mixPadWarned = true;
            logWarning(QStringLiteral("PCM 混音: %1 迟迟没有声音，以静音补齐，另一路照常保留")
                           .arg(side == SoundMix::Mic ? QStringLiteral("mic") : QStringLiteral("loopback")));
        }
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
    // Paused time is left out, so marks set during one pause all get the same offset.
    const qint64 offsetMs = effectiveElapsedMs();
    m_marks.append({offsetMs, kind, label});
    // Taken after the append, so the first mark is number 1, and a directly connected receiver of
    // markAdded already finds it in marks().
    const int index = int(m_marks.size());
    logInfo(QStringLiteral("RecordingService: mark #%1 @ %2 ms (kind=%3%4)")
                .arg(index)
                .arg(offsetMs)
                .arg(int(kind))
                .arg(m_state == RecordingState::Paused ? QStringLiteral(", paused") : QString()));
    emit markAdded(offsetMs, index);
}

}  // namespace orvanta::services
