// Pure rules of the screen capture: crop rectangles, pointer blending, the two-slot schedule
// and its frame ordering, the back-end choice and the display-refresh verdict and watchdog
// (fed by an injected refresh source, since X11 has none).
#include "platform/capture/CaptureGeometry.h"
#include "platform/capture/CursorBlend.h"
#include "platform/capture/DisplayPipeline.h"
#include "platform/capture/FallbackPacing.h"
#include "support/TestEnv.h"

#include <QtTest>

#include <atomic>

using namespace orvanta::platform;

class TestCaptureRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_env = std::make_unique<orvanta::test::TestEnv>(); }
    void cleanup();
    void shmCrop_data();
    void shmCrop();
    void plainCrop_data();
    void plainCrop();
    void cursorBlend();
    void scheduleAndLateSkip();
    void frameOrderGate();
    void backendModeFromEnvironment_data();
    void backendModeFromEnvironment();
    void refreshSourceIsUnavailableByDefault();
    void precheckVerdictAndReuse_data();
    void precheckVerdictAndReuse();
    void runVerdictRecording();
    void watchdogNeedsTwoBadWindows();
    void prewarmRunsOnceAndNotWithAFreshVerdict();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
};

void TestCaptureRules::cleanup()
{
    setRefreshSampler({});
    clearPipelineVerdict();
    qunsetenv("ORVANTA_CAPTURE_BACKEND");
}

void TestCaptureRules::shmCrop_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QRect>("output");
    QTest::addColumn<QRect>("expected");
    const QRect screen(0, 0, 1920, 1080);
    QTest::newRow("inside") << QRect(QPoint(100, 50), QPoint(739, 529)) << screen << QRect(100, 50, 640, 480);
    QTest::newRow("invalid = whole") << QRect() << screen << screen;
    QTest::newRow("equal = whole") << screen << screen << screen;
    QTest::newRow("entirely outside = whole") << QRect(3000, 10, 50, 50) << screen << screen;
    // Past the left or top edge only the visible part is taken, never pixels beside it.
    QTest::newRow("negative start") << QRect(-10, -10, 100, 100) << screen << QRect(0, 0, 90, 90);
    QTest::newRow("window past the left edge") << QRect(-100, 20, 320, 200) << screen << QRect(0, 20, 220, 200);
    QTest::newRow("past the edge") << QRect(1900, 1000, 100, 100) << screen << QRect(1900, 1000, 20, 80);
    QTest::newRow("second output") << QRect(10, 10, 100, 100) << QRect(1920, 0, 1920, 1080)
                                   << QRect(1930, 10, 100, 100);
}

void TestCaptureRules::shmCrop()
{
    QFETCH(QRect, region);
    QFETCH(QRect, output);
    QFETCH(QRect, expected);
    QCOMPARE(shmSourceRect(region, output), expected);
}

void TestCaptureRules::plainCrop_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QRect>("output");
    QTest::addColumn<QRect>("expected");
    const QRect second(1920, 0, 1920, 1080);
    QTest::newRow("moved by the output")
        << QRect(QPoint(10, 10), QPoint(109, 109)) << second << QRect(1930, 10, 100, 100);
    QTest::newRow("cut at the edge") << QRect(1850, 1000, 200, 200) << second << QRect(3770, 1000, 70, 80);
    QTest::newRow("invalid = whole") << QRect() << second << second;
    QTest::newRow("outside = nothing") << QRect(5000, 0, 10, 10) << second << QRect();
}

void TestCaptureRules::plainCrop()
{
    QFETCH(QRect, region);
    QFETCH(QRect, output);
    QFETCH(QRect, expected);
    const QRect got = plainSourceRect(region, output);
    if (expected.isNull())
        QVERIFY(got.isEmpty());
    else
        QCOMPARE(got, expected);
}

void TestCaptureRules::cursorBlend()
{
    // A 3x1 white frame; the pointer's two pixels (black at alpha 128, opaque red) land on the
    // frame's second and third pixel; the first stays white.
    QByteArray frame(3 * 4, char(0xff));
    const quint32 pointer[] = {0x80000000u, 0xffff0000u};
    blendCursor(reinterpret_cast<uchar*>(frame.data()), 3, 1, 12, pointer, 2, 1, 1, 0);
    const auto* px = reinterpret_cast<const uchar*>(frame.constData());
    QCOMPARE(int(px[0]), 255);
    QCOMPARE(int(px[4]), 127);  // 0 + 255 * 127 / 255
    QCOMPARE(int(px[5]), 127);
    QCOMPARE(int(px[6]), 127);
    QCOMPARE(int(px[7]), 255);  // fourth byte never changed
    QCOMPARE(int(px[8]), 0);    // opaque red: B, G, R = 0, 0, 255
    QCOMPARE(int(px[9]), 0);
    QCOMPARE(int(px[10]), 255);

    // A pointer larger than the frame and starting above-left of it: clipped on every side.
    QByteArray small(2 * 2 * 4, char(0x10));
    quint32 big[16];
    std::fill(std::begin(big), std::end(big), 0xffffffffu);
    blendCursor(reinterpret_cast<uchar*>(small.data()), 2, 2, 8, big, 4, 4, -1, -1);
    QCOMPARE(small.count(char(0xff)), 12);
    QCOMPARE(small.count(char(0x10)), 4);  // the fourth bytes
}

void TestCaptureRules::scheduleAndLateSkip()
{
    QCOMPARE(FallbackSchedule::intervalUs(30), 33333);
    QCOMPARE(FallbackSchedule::intervalUs(0), 33333);
    QCOMPARE(FallbackSchedule::toleranceUs(0), 66666);
    QCOMPARE(FallbackSchedule::dueUs(1000, 2, 33333), 1000 + 66666);
    // Slot 0 late on frame 4 with k = (now - base) / interval = 7: slot 0 goes on with 8, slot 1
    // would go on with 9.
    const qint64 now = 7 * 33333 + 10;
    QCOMPARE(FallbackSchedule::resumeAfterLate(now, 0, 33333, 0), 8);
    QCOMPARE(FallbackSchedule::resumeAfterLate(now, 0, 33333, 1), 9);
    QCOMPARE(FallbackSchedule::resumeAfterLate(6 * 33333, 0, 33333, 1), 7);
}

void TestCaptureRules::frameOrderGate()
{
    FrameOrderGate gate;
    QCOMPARE(gate.admit(0, 100).value(), 100);
    QCOMPARE(gate.admit(1, 100).value(), 101);  // same microsecond: raised by one
    QCOMPARE(gate.admit(2, 50).value(), 102);   // never backwards
    QCOMPARE(gate.admit(6, 500).value(), 500);
    QVERIFY(!gate.admit(5, 600));  // finished after a higher number went out
    QVERIFY(!gate.admit(6, 700));
    QCOMPARE(gate.framesEmitted(), 4);
    QCOMPARE(gate.outOfOrderDrops(), 2);
    gate.reset();
    QCOMPARE(gate.admit(0, 1).value(), 1);
}

void TestCaptureRules::backendModeFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("mode");
    QTest::newRow("unset") << QByteArray() << int(CaptureBackendMode::Automatic);
    QTest::newRow("plain, spaced capitals") << QByteArray(" XIMAGE ") << int(CaptureBackendMode::PlainOnly);
    QTest::newRow("shm capitals") << QByteArray("XSHM") << int(CaptureBackendMode::SharedMemoryOnly);
    QTest::newRow("other word") << QByteArray("dxgi") << int(CaptureBackendMode::Automatic);
    QTest::newRow("empty") << QByteArray("") << int(CaptureBackendMode::Automatic);
}

void TestCaptureRules::backendModeFromEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, mode);
    if (value.isNull())
        qunsetenv("ORVANTA_CAPTURE_BACKEND");
    else
        qputenv("ORVANTA_CAPTURE_BACKEND", value);
    QCOMPARE(int(captureBackendModeFromEnvironment()), mode);
    const CaptureBackendPlan plan = planCaptureBackend();
    QCOMPARE(plan.startPlain, mode == int(CaptureBackendMode::PlainOnly));
    QCOMPARE(plan.fallbackAllowed, mode != int(CaptureBackendMode::SharedMemoryOnly));
    QVERIFY(!plan.fromVerdict);  // forced modes and an unavailable refresh source record nothing
}

void TestCaptureRules::refreshSourceIsUnavailableByDefault()
{
    QCOMPARE(displayRefreshSource(), QStringLiteral("unavailable"));
    quint64 count = 0;
    double hz = 0;
    QVERIFY(!sampleDisplayRefresh(count, hz));
    QCOMPARE(runPipelinePrecheck(), -1);
    QCOMPARE(pipelineVerdict().atMs, -1);
    RefreshWatchdog dog;
    for (qint64 t = 1; t < 10000000; t += 1000000)
        QVERIFY(!dog.tick(t));
}

void TestCaptureRules::precheckVerdictAndReuse_data()
{
    QTest::addColumn<int>("vblanksIn300ms");
    QTest::addColumn<int>("verdict");
    // 60 Hz: 18 expected in 300 ms, stalled below a quarter (4.5).
    QTest::newRow("3 vblanks: stalled") << 3 << 1;
    QTest::newRow("5 vblanks: refreshing") << 5 << 0;
}

void TestCaptureRules::precheckVerdictAndReuse()
{
    QFETCH(int, vblanksIn300ms);
    QFETCH(int, verdict);
    std::atomic<int> calls{0};
    setRefreshSampler([&](quint64& count, double& hz) {
        count = quint64(1000 + (calls++ > 0 ? vblanksIn300ms : 0));
        hz = 60.0;
        return true;
    });
    QCOMPARE(displayRefreshSource(), QStringLiteral("injected"));
    QCOMPARE(runPipelinePrecheck(), verdict);
    QVERIFY(pipelineVerdict().atMs >= 0);
    QCOMPARE(pipelineVerdict().stalled, verdict == 1);

    // A fresh verdict is reused without measuring again.
    calls = 0;
    const CaptureBackendPlan plan = planCaptureBackend();
    QCOMPARE(calls.load(), 0);
    QVERIFY(plan.fromVerdict);
    QCOMPARE(plan.startPlain, verdict == 1);
}

void TestCaptureRules::runVerdictRecording()
{
    CaptureBackendPlan automatic;
    automatic.fromVerdict = true;
    recordRunVerdict(automatic, false, false);
    QCOMPARE(pipelineVerdict().stalled, false);
    recordRunVerdict(automatic, false, true);  // fell back while running
    QCOMPARE(pipelineVerdict().stalled, true);
    clearPipelineVerdict();
    recordRunVerdict(CaptureBackendPlan{}, true, false);  // no verdict behind the plan: nothing
    QCOMPARE(pipelineVerdict().atMs, -1);
    recordRunVerdict(CaptureBackendPlan{}, false, true);  // a fallback always counts
    QVERIFY(pipelineVerdict().stalled);
}

void TestCaptureRules::watchdogNeedsTwoBadWindows()
{
    quint64 count = 0;
    setRefreshSampler([&](quint64& c, double& hz) {
        c = count;
        hz = 60.0;
        return true;
    });
    RefreshWatchdog dog;
    QVERIFY(!dog.tick(1));  // first sample
    count += 10;            // one bad second (10 < 15)
    QVERIFY(!dog.tick(1000001));
    QCOMPARE(dog.stalledWindows(), 1);
    count += 60;  // a good second resets
    QVERIFY(!dog.tick(2000001));
    QCOMPARE(dog.stalledWindows(), 0);
    count += 5;
    QVERIFY(!dog.tick(2500000));  // under a second: no sample
    QVERIFY(!dog.tick(3000001));
    count += 5;
    QVERIFY(dog.tick(4000001));  // second bad window in a row
    QCOMPARE(dog.stalledWindows(), 2);
}

void TestCaptureRules::prewarmRunsOnceAndNotWithAFreshVerdict()
{
    std::atomic<int> calls{0};
    setRefreshSampler([&](quint64& c, double& hz) {
        c = quint64(18 * calls++);
        hz = 60.0;
        return true;
    });
    prewarmScreenCaptureAsync();
    prewarmScreenCaptureAsync();  // one measurement at a time
    QTRY_VERIFY(pipelineVerdict().atMs >= 0);
    QTest::qWait(50);
    QCOMPARE(calls.load(), 2);
    QVERIFY(!pipelineVerdict().stalled);
    prewarmScreenCaptureAsync();  // fresh verdict: nothing to do
    QTest::qWait(400);
    QCOMPARE(calls.load(), 2);
}

QTEST_GUILESS_MAIN(TestCaptureRules)
#include "tst_capture_rules.moc"
