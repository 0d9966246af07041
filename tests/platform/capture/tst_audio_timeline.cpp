// How sound is kept on a clock: a captured block that overlaps what was handed on loses its
// start, a gap before one is silence, the stamps' jitter is left alone, a device clock that
// drifts is followed in steps no one hears, and a run of device changes, each followed by a
// burst the new device held back, ends where the clock is.
#include "platform/capture/AudioTimeline.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using orvanta::platform::AudioTimeline;

namespace {

constexpr int kRate = 48000;

// Hands a block on as a capturer does: silence first, the block less what it drops, stretched.
AudioTimeline::Join handOn(AudioTimeline& timeline, qint64 endUs, qint64 frames)
{
    const AudioTimeline::Join join = timeline.join(endUs, frames);
    timeline.advance(join.handedOn(frames));
    return join;
}

}  // namespace

class TestAudioTimeline : public QObject {
    Q_OBJECT
private slots:
    void joinsABlockToTheStream_data();
    void joinsABlockToTheStream();
    void silenceUntilAnInstant();
    void deviceChangesWithBurstsEndOnTheClock();
    void driftingClockIsFollowedInInaudibleSteps_data();
    void driftingClockIsFollowedInInaudibleSteps();
    void stretchKeepsTheEndsOfABlock();
};

void TestAudioTimeline::joinsABlockToTheStream_data()
{
    QTest::addColumn<qint64>("endUs");   // the block's last sample captured at, with 1 s handed on
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("silence");
    QTest::addColumn<qint64>("drop");
    QTest::newRow("continues") << qint64(1010000) << qint64(480) << qint64(0) << qint64(0);
    QTest::newRow("stamped 25 ms early") << qint64(985000) << qint64(480) << qint64(0) << qint64(0);
    QTest::newRow("stamped 25 ms late") << qint64(1035000) << qint64(480) << qint64(0) << qint64(0);
    QTest::newRow("gap of half a second") << qint64(1510000) << qint64(480) << qint64(24000) << qint64(0);
    // A 2 s burst that ends 50 ms past the stream: only those 50 ms are new.
    QTest::newRow("burst overlapping") << qint64(1050000) << qint64(96000) << qint64(0) << qint64(93600);
    QTest::newRow("wholly handed on already") << qint64(500000) << qint64(480) << qint64(0) << qint64(480);
    QTest::newRow("empty block") << qint64(3000000) << qint64(0) << qint64(0) << qint64(0);
}

void TestAudioTimeline::joinsABlockToTheStream()
{
    QFETCH(qint64, endUs);
    QFETCH(qint64, frames);
    QFETCH(qint64, silence);
    QFETCH(qint64, drop);
    AudioTimeline timeline(kRate);
    handOn(timeline, 1000000, kRate);
    QCOMPARE(timeline.frames(), qint64(kRate));
    const AudioTimeline::Join join = timeline.join(endUs, frames);
    QCOMPARE(join.silenceFrames, silence);
    QCOMPARE(join.dropFrames, drop);
    // Jitter is never corrected by more than a millisecond at once.
    QVERIFY(qAbs(join.stretchFrames) <= kRate / 1000);
}

void TestAudioTimeline::silenceUntilAnInstant()
{
    AudioTimeline timeline(16000);
    timeline.advance(16000);
    QCOMPARE(timeline.positionUs(), qint64(1000000));
    QCOMPARE(timeline.silenceUntil(1500000), qint64(8000));
    QCOMPARE(timeline.silenceUntil(1000000), qint64(0));
    QCOMPARE(timeline.silenceUntil(400000), qint64(0));
}

void TestAudioTimeline::deviceChangesWithBurstsEndOnTheClock()
{
    AudioTimeline timeline(kRate);
    qint64 nowUs = 0;
    for (int change = 0; change < 6; ++change) {
        // A second of 10 ms blocks, each stamped when it was captured.
        for (int i = 0; i < 100; ++i) {
            nowUs += 10000;
            handOn(timeline, nowUs, 480);
        }
        // The device changes: silence stands in up to a little behind now while the new one is
        // opened, whose first block is the two seconds it held, timed as captured up to now.
        nowUs += 300000;
        timeline.advance(timeline.silenceUntil(nowUs - 20000));
        handOn(timeline, nowUs, 2 * kRate);
    }
    QVERIFY2(qAbs(timeline.positionUs() - nowUs) <= AudioTimeline::kJumpUs,
             qPrintable(QStringLiteral("%1 µs handed on after %2 µs").arg(timeline.positionUs()).arg(nowUs)));
}

// An hour of a device whose clock runs fast or slow against the recording's, in 10 ms blocks
// stamped with a few ms of jitter: every correction is at most 1 ms (no block dropped, no
// silence put in) and the sound never leaves the clock by more than 30 ms.
void TestAudioTimeline::driftingClockIsFollowedInInaudibleSteps_data()
{
    QTest::addColumn<int>("ppm");
    QTest::addColumn<int>("blockFrames");
    QTest::newRow("+100 ppm") << 100 << 480;
    QTest::newRow("-100 ppm") << -100 << 480;
    QTest::newRow("+300 ppm") << 300 << 480;
    QTest::newRow("-300 ppm") << -300 << 480;
    QTest::newRow("+300 ppm, odd blocks") << 300 << 441;
    QTest::newRow("-300 ppm, 2 s bursts") << -300 << 96000;
}

void TestAudioTimeline::driftingClockIsFollowedInInaudibleSteps()
{
    QFETCH(int, ppm);
    QFETCH(int, blockFrames);
    AudioTimeline timeline(kRate);
    QRandomGenerator random(12345);
    // The device produces kRate × (1 + ppm) samples per second of the recording's clock.
    const double deviceRate = kRate * (1.0 + ppm / 1e6);
    qint64 deviceFrames = 0;
    qint64 largestStep = 0;
    qint64 worstUs = 0;
    qint64 stretched = 0;
    const qint64 hourFrames = qint64(3600) * kRate;
    while (deviceFrames < hourFrames) {
        deviceFrames += blockFrames;
        const qint64 trueEndUs = qint64(std::llround(double(deviceFrames) * 1e6 / deviceRate));
        const qint64 stampUs = trueEndUs + qint64(random.bounded(4000)) - 2000;
        const AudioTimeline::Join join = handOn(timeline, stampUs, blockFrames);
        const qint64 step = join.silenceFrames + join.dropFrames + qAbs(join.stretchFrames);
        largestStep = std::max(largestStep, step);
        stretched += join.stretchFrames;
        worstUs = std::max(worstUs, qAbs(timeline.positionUs() - trueEndUs));
    }
    const QString report = QStringLiteral("largest correction %1 frames, worst %2 µs off, %3 frames stretched")
                               .arg(largestStep)
                               .arg(worstUs)
                               .arg(stretched);
    QVERIFY2(largestStep <= kRate / 1000, qPrintable(report));
    QVERIFY2(worstUs <= 30000, qPrintable(report));
    // The drift was followed, not ignored: an hour at |ppm| needs |ppm| × 3600 µs × rate frames.
    QVERIFY2(qAbs(stretched + double(ppm) * 0.0036 * kRate) < 0.01 * kRate, qPrintable(report));
}

void TestAudioTimeline::stretchKeepsTheEndsOfABlock()
{
    QByteArray pcm(480 * 8, Qt::Uninitialized);
    auto* in = reinterpret_cast<float*>(pcm.data());
    for (int i = 0; i < 480; ++i)
        in[2 * i] = in[2 * i + 1] = float(i) / 480.0f;
    const QByteArray longer = orvanta::platform::stretchPcm(pcm, 480, 481, 2, true);
    QCOMPARE(longer.size(), 481 * 8);
    const auto* out = reinterpret_cast<const float*>(longer.constData());
    QCOMPARE(out[0], in[0]);
    QCOMPARE(out[2 * 480 + 1], in[2 * 479 + 1]);
    for (int j = 1; j < 481; ++j)
        QVERIFY(out[2 * j] >= out[2 * (j - 1)]);
    QByteArray s16(4 * 2, '\0');
    reinterpret_cast<qint16*>(s16.data())[0] = 1000;
    reinterpret_cast<qint16*>(s16.data())[3] = -1000;
    QCOMPARE(orvanta::platform::stretchPcm(s16, 2, 3, 2, false).size(), 3 * 4);
}

QTEST_GUILESS_MAIN(TestAudioTimeline)
#include "tst_audio_timeline.moc"
