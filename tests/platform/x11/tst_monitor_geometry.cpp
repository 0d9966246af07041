// Monitor geometry between logical and physical pixels (with injected monitor lists, since
// Xvfb has one monitor at scale 1) and the RandR monitor list of a real X server.
#include "platform/capture/PlatformFactories.h"
#include "platform/x11/MonitorGeometry.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QtTest>

using namespace orvanta::platform;

namespace {

// outputIndex follows index and adapterIndex stays 0, which applyRegionFillsTheSpec depends on:
// for the second monitor it expects output 1 on adapter 0. The name fields keep their defaults,
// since the geometry checks do not read them.
MonitorInfo monitor(int index, const QRect& geometry, double scale, bool primary)
{
    MonitorInfo m;
    m.index = index;
    m.adapterIndex = 0;
    m.outputIndex = index;
    m.geometry = geometry;
    m.scale = scale;
    m.primary = primary;
    return m;
}

// A 2880x1800 primary at 150 % and a 1920x1080 at 100 % to its right.
QList<MonitorInfo> twoMonitors()
{
    // Only the size is divided by the scale; the origin stays as given. Monitor 0 therefore covers
    // logical x 0 to 1919 while monitor 1 still starts at 2880, which leaves the gap from 1920 to
    // 2879 that some rows below aim at.
    return {monitor(0, QRect(0, 0, 2880, 1800), 1.5, true), monitor(1, QRect(2880, 0, 1920, 1080), 1.0, false)};
}

}  // namespace

// All slots but the last compute on hand-made monitor lists; randrListsTheXvfbScreen alone starts
// an X server.
class TestMonitorGeometry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_env = std::make_unique<orvanta::test::TestEnv>(); }
    void logicalGeometryAndDescription();
    void logicalRectToRegion_data();
    void logicalRectToRegion();
    void applyRegionFillsTheSpec();
    void physicalToLogicalAndCaptureRect();
    void randrListsTheXvfbScreen();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestMonitorGeometry::logicalGeometryAndDescription()
{
    // 2880 / 1.5 = 1920 and 1800 / 1.5 = 1200.
    QCOMPARE(monitorLogicalGeometry(twoMonitors()[0]), QRect(0, 0, 1920, 1200));
    // A scale of 0 must count as 100 %, or the size would be divided by zero.
    MonitorInfo noScale = monitor(2, QRect(10, 20, 800, 600), 0.0, false);
    QCOMPARE(monitorLogicalGeometry(noScale), QRect(10, 20, 800, 600));
    // The star marks the primary monitor, and the sizes are the logical ones.
    QCOMPARE(describeMonitorsLogical(twoMonitors()), QStringLiteral("0*(1920x1200@150%), 1(1920x1080@100%)"));
    QCOMPARE(describeMonitorsLogical({noScale}), QStringLiteral("2(800x600@100%)"));
    QCOMPARE(describeMonitorsLogical({}), QString());
}

void TestMonitorGeometry::logicalRectToRegion_data()
{
    QTest::addColumn<QList<MonitorInfo>>("monitors");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("region");  // null = failure
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    const QList<MonitorInfo> two = twoMonitors();
    const QList<MonitorInfo> at125 = {monitor(0, QRect(0, 0, 2400, 1500), 1.25, true)};
    QTest::newRow("too narrow") << two << QRect(0, 0, 15, 200) << QRect() << -1
                                << "rect 太小（宽高至少 16 逻辑像素）";
    // Position and size are both multiplied by 1.5: 100 becomes 150 and 16 becomes 24. 16 is the
    // smallest side accepted; the row above fails with 15.
    QTest::newRow("16x16 passes") << two << QRect(100, 100, 16, 16) << QRect(150, 150, 24, 24) << 0 << "";
    // 17 * 1.25 = 21.25, which goes down to the even number 20.
    QTest::newRow("17 at 125% becomes 20") << at125 << QRect(0, 0, 17, 17) << QRect(0, 0, 20, 20) << 0 << "";
    // The region is relative to its monitor: 2980 - 2880 = 100, at scale 1.
    QTest::newRow("second monitor") << two << QRect(2980, 100, 200, 100) << QRect(100, 100, 200, 100) << 1 << "";
    // 4700 - 2880 = 1820, so only 100 of the 300 pixels fit into the monitor's width of 1920.
    QTest::newRow("clipped at the right edge")
        << two << QRect(4700, 0, 300, 100) << QRect(1820, 0, 100, 100) << 1 << "";
    // Logical monitor 0 ends at x 1919: a rect centred in the gap up to 2880 overlaps monitor 0.
    QTest::newRow("centre in a gap") << two << QRect(1900, 0, 100, 100) << QRect(2850, 0, 30, 150) << 0 << "";
    QTest::newRow("nowhere") << two << QRect(-500, -500, 100, 100) << QRect() << -1 << "rect 不在任何显示器上";
    // An empty monitor list gives the same error as a rect that lies outside every monitor.
    QTest::newRow("no monitors") << QList<MonitorInfo>() << QRect(0, 0, 100, 100) << QRect() << -1
                                 << "rect 不在任何显示器上";
    // Only x 1910 to 1919 lies on monitor 0. Those 10 logical pixels are too few, although the
    // rect itself is large enough; the 20 pixels left in the gap row pass.
    QTest::newRow("sliver") << two << QRect(1910, 0, 100, 100) << QRect() << -1 << "rect 与显示器的交集太小";
}

void TestMonitorGeometry::logicalRectToRegion()
{
    QFETCH(QList<MonitorInfo>, monitors);
    QFETCH(QRect, rect);
    QFETCH(QRect, region);
    QFETCH(int, index);
    QFETCH(QString, error);
    // A value that is neither a list index nor the usual -1, so any write on the failure path
    // shows.
    int chosen = -7;
    QString text;
    const std::optional<QRect> got = logicalRectToMonitorRegion(rect, monitors, &chosen, &text);
    if (region.isNull()) {
        QVERIFY(!got);
        QCOMPARE(text, error);
        QCOMPARE(chosen, -7);  // untouched on failure
    } else {
        QVERIFY2(got, qPrintable(text));
        QCOMPARE(*got, region);
        QCOMPARE(chosen, index);
        QCOMPARE(got->width() % 2, 0);
        QCOMPARE(got->height() % 2, 0);
    }
}

void TestMonitorGeometry::applyRegionFillsTheSpec()
{
    ScreenCaptureSpec spec;
    // The error pointer is optional.
    QVERIFY(applyLogicalRegion(QRect(2980, 100, 200, 100), twoMonitors(), &spec));
    QCOMPARE(spec.monitorIndex, 1);
    QCOMPARE(spec.outputIndex, 1);
    QCOMPARE(spec.adapterIndex, 0);
    QCOMPARE(spec.region, QRect(100, 100, 200, 100));

    ScreenCaptureSpec untouched;
    QString error;
    // 8 is below the minimum of 16, so the call fails and the spec must keep its defaults, checked
    // next.
    QVERIFY(!applyLogicalRegion(QRect(0, 0, 8, 8), twoMonitors(), &untouched, &error));
    QCOMPARE(untouched.monitorIndex, -1);
    QVERIFY(untouched.region.isNull());
    QVERIFY(!applyLogicalRegion(QRect(0, 0, 100, 100), twoMonitors(), nullptr));
}

void TestMonitorGeometry::physicalToLogicalAndCaptureRect()
{
    const QList<MonitorInfo> two = twoMonitors();
    // On monitor 0 each number is divided by 1.5: 300 becomes 200 and 150 becomes 100.
    QCOMPARE(physicalRectToLogical(QRect(300, 150, 600, 300), two), QRect(200, 100, 400, 200));
    // A rect on no monitor has no scale to apply and comes back unchanged.
    QCOMPARE(physicalRectToLogical(QRect(-900, -900, 10, 10), two), QRect(-900, -900, 10, 10));

    ScreenCaptureSpec whole;
    QCOMPARE(captureLogicalRect(whole, two), QRect(0, 0, 1920, 1200));  // primary, whole
    ScreenCaptureSpec region;
    region.monitorIndex = 0;
    // With a monitor index set, the region is in physical pixels from that monitor's origin: 150 /
    // 1.5 = 100 and 300 / 1.5 = 200.
    region.region = QRect(150, 150, 300, 150);
    QCOMPARE(captureLogicalRect(region, two), QRect(100, 100, 200, 100));
    ScreenCaptureSpec window;
    window.windowHandle = 42;
    // With a window handle, the region is in desktop coordinates, not offsets from a monitor. It
    // lies on monitor 1 at 100 %, so the numbers stay the same.
    window.region = QRect(2980, 10, 100, 50);
    QCOMPARE(captureLogicalRect(window, two), QRect(2980, 10, 100, 50));
    ScreenCaptureSpec unknown;
    // An index that is not in the list gives an empty rect instead of falling back to the primary.
    unknown.monitorIndex = 9;
    QVERIFY(captureLogicalRect(unknown, two).isEmpty());
    QVERIFY(captureLogicalRect(whole, {}).isEmpty());
}

void TestMonitorGeometry::randrListsTheXvfbScreen()
{
    // The server has to run before the capturer asks for its monitors, and the sizes below are
    // those of its default screen.
    orvanta::test::XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start(&error), qPrintable(error));
    auto capturer = createScreenCapture();
    const QList<MonitorInfo> monitors = capturer->enumerateMonitors();
    QCOMPARE(monitors.size(), 1);
    QCOMPARE(monitors[0].index, 0);
    QCOMPARE(monitors[0].geometry, QRect(0, 0, 1920, 1080));
    QVERIFY(monitors[0].primary);
    QCOMPARE(monitors[0].scale, 1.0);
    QVERIFY(!monitors[0].deviceName.isEmpty());
    QCOMPARE(monitors[0].name, monitors[0].deviceName);
}

QTEST_MAIN(TestMonitorGeometry)
#include "tst_monitor_geometry.moc"
