#include "cut/FrameTime.h"
#include "cut/MediaProbe.h"

#include <QtTest>

using namespace orvanta::services::cutexport;

namespace
{

// Pictures at irregular times, as a phone writes them: 25 a second on average, 20 to 50 ms apart.
SourceInfo irregularSource()
{
    SourceInfo s;
    s.ok = true;
    s.frameRateNum = 100;
    s.frameRateDen = 1;
    for (int n = 0; n < 300; ++n)
        s.framesUs.append(qint64(n) * 40000 + 10000 * (n % 3));
    return s;
}

} // namespace

class TestFrameTime : public QObject
{
    Q_OBJECT
private slots:
    void gridTimes_data();
    void gridTimes();
    void fractionsAreReduced();
    void picturesOffTheGridKeepTheirTimes();
};

void TestFrameTime::gridTimes_data()
{
    QTest::addColumn<qint64>("num");
    QTest::addColumn<qint64>("den");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("frame"); // the nearest frame
    QTest::addColumn<qint64>("us"); // where it starts
    // NTSC over ten hours: the last second, and a whole hour's frame count.
    QTest::newRow("30000/1001, 9:59:59") << 30000ll << 1001ll << 35999000ll << 1078891ll << 35998996366ll;
    QTest::newRow("30000/1001, 10 h") << 30000ll << 1001ll << 36000000ll << 1078921ll << 35999997366ll;
    // An MP4's average rate when its last frame is off the grid: frame × den × 10^6 overflows 64
    // bits after 2.8 hours.
    QTest::newRow("323999999/10800000, 3:59:00") << 323999999ll << 10800000ll << 14340000ll << 430200ll << 14340000044ll;
    QTest::newRow("323999999/10800000, 10 h") << 323999999ll << 10800000ll << 36000000ll << 1080000ll << 36000000111ll;
    QTest::newRow("1000 fps, 10 h less a millisecond") << 1000ll << 1ll << 35999999ll << 35999999ll << 35999999000ll;
    QTest::newRow("a half rounds up") << 50ll << 1ll << 10ll << 1ll << 20000ll;
    QTest::newRow("start") << 323999999ll << 10800000ll << 0ll << 0ll << 0ll;
}

void TestFrameTime::gridTimes()
{
    QFETCH(qint64, num);
    QFETCH(qint64, den);
    QFETCH(qint64, ms);
    QFETCH(qint64, frame);
    QFETCH(qint64, us);
    const FrameRate rate(num, den);
    QCOMPARE(rate.frameOfMs(ms), frame);
    QCOMPARE(rate.usOfFrame(frame), us);
    // A frame's start reads back as that frame.
    QCOMPARE(rate.frameOfUs(us), frame);
}

void TestFrameTime::fractionsAreReduced()
{
    const FrameRate ntsc(60000, 2002);
    QCOMPARE(std::make_pair(ntsc.num(), ntsc.den()), std::make_pair(30000ll, 1001ll));
    QCOMPARE(ntsc.frameUs(), qint64(33366));
    for (const auto& [num, den] : { std::make_pair(0, 1), std::make_pair(30, 0), std::make_pair(-30, 1) }) {
        const FrameRate none(num, den);
        QVERIFY(!none.isValid());
        QCOMPARE(none.frameOfMs(1000), qint64(0));
        QCOMPARE(none.usOfFrame(30), qint64(0));
    }
}

void TestFrameTime::picturesOffTheGridKeepTheirTimes()
{
    const SourceInfo irregular = irregularSource();
    QVERIFY(keepsOwnTimes(irregular));
    // Half the shortest distance between two pictures (20 ms), at most half a frame of the grid
    // (5 ms at 100 a second, 20 ms at 25).
    QCOMPARE(pictureMarginUs(irregular), qint64(5000));
    SourceInfo coarse = irregular;
    coarse.frameRateNum = 25;
    QCOMPARE(pictureMarginUs(coarse), qint64(10000));
    // The first four seconds show 100 of the pictures, however fine the grid.
    QCOMPARE(picturesIn(irregular, 0, 4000000, 5000), std::make_pair(qsizetype(0), qsizetype(100)));
    QCOMPARE(picturesIn(coarse, 0, 4000000, 10000), std::make_pair(qsizetype(0), qsizetype(100)));
    // A picture 10 ms after a cut belongs to the span after it; so does one 1 ms before it, read
    // at the margin. An empty span holds none.
    QCOMPARE(picturesIn(irregular, 110000, 170000, 5000), std::make_pair(qsizetype(3), qsizetype(4)));
    QCOMPARE(picturesIn(irregular, 121000, 175000, 5000), std::make_pair(qsizetype(3), qsizetype(4)));
    QCOMPARE(picturesIn(irregular, 130000, 130000, 5000), std::make_pair(qsizetype(4), qsizetype(4)));

    // On the grid: one picture on every frame, within a quarter frame (Matroska's milliseconds).
    SourceInfo grid;
    grid.frameRateNum = 30;
    grid.frameRateDen = 1;
    for (int n = 0; n < 90; ++n)
        grid.framesUs.append(n * 1000 / 30 * 1000);
    QVERIFY(!keepsOwnTimes(grid));
    SourceInfo stalled = grid;
    stalled.framesUs.removeAt(40); // a frame missing after a stall
    QVERIFY(keepsOwnTimes(stalled));
    // 1000 pictures a second on a rate that says 1000000/1001: the grid drifts off the pictures.
    SourceInfo drifting;
    drifting.frameRateNum = 1000000;
    drifting.frameRateDen = 1001;
    for (int n = 0; n < 3000; ++n)
        drifting.framesUs.append(n * 1000);
    QVERIFY(keepsOwnTimes(drifting));
    QVERIFY(!keepsOwnTimes(SourceInfo()));
}

QTEST_GUILESS_MAIN(TestFrameTime)
#include "tst_frame_time.moc"
