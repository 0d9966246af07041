// How a capturer keeps its sound on the recording's clock: a captured block that overlaps what was
// handed on loses its start, a gap before one is silence, the stamps' jitter is left alone, and a
// run of device changes, each followed by a burst the new device held back, ends where the clock
// is.
#include "platform/capture/AudioTimeline.h"

#include <QtTest>

using orvanta::platform::AudioTimeline;

namespace {

constexpr int kRate = 48000;

// Hands a block on as a capturer does: silence first, the block less what it drops.
void handOn(AudioTimeline& timeline, qint64 endUs, qint64 frames)
{
    const AudioTimeline::Join join = timeline.join(endUs, frames);
    timeline.advance(join.silenceFrames + frames - join.dropFrames);
}

}  // namespace

class TestAudioTimeline : public QObject {
    Q_OBJECT
private slots:
    void joinsABlockToTheStream_data();
    void joinsABlockToTheStream();
    void silenceUntilAnInstant();
    void deviceChangesWithBurstsEndOnTheClock();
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
    timeline.advance(kRate);
    const AudioTimeline::Join join = timeline.join(endUs, frames);
    QCOMPARE(join.silenceFrames, silence);
    QCOMPARE(join.dropFrames, drop);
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
    QVERIFY2(qAbs(timeline.positionUs() - nowUs) <= AudioTimeline::kToleranceUs,
             qPrintable(QStringLiteral("%1 µs handed on after %2 µs").arg(timeline.positionUs()).arg(nowUs)));
}

QTEST_GUILESS_MAIN(TestAudioTimeline)
#include "tst_audio_timeline.moc"
