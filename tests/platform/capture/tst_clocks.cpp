/*
 * Checks the wall clock, the steady clock and the conversion from one to the other. Real readings
 * are compared with Qt's clock or with each other, so those tests allow for time passing between
 * calls. The rounding test passes in a fixed now instead, which makes its results exact.
 */
#include "platform/capture/Clocks.h"

#include <QDateTime>
#include <QtTest>

using namespace orvanta::platform;

class TestClocks : public QObject {
    Q_OBJECT
private slots:
    void wallClockIsUnixMilliseconds();
    void steadyClockNeverGoesBack();
    void stampOfNowIsNow();
    void ageRoundsToNearestMillisecond_data();
    void ageRoundsToNearestMillisecond();
};

void TestClocks::wallClockIsUnixMilliseconds()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 ours = preciseEpochMs();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(ours >= before && ours <= after);
}

void TestClocks::steadyClockNeverGoesBack()
{
    qint64 last = steadyNowUs();
    for (int i = 0; i < 1000; ++i) {
        const qint64 now = steadyNowUs();
        QVERIFY(now >= last);
        last = now;
    }
    const qint64 start = steadyNowUs();
    QThread::msleep(20);
    const qint64 elapsed = steadyNowUs() - start;
    // A sleep may overrun on a busy machine, so the upper bound is a loose 2 s. It would still
    // catch a clock counting nanoseconds, where 20 ms reads as 20000000.
    QVERIFY2(elapsed >= 20000 && elapsed < 2000000, qPrintable(QString::number(elapsed)));
}

void TestClocks::stampOfNowIsNow()
{
    const qint64 converted = steadyUsToEpochMs(steadyNowUs());
    const qint64 wall = preciseEpochMs();
    // Rounding and the time between the two readings can shift the result by a millisecond.
    QVERIFY2(qAbs(wall - converted) <= 1, qPrintable(QString::number(wall - converted)));
}

void TestClocks::ageRoundsToNearestMillisecond_data()
{
    QTest::addColumn<qint64>("ageUs");
    QTest::addColumn<qint64>("msBeforeNow");
    QTest::newRow("now") << qint64(0) << qint64(0);
    QTest::newRow("499 us") << qint64(499) << qint64(0);
    QTest::newRow("500 us") << qint64(500) << qint64(1);
    QTest::newRow("1499 us") << qint64(1499) << qint64(1);
    QTest::newRow("1500 us") << qint64(1500) << qint64(2);
    QTest::newRow("an hour") << qint64(3600) * 1000000 << qint64(3600) * 1000;
    // A stamp from the future: the division truncates toward zero.
    QTest::newRow("1500 us ahead") << qint64(-1500) << qint64(-1);
}

void TestClocks::ageRoundsToNearestMillisecond()
{
    QFETCH(qint64, ageUs);
    QFETCH(qint64, msBeforeNow);
    const qint64 nowUs = 987654321000;
    const qint64 epochMs = 1700000000000;
    // Each row fits (age + 500) / 1000 in whole numbers: 1499 gives 1999 / 1000 = 1, and 1500
    // gives 2.
    QCOMPARE(steadyUsToEpochMsAt(nowUs - ageUs, nowUs, epochMs), epochMs - msBeforeNow);
}

QTEST_GUILESS_MAIN(TestClocks)
#include "tst_clocks.moc"
