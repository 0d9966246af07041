#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace orvanta::platform {

// The one set of rules that keeps a sound stream on a clock, used wherever sound is placed in
// time: the capturers (a device's clock against the recording's), the recording service (each
// stream, and each side of a mix, on the steady clock) and the encoder (the sound against the
// picture's timeline).
//
// Sample n of what is handed on belongs n / rate seconds after the stream's origin, so the count
// of samples handed on is the stream's position. A block, stamped with the instant its last
// sample was captured, either continues the stream, or leaves a gap (a source that sent nothing
// for a while: silence first), or overlaps what was handed on (the first blocks of a new device,
// a burst a device held back: its start is cut). Only a difference beyond kJumpUs is a gap or an
// overlap. Below it the difference is the stamps' jitter and the device clock's drift: filtered,
// and once it exceeds kDeadbandUs corrected by stretching or shrinking blocks a few samples at a
// time (at most kMaxPpm of a block's length and never more than kMaxStepUs at once), so a steady
// stream is never cut and a drifting one stays within a few ms of the clock.
//
// Pure value, one per stream, used on one thread.
class AudioTimeline {
public:
    // Beyond this a difference is a real gap (silence) or overlap (cut); the first block, and
    // the first after breakHere(), are placed exactly.
    static constexpr qint64 kJumpUs = 30000;
    // Within this the filtered difference is left alone.
    static constexpr qint64 kDeadbandUs = 2000;
    // Drift is corrected over about this long ...
    static constexpr qint64 kSettleUs = 2000000;
    // ... at most this fast (parts per million of the sound) ...
    static constexpr qint64 kMaxPpm = 2000;
    // ... and by at most this much at once.
    static constexpr qint64 kMaxStepUs = 1000;
    // How long the stamps' jitter is averaged over.
    static constexpr qint64 kFilterUs = 200000;
    // How long a source may hold its sound before handing it over (PulseAudio's sine source hands
    // two seconds at a time): a stream that is later than this behind another is silent, not late.
    static constexpr qint64 kLateUs = 2500000;

    struct Join {
        qint64 silenceFrames = 0;  // silence to hand on before the block
        qint64 dropFrames = 0;     // frames to drop from the block's start (all of them: the block goes)
        qint64 stretchFrames = 0;  // frames to add (negative: remove) spread through what is left
        // What the stream advances by when the block is handed on as said.
        qint64 handedOn(qint64 frames) const
        {
            return dropFrames >= frames ? silenceFrames : silenceFrames + frames - dropFrames + stretchFrames;
        }
    };

    explicit AudioTimeline(int sampleRate) : m_rate(sampleRate > 0 ? sampleRate : 48000) {}

    // For a block of `frames` whose last sample belongs at endUs (µs since the origin).
    Join join(qint64 endUs, qint64 frames);
    // The next block is placed exactly (a known break: a pause, a new device).
    void breakHere() { m_break = true; }
    // The silence that brings the position up to untilUs (µs since the origin); 0 when it is
    // there or beyond.
    qint64 silenceUntil(qint64 untilUs) const;
    // `frames` more were handed on.
    void advance(qint64 frames) { m_frames += frames; }
    qint64 frames() const { return m_frames; }
    int sampleRate() const { return m_rate; }
    // Where the next sample belongs, µs since the origin: counted, never summed.
    qint64 positionUs() const { return usAt(m_frames); }
    qint64 usAt(qint64 frames) const { return frames * 1000000 / m_rate; }
    // Frames in `us`, rounded down (also below zero).
    qint64 framesAt(qint64 us) const;

private:
    int m_rate;
    qint64 m_frames = 0;
    bool m_break = false;
    double m_error = 0;  // filtered difference, frames (positive: the stream is behind)
    double m_carry = 0;  // correction owed but not yet whole frames
};

// `frames` interleaved frames of `channels` channels (32-bit float or signed 16-bit) stretched or
// shrunk to outFrames by linear interpolation: the first and last samples stay, so a block joins
// its neighbours without a click. Used for corrections of a few samples.
QByteArray stretchPcm(const QByteArray& pcm, qint64 frames, qint64 outFrames, int channels, bool isFloat);

}  // namespace orvanta::platform
