// The control bar's frame rate: frames written over the real time they took, over the last few
// ticks, whatever the spacing of the ticks.
#include "ui/main/FrameRateMeter.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>

using namespace orvanta;

class TestFrameRateMeter : public QObject {
    Q_OBJECT
private slots:
    void framesOverTheRealTime_data();
    void framesOverTheRealTime();
};

void TestFrameRateMeter::framesOverTheRealTime_data()
{
    // Each tick: the wait before it and the frames the file gained in it. The figure of the last
    // tick is checked against the waits the machine really took; at exact waits it reads 30.
    QTest::addColumn<QList<int>>("waitsMs");
    QTest::addColumn<QList<int>>("gained");
    // A count per tick would read 45: the tick came half a second late.
    QTest::newRow("a late tick") << QList<int> { 1500 } << QList<int> { 45 };
    // A count per tick would read 15.
    QTest::newRow("early and late ticks") << QList<int> { 400, 300, 500 } << QList<int> { 12, 9, 15 };
    // A burst four ticks back is out of the figure (it would read 85).
    QTest::newRow("only the last three ticks") << QList<int> { 400, 400, 400, 400 } << QList<int> { 100, 12, 12, 12 };
    QTest::newRow("no frames") << QList<int> { 300, 300 } << QList<int> { 0, 0 };
}

void TestFrameRateMeter::framesOverTheRealTime()
{
    QFETCH(QList<int>, waitsMs);
    QFETCH(QList<int>, gained);

    // The meter reads its clock somewhere between `before` and `after` of each call.
    struct Call {
        qint64 before;
        qint64 after;
        qint64 frames;
    };
    QElapsedTimer clock;
    clock.start();
    FrameRateMeter meter;
    QList<Call> calls;
    qint64 frames = 1000; // a recording resumed after a pause: the count does not start at 0
    qint64 before = clock.elapsed();
    meter.restart(frames);
    calls.append({ before, clock.elapsed(), frames });
    int figure = -1;
    for (int i = 0; i < waitsMs.size(); ++i) {
        QTest::qWait(waitsMs.at(i));
        frames += gained.at(i);
        before = clock.elapsed();
        figure = meter.sample(frames);
        calls.append({ before, clock.elapsed(), frames });
    }

    const Call& last = calls.last();
    const Call& first = calls.at(qMax(0, calls.size() - 1 - FrameRateMeter::kWindowTicks));
    const qint64 count = last.frames - first.frames;
    const qint64 longest = last.after - first.before;
    const qint64 shortest = qMax<qint64>(last.before - first.after, 1);
    const int low = int(std::lround(double(count) * 1000.0 / double(longest)));
    const int high = int(std::lround(double(count) * 1000.0 / double(shortest)));
    const QString figures = QStringLiteral("figure %1, %2 frames in %3..%4 ms").arg(figure).arg(count).arg(shortest).arg(longest);
    QVERIFY2(figure >= low && figure <= high, qPrintable(figures));
}

QTEST_GUILESS_MAIN(TestFrameRateMeter)
#include "tst_frame_rate_meter.moc"
