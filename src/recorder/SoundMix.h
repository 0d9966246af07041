#pragma once

#include "platform/capture/AudioTimeline.h"

#include <QByteArray>
#include <QList>

namespace orvanta::services {

// Places a block of one sound stream (48 kHz stereo float) on the steady clock by the time rules
// of `timeline`, whose origin is originUs: returns what of the block goes on (its overlapping
// start cut, stretched or shrunk a few samples for drift; empty when nothing is left) and sets
// *startUs to where it starts. A gap before it is left as a gap: who consumes the stream fills it.
QByteArray placeBlock(platform::AudioTimeline& timeline, qint64 originUs, const QByteArray& block, qint64 endUs,
                      qint64* startUs);

// Mixes the microphone and the system sound into one track. Each side is placed on the steady
// clock by its own time rules, so a gap in one side is silence and an overlap is cut; the mix
// takes both sides up to where both have sound. A side that stands more than
// AudioTimeline::kLateUs behind the other, or whose capturer ended, is padded with silence: one
// side is never dropped because the other is late. The stamps of the mix are counted, the first
// sample's instant plus mixed frames × 10⁶ / rate.
//
// Pure value, used on the recording service's thread.
class SoundMix {
public:
    enum Side { Mic = 0, Loopback = 1 };
    struct Chunk {
        QByteArray pcm;
        int frames = 0;
        qint64 startUs = 0;  // steady clock
    };

    // A block of `side` that starts at startUs on the steady clock.
    void push(Side side, const QByteArray& pcm, qint64 startUs);
    // The side's capturer ended: silence stands in for it from here on.
    void setLost(Side side) { m_in[side].lost = true; }
    // What can be mixed now.
    QList<Chunk> take();
    // At the stop: everything held, the side that is behind padded to the other.
    QList<Chunk> flush();
    // Frames of silence the mix put in for a late or lost side (not for a gap in a side's own
    // stamps, nor at the stop).
    qint64 paddedFrames(Side side) const { return m_in[side].padded; }
    qint64 mixedFrames() const { return m_mixed; }

private:
    struct Input {
        platform::AudioTimeline timeline{kRate};  // the side's sound since the mix's origin
        QByteArray buffer;                         // what is not mixed yet
        bool lost = false;
        qint64 padded = 0;
    };
    static constexpr int kRate = 48000;
    static constexpr int kBytesPerFrame = 8;

    // Silence up to `frames`; `late` counts it as standing in for a late or lost side.
    void padTo(Side side, qint64 frames, bool late);
    qint64 endOf(Side side) const { return m_in[side].timeline.frames(); }

    Input m_in[2];
    qint64 m_baseUs = -1;
    qint64 m_mixed = 0;
};

}  // namespace orvanta::services
