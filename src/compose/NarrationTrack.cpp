/*
 * Lays the voices of the steps onto one block of silent PCM as long as the timeline and wraps the
 * result as a WAV. Step 1 fixes the sample format and the bytes per video frame, and later steps
 * are checked against it, so the steps have to be handled in order. Samples are copied to the byte
 * offset of the slot's content start, which leaves the time around them silent. The first failure
 * ends the build with a reason and a message, without a partial track.
 */
#include "compose/NarrationTrack.h"

#include "compose/StepPlanner.h"
#include "speech/TtsWav.h"

#include <algorithm>
#include <cstring>

namespace orvanta::services::compose
{

namespace
{

// A WAV data chunk holds at most 4 GiB less its header.
constexpr qint64 kMaxNarrationBytes = qint64(0xFFFFFFFFu) - 36;

NarrationTrack trackFailure(const char* reason, const QString& message)
{
    NarrationTrack out;
    out.reason = QLatin1String(reason);
    out.message = message;
    return out;
}

} // namespace

NarrationTrack buildNarrationTrack(const QStringList& voicePaths, const Timeline& timeline)
{
    tts::WavInfo track;
    qint64 bytesPerFrame = 0;
    // Only steps with both a voice and a slot are laid, so lists of different lengths cannot lead
    // to an index past the end of either.
    const int steps = int(std::min(voicePaths.size(), timeline.stepSlots.size()));
    for (int i = 0; i < steps; ++i) {
        const QString number = QString::number(i + 1);
        const StepSlot& slot = timeline.stepSlots.at(i);
        // The first voice's header decides the frame size; of each voice only what its slot
        // holds is read.
        const qint64 slotBytes = i == 0 ? 0 : bytesPerFrame * slot.contentFrames;
        tts::WavFileRead wav = tts::readWavFile(voicePaths.at(i), slotBytes);
        switch (wav.status) {
        case tts::WavFileRead::Status::Ok:
            break;
        case tts::WavFileRead::Status::Absent:
            return trackFailure("voice_missing", QStringLiteral("读不了第 %1 步的配音 %2").arg(number, voicePaths.at(i)));
        case tts::WavFileRead::Status::Unreadable:
            return trackFailure("voice_missing",
                QStringLiteral("读不了第 %1 步的配音 %2（%3）").arg(number, voicePaths.at(i), wav.error));
        case tts::WavFileRead::Status::NotWav:
            return trackFailure(
                "voice_invalid", QStringLiteral("第 %1 步的配音不是 PCM WAV：%2").arg(number, wav.error));
        }
        const tts::WavHeader& header = *wav.header;
        if (i == 0) {
            // A video frame must span a whole number of samples, or frame offsets would fall
            // between samples: 48000 / 30 gives 1600 and passes, while 16000 is not divisible by
            // 30 and is refused.
            if (header.sampleRate % kComposeFps != 0)
                return trackFailure("voice_invalid",
                    QStringLiteral("配音采样率 %1 不能按 30fps 帧边界对齐").arg(header.sampleRate));
            track.sampleRate = header.sampleRate;
            track.channels = header.channels;
            track.bitsPerSample = header.bitsPerSample;
            // At 24000 Hz, mono, 16-bit this is 1 × 800 × 2 = 1600 bytes, so content starting at
            // frame 15 begins at byte 24000.
            bytesPerFrame = qint64(header.channels) * (header.sampleRate / kComposeFps) * (header.bitsPerSample / 8);
            const qint64 trackBytes = bytesPerFrame * timeline.totalFrames;
            if (trackBytes > kMaxNarrationBytes)
                return trackFailure("io_error", QStringLiteral("写不了临时音轨"));
            // Silence: 8-bit PCM is unsigned with its zero level at 0x80; wider samples are signed.
            track.pcm = QByteArray(trackBytes, header.bitsPerSample == 8 ? char(0x80) : char(0));
            // The first read asked for 0 bytes because the frame size was still unknown; step 1 is
            // read again now that its slot can be measured in bytes.
            wav = tts::readWavFile(voicePaths.at(i), bytesPerFrame * slot.contentFrames);
            if (wav.status != tts::WavFileRead::Status::Ok)
                return trackFailure("voice_missing",
                    QStringLiteral("读不了第 %1 步的配音 %2（%3）").arg(number, voicePaths.at(i), wav.error));
        } else if (header.sampleRate != track.sampleRate || header.channels != track.channels
            || header.bitsPerSample != track.bitsPerSample) {
            return trackFailure("voice_invalid",
                QStringLiteral("第 %1 步的配音格式与第 1 步不一致（%2Hz/%3ch/%4bit），请重新 step_tts")
                    .arg(number)
                    .arg(header.sampleRate)
                    .arg(header.channels)
                    .arg(header.bitsPerSample));
        }
        const qint64 offset = bytesPerFrame * slot.contentStartFrame;
        if (offset < 0 || offset >= track.pcm.size())
            continue;
        // Limiting the copy to the room left keeps memcpy inside the track; a voice shorter than
        // its slot leaves the silence after it untouched.
        const qint64 count = std::min(qint64(wav.pcm.size()), qint64(track.pcm.size()) - offset);
        if (count > 0)
            std::memcpy(track.pcm.data() + offset, wav.pcm.constData(), size_t(count));
    }
    NarrationTrack out;
    out.wav = tts::buildWav(track);
    return out;
}

} // namespace orvanta::services::compose
