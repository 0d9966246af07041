// The control bar's frame rate: the frames the file got over the stretch of the recording they
// cover, over the last few ticks, whatever the spacing of the ticks.
#include "ui/main/FrameRateMeter.h"

#include <QtTest>

using namespace orvanta;

namespace {

using Reading = FrameRateMeter::Reading;

Reading at(qint64 frames, qint64 lengthMs)
{
    return { frames, lengthMs * 1000 };
}

} // namespace

class TestFrameRateMeter : public QObject {
    Q_OBJECT
private slots:
    void framesOverTheirStretch_data();
    void framesOverTheirStretch();
};

void TestFrameRateMeter::framesOverTheirStretch_data()
{
    // The reading at the (re)start, then one a tick; the figure of the last tick, and the first
    // reading of its window.
    QTest::addColumn<QList<Reading>>("readings");
    QTest::addColumn<int>("figure");
    QTest::addColumn<int>("windowFrom");
    // Resumed after a pause: the count does not start at 0. A count per tick would read 45.
    QTest::newRow("a late tick") << QList<Reading> { at(1000, 40000), at(1045, 41500) } << 30 << 0;
    // A count per tick would read 15.
    QTest::newRow("early and late ticks")
        << QList<Reading> { at(1000, 40000), at(1012, 40400), at(1021, 40700), at(1036, 41200) } << 30 << 0;
    // The encoder opens after the start.
    QTest::newRow("nothing written at the start") << QList<Reading> { at(0, 0), at(28, 933) } << 30 << 0;
    // A stall of two seconds that the timeline jumped over, one picture in it: 31 frames over
    // three seconds of the recording.
    QTest::newRow("pictures the file missed") << QList<Reading> { at(0, 0), at(30, 1000), at(31, 3000) } << 10 << 0;
    // The same stall four ticks back is out of the window (over all of it the figure would be 19).
    QTest::newRow("only the last three ticks")
        << QList<Reading> { at(0, 0), at(10, 2333), at(40, 3333), at(70, 4333), at(100, 5333) } << 30 << 1;
    QTest::newRow("nothing new") << QList<Reading> { at(0, 0), at(0, 0) } << 0 << 0;
    QTest::newRow("a file at 60 fps") << QList<Reading> { at(0, 0), at(61, 1016), at(119, 1983) } << 60 << 0;
}

void TestFrameRateMeter::framesOverTheirStretch()
{
    QFETCH(QList<Reading>, readings);
    QFETCH(int, figure);
    QFETCH(int, windowFrom);

    FrameRateMeter meter;
    meter.restart(readings.first());
    int last = -1;
    for (qsizetype i = 1; i < readings.size(); ++i)
        last = meter.sample(readings.at(i));
    QCOMPARE(last, figure);
    const QList<Reading>& window = meter.window();
    QCOMPARE(window.size(), readings.size() - windowFrom);
    QCOMPARE(window.first().frames, readings.at(windowFrom).frames);
    QCOMPARE(window.first().lengthUs, readings.at(windowFrom).lengthUs);
    QCOMPARE(window.last().frames, readings.last().frames);
}

QTEST_GUILESS_MAIN(TestFrameRateMeter)
#include "tst_frame_rate_meter.moc"
