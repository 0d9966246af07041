// The mix of microphone and system sound: its stamps are counted from its first sample, so an
// hour of PulseAudio-sized fragments ends where the clock is; a side that sends nothing for a
// while is padded with silence and the other side is kept whole; what a side sends late lands
// where its stamps put it.
#include "recorder/SoundMix.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

using orvanta::services::SoundMix;

namespace {

constexpr int kMixRate = 48000;

QByteArray constant(qint64 frames, float value)
{
    QByteArray pcm(frames * 8, Qt::Uninitialized);
    auto* out = reinterpret_cast<float*>(pcm.data());
    for (qint64 i = 0; i < frames * 2; ++i)
        out[i] = value;
    return pcm;
}

qint64 usAt(qint64 frames) { return frames * 1000000 / kMixRate; }

}  // namespace

class TestSoundMix : public QObject {
    Q_OBJECT
private slots:
    void anHourOfFragmentsStaysOnTheClock();
    void aSilentSideIsPaddedAndTheOtherKept();
};

void TestSoundMix::anHourOfFragmentsStaysOnTheClock()
{
    SoundMix mix;
    QRandomGenerator random(7);
    const qint64 baseUs = 1000000000;
    const QByteArray block = constant(1200, 0.1f);
    qint64 micFrames = 0;
    qint64 loopFrames = 0;
    qint64 mixed = 0;
    qint64 worstUs = 0;
    const qint64 hour = qint64(3600) * kMixRate;
    while (micFrames < hour) {
        // Each side in fragments of 300 to 1200 frames, stamped by its own count.
        const qint64 m = 300 + random.bounded(901);
        mix.push(SoundMix::Mic, block.left(m * 8), baseUs + usAt(micFrames));
        micFrames += m;
        while (loopFrames < micFrames) {
            const qint64 l = 300 + random.bounded(901);
            mix.push(SoundMix::Loopback, block.left(l * 8), baseUs + usAt(loopFrames));
            loopFrames += l;
        }
        for (const SoundMix::Chunk& chunk : mix.take()) {
            worstUs = std::max(worstUs, qAbs(chunk.startUs - (baseUs + usAt(mixed))));
            mixed += chunk.frames;
        }
    }
    QVERIFY2(worstUs <= 1000, qPrintable(QStringLiteral("a stamp %1 µs off the clock").arg(worstUs)));
    QVERIFY(mixed >= hour - 1200);
    QCOMPARE(mix.paddedFrames(SoundMix::Mic), qint64(0));
    QCOMPARE(mix.paddedFrames(SoundMix::Loopback), qint64(0));
}

// 8 s in which the microphone sends nothing (a suspended source), longer than a side may be
// late: the system sound goes on whole, the microphone's part is silence, and the microphone's
// sound after the silence is where its stamps put it.
void TestSoundMix::aSilentSideIsPaddedAndTheOtherKept()
{
    SoundMix mix;
    const qint64 baseUs = 5000000;
    const qint64 block = 480;
    const qint64 silentFrom = 2 * kMixRate;
    const qint64 silentTo = 10 * kMixRate;
    const qint64 total = 14 * kMixRate;
    QByteArray out;
    for (qint64 at = 0; at < total; at += block) {
        mix.push(SoundMix::Loopback, constant(block, 0.5f), baseUs + usAt(at));
        if (at < silentFrom || at >= silentTo)
            mix.push(SoundMix::Mic, constant(block, 0.25f), baseUs + usAt(at));
        for (const SoundMix::Chunk& chunk : mix.take()) {
            QCOMPARE(chunk.startUs, baseUs + usAt(out.size() / 8));
            out.append(chunk.pcm);
        }
    }
    for (const SoundMix::Chunk& chunk : mix.flush())
        out.append(chunk.pcm);
    QCOMPARE(out.size() / 8, total);
    const auto* v = reinterpret_cast<const float*>(out.constData());
    const float both = 0.5f * 0.7f + 0.25f * 0.7f;
    const float loopOnly = 0.5f * 0.7f;
    for (qint64 i = 0; i < total; ++i) {
        const bool silentMic = i >= silentFrom && i < silentTo;
        if (v[2 * i] != (silentMic ? loopOnly : both))
            QFAIL(qPrintable(QStringLiteral("frame %1 (%2 s): %3").arg(i).arg(double(i) / kMixRate).arg(v[2 * i])));
    }
    QVERIFY(mix.paddedFrames(SoundMix::Mic) > 0);
    QCOMPARE(mix.paddedFrames(SoundMix::Loopback), qint64(0));
}

QTEST_GUILESS_MAIN(TestSoundMix)
#include "tst_sound_mix.moc"
