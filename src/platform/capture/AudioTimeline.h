#pragma once

#include <QtGlobal>

namespace orvanta::platform {

// Where a captured sound stream stands on the recording's clock. Sample n of what a capturer hands
// on belongs n / rate seconds after its `started`, so the count of samples handed on is the
// stream's position in time. A captured block, stamped with the instant its last sample was
// captured, continues the stream, overlaps what was handed on already (the first blocks of a new
// device, timed by that device's own latency, or a burst a device held back), or leaves a gap (a
// device that went, a sink that fell silent). join() says what keeps the position on the clock:
// the block's overlapping start is dropped, a gap is silence first. A difference within the
// tolerance is the stamps' own jitter and is left alone, so a steady stream is never cut.
//
// Pure value, one per capture run, used on the capture thread.
class AudioTimeline {
public:
    static constexpr qint64 kToleranceUs = 30000;

    struct Join {
        qint64 silenceFrames = 0;  // silence to hand on before the block
        qint64 dropFrames = 0;     // frames to drop from the block's start (all of them: the block goes)
    };

    explicit AudioTimeline(int sampleRate) : m_rate(sampleRate > 0 ? sampleRate : 48000) {}

    // For a block of `frames` whose last sample was captured at endUs (µs since `started`).
    Join join(qint64 endUs, qint64 frames) const;
    // The silence that brings the position up to untilUs (µs since `started`); 0 when it is
    // there or beyond.
    qint64 silenceUntil(qint64 untilUs) const;
    // `frames` more were handed on.
    void advance(qint64 frames) { m_frames += frames; }
    qint64 frames() const { return m_frames; }
    // Where the next sample belongs, µs since `started`.
    qint64 positionUs() const { return m_frames * 1000000 / m_rate; }

private:
    qint64 framesAt(qint64 us) const { return us * m_rate / 1000000; }

    int m_rate;
    qint64 m_frames = 0;
};

}  // namespace orvanta::platform
