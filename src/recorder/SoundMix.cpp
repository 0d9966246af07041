/*
 * Places blocks of stereo float sound on a timeline and mixes two such streams into one. Pushed
 * blocks are cut, stretched or preceded by silence as the side's timeline decides, then wait in
 * that side's buffer; take() evens the sides up, mixes their common length and removes it from
 * both. Each side's end equals m_mixed plus its buffered frames, so the buffer and the timeline
 * must always move together.
 */
#include "recorder/SoundMix.h"

#include <algorithm>
#include <cstring>

namespace orvanta::services {

namespace {
constexpr int kBytesPerFrame = 8;
// Two samples of 0.5 mix to 0.7; two of 1.0 would give 1.4 and are clamped to 1.0. A side playing
// alone is scaled too.
constexpr float kGain = 0.7f;
}  // namespace

QByteArray placeBlock(platform::AudioTimeline& timeline, qint64 originUs, const QByteArray& block, qint64 endUs,
                      qint64* startUs)
{
    qint64 frames = block.size() / kBytesPerFrame;
    const platform::AudioTimeline::Join join = timeline.join(endUs, frames);
    // The gap is counted before *startUs is read, so the stamp falls after it.
    timeline.advance(join.silenceFrames);
    *startUs = originUs + timeline.positionUs();
    if (join.dropFrames >= frames)
        return {};
    // For example, 480 frames with 100 to drop lose their first 800 bytes; 380 remain, and a
    // stretch of 2 makes 382.
    QByteArray out = join.dropFrames > 0 ? block.mid(join.dropFrames * kBytesPerFrame) : block;
    frames -= join.dropFrames;
    if (join.stretchFrames != 0) {
        out = platform::stretchPcm(out, frames, frames + join.stretchFrames, 2, true);
        frames += join.stretchFrames;
    }
    timeline.advance(frames);
    return out;
}

void SoundMix::push(Side side, const QByteArray& pcm, qint64 startUs)
{
    const qint64 frames = pcm.size() / kBytesPerFrame;
    if (frames <= 0)
        return;
    // The first block from either side sets the zero point both timelines share.
    if (m_baseUs < 0)
        m_baseUs = startUs;
    Input& in = m_in[side];
    const qint64 endUs = startUs - m_baseUs + in.timeline.usAt(frames);
    const platform::AudioTimeline::Join join = in.timeline.join(endUs, frames);
    // Unlike placeBlock, the gap becomes real silence in the buffer, because take() pairs the two
    // sides by position.
    if (join.silenceFrames > 0)
        padTo(side, endOf(side) + join.silenceFrames, false);
    if (join.dropFrames >= frames)
        return;
    qint64 kept = frames - join.dropFrames;
    QByteArray block = join.dropFrames > 0 ? pcm.mid(join.dropFrames * kBytesPerFrame) : pcm;
    if (join.stretchFrames != 0) {
        block = platform::stretchPcm(block, kept, kept + join.stretchFrames, 2, true);
        kept += join.stretchFrames;
    }
    in.timeline.advance(kept);
    in.buffer.append(block);
}

void SoundMix::padTo(Side side, qint64 frames, bool late)
{
    Input& in = m_in[side];
    const qint64 missing = frames - endOf(side);
    if (missing <= 0)
        return;
    in.buffer.append(QByteArray(missing * kBytesPerFrame, '\0'));
    in.timeline.advance(missing);
    if (late)
        in.padded += missing;
}

QList<SoundMix::Chunk> SoundMix::take()
{
    const qint64 late = m_in[Mic].timeline.framesAt(platform::AudioTimeline::kLateUs);
    // With late at 4800 and the other side at 48000 frames, a slow side is padded to 43200, a lost
    // one to 48000.
    for (const Side side : {Mic, Loopback}) {
        const Side other = side == Mic ? Loopback : Mic;
        if (m_in[side].lost)
            padTo(side, endOf(other), true);
        else
            padTo(side, endOf(other) - late, true);
    }
    QList<Chunk> chunks;
    const qint64 n = std::min(m_in[Mic].buffer.size(), m_in[Loopback].buffer.size()) / kBytesPerFrame;
    if (n <= 0)
        return chunks;
    Chunk chunk;
    chunk.pcm = QByteArray(n * kBytesPerFrame, Qt::Uninitialized);
    chunk.frames = int(n);
    // Must be read before m_mixed grows, as it stamps the chunk's first frame.
    chunk.startUs = m_baseUs + m_in[Mic].timeline.usAt(m_mixed);
    const qsizetype samples = n * 2;
    const char* mic = m_in[Mic].buffer.constData();
    const char* loop = m_in[Loopback].buffer.constData();
    char* out = chunk.pcm.data();
    for (qsizetype i = 0; i < samples; ++i) {
        float a = 0;
        float b = 0;
        // memcpy, since a byte buffer promises no float alignment.
        std::memcpy(&a, mic + i * 4, 4);
        std::memcpy(&b, loop + i * 4, 4);
        const float mixed = std::clamp(a * kGain + b * kGain, -1.0f, 1.0f);
        std::memcpy(out + i * 4, &mixed, 4);
    }
    m_in[Mic].buffer.remove(0, n * kBytesPerFrame);
    m_in[Loopback].buffer.remove(0, n * kBytesPerFrame);
    m_mixed += n;
    chunks.append(chunk);
    return chunks;
}

QList<SoundMix::Chunk> SoundMix::flush()
{
    // Evening up first leaves take() nothing to pad, so everything held is mixed and paddedFrames
    // stays unchanged.
    const qint64 end = std::max(endOf(Mic), endOf(Loopback));
    padTo(Mic, end, false);
    padTo(Loopback, end, false);
    return take();
}

}  // namespace orvanta::services
