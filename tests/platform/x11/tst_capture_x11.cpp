/*
 * Runs the X11 screen capturer against a private Xvfb server and checks what it delivers: first
 * frame, pacing, cropping, pointer, followed window, monitor choice and the switch from the xshm
 * backend to ximage. Test windows with known colours and positions supply the expected pixels, and
 * Run ties one capturer to recorders for its frames and signals. ORVANTA_CAPTURE_BACKEND selects
 * the backend and has to be set before start(). Frames reach the log through queued calls, so a
 * test sees them only while it lets the event loop run. Fallback messages are read back from the
 * log file.
 */
#include "core/Logger.h"
#include "core/Singleton.h"
#include "platform/capture/PlatformFactories.h"
#include "platform/x11/X11ScreenCapture.h"
#include "support/ChangingWindow.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"

#include <QtTest>

#include <memory>

using namespace orvanta::platform;
using orvanta::test::ChangingWindow;

namespace {

// What a capturer delivered, taken on this thread. Frames are released at once (a receiver
// that held them would keep the capturer's pool empty); the pixels of the last few are kept.
class FrameLog : public QObject {
public:
    explicit FrameLog(IScreenCapture* capturer)
    {
        // With this object as context, the queued call runs on the test's thread and the
        // connection ends when the log is destroyed.
        connect(
            capturer, &IScreenCapture::frameReady, this,
            [this](const CapturedFrame& frame) {
                m_infos.append(frame.info());
                m_pixels.append(frame.toByteArray());
                // Old pixels are cleared, not removed, so indexes in both lists stay aligned. With
                // nine entries, 9-8-1=0 empties the first and the newest eight remain.
                if (m_pixels.size() > kKept)
                    m_pixels[m_pixels.size() - kKept - 1].clear();
            },
            Qt::QueuedConnection);
    }
    int size() const { return int(m_infos.size()); }
    FrameInfo info(int i) const { return m_infos.at(i); }
    // Empty for a frame older than the last eight, although info() still answers for it.
    QByteArray pixels(int i) const { return m_pixels.at(i); }

private:
    // A full 1920x1080 frame takes 8,294,400 bytes, so keeping each one of a long run would cost a
    // lot of memory.
    static constexpr int kKept = 8;
    QList<FrameInfo> m_infos;
    QList<QByteArray> m_pixels;
};

// One capture run with all its recorders. The capturer comes first because the other members
// connect to it in their initialisers; it is also destroyed last. The recorders are in place
// before a test can call start(), so early signals are not missed.
struct Run {
    std::unique_ptr<X11ScreenCapture> capturer = std::make_unique<X11ScreenCapture>();
    QSignalSpy started{capturer.get(), &IScreenCapture::started};
    FrameLog frames{capturer.get()};
    QSignalSpy stopped{capturer.get(), &IScreenCapture::stopped};
    QSignalSpy errors{capturer.get(), &IScreenCapture::errorOccurred};
    QSignalSpy backends{capturer.get(), &IScreenCapture::backendChanged};

    FrameInfo info(int i) const { return frames.info(i); }
    QByteArray pixels(int i) const { return frames.pixels(i); }
    // B, G, R of pixel (x, y) of frame i, as 0xRRGGBB.
    quint32 rgbAt(int i, int x, int y) const
    {
        const QByteArray p = pixels(i);
        // Rows are stride bytes apart with four bytes per pixel. The cast to qsizetype comes
        // before the multiplication, so the offset is computed in the wide type.
        const auto* px = reinterpret_cast<const uchar*>(p.constData()) + qsizetype(y) * info(i).stride + x * 4;
        return quint32(px[2]) << 16 | quint32(px[1]) << 8 | px[0];
    }
    // Capturing has to read as ended as soon as stop() returns, while the stopped signal may come
    // later. The count covers the whole life of the Run, so exactly one stop is expected per Run.
    void stopAndWait()
    {
        capturer->stop();
        QVERIFY(!capturer->isCapturing());
        QTRY_COMPARE(stopped.size(), 1);
    }
};

// Fields not set here keep their defaults; tests add a region, window, monitor or adapter where
// they need one.
ScreenCaptureSpec spec(int fps, bool cursor = false)
{
    ScreenCaptureSpec s;
    s.fps = fps;
    s.captureCursor = cursor;
    return s;
}

// An unreadable file gives an empty string, so a later search for a message simply fails.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The tool inherits DISPLAY from this process and so acts on the server the tests currently use. A
// tool that does not start or takes longer than 5 seconds gives false.
bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

}  // namespace

// All tests share one server and one log file, set up once; the backend variable is the state that
// has to be reset between them.
class TestCaptureX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstFrameComesAtOnceAndAStillScreenSendsNoMore();
    void startTwiceAndStopWhileIdleDoNothing();
    void pacingHoldsTheRequestedRate_data();
    void pacingHoldsTheRequestedRate();
    void regionIsCroppedWithTheRightPixels_data();
    void regionIsCroppedWithTheRightPixels();
    void pointerIsDrawnAndItsMovesWakeFrames();
    void followedWindowIsTrackedUntilItCloses_data();
    void followedWindowIsTrackedUntilItCloses();
    void injectedMonitorSelectsTheOutput();
    void unknownScreenFailsWhenForcedAndFallsBackOtherwise();
    void noSharedMemoryFrameInTheFirstSecondFallsBack();

private:
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    std::unique_ptr<orvanta::test::XvfbServer> m_xvfb;
    QString m_log;
};

// Runs once before the first test. The environment comes first because the log file lives in its
// root directory.
void TestCaptureX11::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    m_xvfb = std::make_unique<orvanta::test::XvfbServer>();
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    m_log = m_env->root() + QStringLiteral("/app.log");
    // The capturer's messages go through this shared logger, which is how later tests can find the
    // fallback reasons in the file.
    orvanta::Singleton<orvanta::Logger>::instance().setLogFile(m_log);
    createScreenCapture();  // registers the capture records
}

void TestCaptureX11::init() { qunsetenv("ORVANTA_CAPTURE_BACKEND"); }

// Also runs after a failed test, so a forced backend cannot leak into the next test or data row.
void TestCaptureX11::cleanup() { qunsetenv("ORVANTA_CAPTURE_BACKEND"); }

void TestCaptureX11::firstFrameComesAtOnceAndAStillScreenSendsNoMore()
{
    ChangingWindow window(QRect(10, 10, 50, 50));
    Run r;
    QElapsedTimer t;
    t.start();
    r.capturer->start(spec(30));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 2000);
    ORVANTA_TIME_BOUND(t.elapsed() < 1000, QString::number(t.elapsed()));
    // A single announcement means the run did not switch backends.
    QCOMPARE(r.backends.size(), 1);
    QCOMPARE(r.backends.first().at(0).toString(), QStringLiteral("xshm"));
    QCOMPARE(r.capturer->activeBackend(), QStringLiteral("xshm"));
    QCOMPARE(r.started.size(), 1);
    const FrameInfo f = r.info(0);
    QCOMPARE(f.width, 1920);
    QCOMPARE(f.height, 1080);
    QCOMPARE(f.stride, 1920 * 4);
    QCOMPARE(f.pixelFormat, 0);
    // Rows carry no padding: 1920*4=7680 bytes each, times 1080 rows.
    QCOMPARE(r.pixels(0).size(), qsizetype(f.stride) * f.height);
    QVERIFY(f.timestampUs >= 0);
    ORVANTA_TIME_BOUND(f.timestampUs < 1000000, QString::number(f.timestampUs));

    // Nothing changes: no further frames. A change wakes exactly the capture again.
    QTest::qWait(300);
    // Taken after a pause, so frames still on their way from the start are already counted.
    const int still = r.frames.size();
    // At 30 frames per second, sending unchanged frames would add about 15 here.
    QTest::qWait(500);
    QCOMPARE(r.frames.size(), still);
    window.fill(0x00ff00);
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() > still, 1000);
    // Point 20,20 lies in the window, which covers 10 to 59 both ways.
    QCOMPARE(r.rgbAt(r.frames.size() - 1, 20, 20), 0x00ff00u);
    r.stopAndWait();
    QVERIFY(r.errors.isEmpty());
}

void TestCaptureX11::startTwiceAndStopWhileIdleDoNothing()
{
    Run r;
    // Stopping a capturer that has not been started must not emit stopped, not even a little
    // later.
    r.capturer->stop();
    QTest::qWait(50);
    QCOMPARE(r.stopped.size(), 0);
    r.capturer->start(spec(30));
    // The second call joins the running capture; the single started signal checked below proves
    // it.
    r.capturer->start(spec(30));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    r.stopAndWait();
    QCOMPARE(r.started.size(), 1);
    // Gives a surplus stopped signal time to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(r.stopped.size(), 1);
    QCOMPARE(r.capturer->activeBackend(), QStringLiteral("xshm"));  // kept after the run
}

void TestCaptureX11::pacingHoldsTheRequestedRate_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("fps");
    QTest::newRow("xshm 20") << "" << 20;
    QTest::newRow("ximage 20") << "ximage" << 20;
    QTest::newRow("ximage unpaced means 30") << "ximage" << 0;
}

void TestCaptureX11::pacingHoldsTheRequestedRate()
{
    QFETCH(QString, backend);
    QFETCH(int, fps);
    qputenv("ORVANTA_CAPTURE_BACKEND", backend.toUtf8());
    ChangingWindow window(QRect(0, 0, 64, 64));
    QTimer changer;
    QObject::connect(&changer, &QTimer::timeout, [&] { window.tick(); });
    // A change every 5 ms is far more often than a frame is due, so the requested rate and not the
    // lack of changes limits the capture.
    changer.start(5);
    Run r;
    // A small region keeps the server's copy cheap: the pacing is what is measured here.
    ScreenCaptureSpec s = spec(fps);
    s.region = QRect(0, 0, 320, 240);
    r.capturer->start(s);
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    QTest::qWait(1500);
    r.stopAndWait();
    changer.stop();
    // A rate of 0 is expected to run at 30.
    const int rate = fps > 0 ? fps : 30;
    const int n = r.frames.size();
    const double seconds = (r.info(n - 1).timestampUs - r.info(0).timestampUs) / 1e6;
    // n frames span n-1 intervals: 31 frames over 1.5 seconds give 30/1.5=20. With a single frame
    // this is 0/0, a NaN, and the check below fails.
    const double measured = (n - 1) / seconds;
    // Never faster than asked; slower only as far as a loaded machine forces it.
    QVERIFY2(measured <= rate * 1.05 && measured >= rate * 0.3,
             qPrintable(QStringLiteral("%1 frames in %2 s").arg(n).arg(seconds)));
    // "xshm" sends on a fixed grid: a frame late by its wake-up is followed by one on time, so
    // single gaps may be shorter than an interval while the mean holds.
    for (int i = 1; i < n; ++i)
        QVERIFY(r.info(i).timestampUs > r.info(i - 1).timestampUs);
}

void TestCaptureX11::regionIsCroppedWithTheRightPixels_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("windowAt");  // where the window's top-left lands in the frame
    // A QRect built from two corners includes both, so the width is 739-100+1=640 and the height
    // 529-50+1=480. The window at 200,100 lands at 100,50 in the frame.
    QTest::newRow("xshm inside") << "" << QRect(QPoint(100, 50), QPoint(739, 529)) << QSize(640, 480) << QPoint(100, 50);
    // Past the top-left corner only the visible part, never pixels beside it.
    QTest::newRow("xshm from negative") << "" << QRect(-10, -10, 300, 300) << QSize(290, 290) << QPoint(200, 100);
    // A region that misses the screen altogether is ignored and the whole screen is captured.
    QTest::newRow("xshm outside = whole") << "" << QRect(5000, 5000, 10, 10) << QSize(1920, 1080) << QPoint(200, 100);
    // Blanks and capitals check that the backend name is matched trimmed and without regard to
    // case.
    QTest::newRow("ximage inside") << " XIMAGE " << QRect(QPoint(100, 50), QPoint(739, 529)) << QSize(640, 480)
                                   << QPoint(100, 50);
    // Only 1920-1800=120 by 1080-1000=80 pixels are on the screen. The window lies outside them,
    // so the negative point skips the pixel checks.
    QTest::newRow("ximage cut at the edge") << "ximage" << QRect(1800, 1000, 300, 300) << QSize(120, 80) << QPoint(-1, -1);
}

void TestCaptureX11::regionIsCroppedWithTheRightPixels()
{
    QFETCH(QString, backend);
    QFETCH(QRect, region);
    QFETCH(QSize, size);
    QFETCH(QPoint, windowAt);
    qputenv("ORVANTA_CAPTURE_BACKEND", backend.toUtf8());
    ChangingWindow window(QRect(200, 100, 64, 64));
    window.fill(0x112233);
    Run r;
    ScreenCaptureSpec s = spec(30);
    s.region = region;
    r.capturer->start(s);
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    r.stopAndWait();
    QCOMPARE(r.backends.last().at(0).toString(), backend.isEmpty() ? QStringLiteral("xshm") : QStringLiteral("ximage"));
    QCOMPARE(QSize(r.info(0).width, r.info(0).height), size);
    QCOMPARE(r.info(0).stride, size.width() * 4);
    if (windowAt.x() >= 0) {
        QCOMPARE(r.rgbAt(0, windowAt.x(), windowAt.y()), 0x112233u);
        // The opposite corner, 63 pixels on in a 64-pixel window, also catches a wrong row length
        // or an offset that the first corner alone could miss.
        QCOMPARE(r.rgbAt(0, windowAt.x() + 63, windowAt.y() + 63), 0x112233u);
    }
}

void TestCaptureX11::pointerIsDrawnAndItsMovesWakeFrames()
{
    ChangingWindow window(QRect(400, 400, 200, 200));
    window.fill(0xffffff);
    QVERIFY(xdotool({"mousemove", "500", "500"}));
    // A small box around the pointer, lying wholly on the white window, so the pointer is the only
    // thing in it that can differ.
    const QRect box(480, 480, 40, 40);
    auto capture = [&](bool cursor) {
        Run r;
        ScreenCaptureSpec s = spec(30, cursor);
        s.region = box;
        r.capturer->start(s);
        // The waiting macro contains a plain return, which would not compile in a lambda that
        // returns pixels, so it gets a void lambda of its own.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000); }();
        r.capturer->stop();
        return r.pixels(0);
    };
    const QByteArray without = capture(false);
    const QByteArray with = capture(true);
    // With equal sizes, the difference checked next can only be in the pixels.
    QCOMPARE(without.size(), with.size());
    QVERIFY2(without != with, "the pointer should be drawn into the frame");

    // A still screen with only the pointer moving still produces frames.
    Run r;
    r.capturer->start(spec(30, true));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    // Lets the frames caused by the start settle before counting.
    QTest::qWait(300);
    const int before = r.frames.size();
    QVERIFY(xdotool({"mousemove", "520", "530"}));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() > before, 1000);
    r.stopAndWait();
}

void TestCaptureX11::followedWindowIsTrackedUntilItCloses_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("xshm") << "";
    QTest::newRow("ximage") << "ximage";
}

void TestCaptureX11::followedWindowIsTrackedUntilItCloses()
{
    QFETCH(QString, backend);
    qputenv("ORVANTA_CAPTURE_BACKEND", backend.toUtf8());
    ChangingWindow window(QRect(300, 200, 320, 240));
    QTimer changer;
    QObject::connect(&changer, &QTimer::timeout, [&] { window.tick(); });
    changer.start(20);
    Run r;
    ScreenCaptureSpec s = spec(30);
    s.windowHandle = window.id();
    r.capturer->start(s);
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 3, 15000);
    QCOMPARE(QSize(r.info(r.frames.size() - 1).width, r.info(r.frames.size() - 1).height), QSize(320, 240));

    // Hidden: no frames and no error.
    window.unmap();
    // Frames already under way when the window was hidden may still arrive and must not count as
    // new ones.
    QTest::qWait(250);
    const int hidden = r.frames.size();
    QTest::qWait(400);
    QCOMPARE(r.frames.size(), hidden);
    QVERIFY(r.errors.isEmpty());

    // Back and resized: frames follow its new size.
    window.resize(QRect(100, 100, 400, 300));
    window.map();
    // Looks at the newest frame only, since the first ones after the return may still have the old
    // size.
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() > hidden
                                 && r.info(r.frames.size() - 1).width == 400
                                 && r.info(r.frames.size() - 1).height == 300,
                             10000);

    // Closed: the run ends with the error, promptly.
    changer.stop();
    QElapsedTimer t;
    t.start();
    window.destroy();
    QTRY_COMPARE_WITH_TIMEOUT(r.stopped.size(), 1, 5000);
    ORVANTA_TIME_BOUND(t.elapsed() < 1500, QString::number(t.elapsed()));
    // Losing the window ends the run by itself: one error with its reason and one stopped signal,
    // without a call to stop().
    QCOMPARE(r.errors.size(), 1);
    QCOMPARE(r.errors.first().at(0).toString(), QStringLiteral("目标窗口已关闭，录制自动停止"));
    QVERIFY(!r.capturer->isCapturing());
}

void TestCaptureX11::injectedMonitorSelectsTheOutput()
{
    ChangingWindow window(QRect(1000, 40, 64, 64));
    window.fill(0x445566);
    Run r;
    MonitorInfo left;
    left.index = 0;
    left.outputIndex = 0;
    left.geometry = QRect(0, 0, 960, 1080);
    left.primary = true;
    MonitorInfo right = left;
    right.index = 1;
    right.outputIndex = 1;
    right.geometry = QRect(960, 0, 960, 1080);
    right.primary = false;
    // Replaces the real monitor list with two halves of the one 1920x1080 screen, so choosing a
    // monitor can be tested on a single output.
    r.capturer->setMonitorSource([=] { return QList<MonitorInfo>{left, right}; });
    QCOMPARE(r.capturer->enumerateMonitors().size(), 2);
    ScreenCaptureSpec s = spec(30);
    s.monitorIndex = 1;
    s.region = QRect(20, 20, 200, 100);  // relative to the right monitor
    r.capturer->start(s);
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    r.stopAndWait();
    QCOMPARE(QSize(r.info(0).width, r.info(0).height), QSize(200, 100));
    // The window's corner at 1000,40 minus the monitor's left edge 960 and the region's offset
    // 20,20 gives 20,20 in the frame.
    QCOMPARE(r.rgbAt(0, 1000 - 960 - 20, 40 - 20), 0x445566u);
}

void TestCaptureX11::unknownScreenFailsWhenForcedAndFallsBackOtherwise()
{
    ScreenCaptureSpec s = spec(30);
    // The server has a single X screen, so index 5 cannot be opened by the xshm backend.
    s.adapterIndex = 5;
    {
        qputenv("ORVANTA_CAPTURE_BACKEND", "xshm");
        Run r;
        r.capturer->start(s);
        QTRY_COMPARE(r.stopped.size(), 1);
        // A run that fails during setup emits an error and stopped but never started.
        QCOMPARE(r.started.size(), 0);
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors.first().at(0).toString(), QStringLiteral("X 屏幕 5 不存在（共 1 个）"));
    }
    {
        qunsetenv("ORVANTA_CAPTURE_BACKEND");
        Run r;
        r.capturer->start(s);
        // Ends on an error as well, so a failure shows its text at once instead of after 15
        // seconds. No test window changes here, so the second frame also shows that ximage does
        // not wait for changes.
        QTRY_VERIFY2_WITH_TIMEOUT(r.frames.size() >= 2 || !r.errors.isEmpty(), "no frames", 15000);
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).value(0).toString()));
        // The failed xshm setup is not announced as a backend; only the one that really runs is.
        QCOMPARE(r.backends.size(), 1);
        QCOMPARE(r.backends.first().at(0).toString(), QStringLiteral("ximage"));
        QCOMPARE(r.info(0).width, 1920);
        r.stopAndWait();
        QVERIFY(r.errors.isEmpty());
    }
    // Read after both runs have ended, because the summary lines of the ximage capture are written
    // at its end.
    const QString log = readFile(m_log);
    QVERIFY(log.contains(QStringLiteral("屏幕采集：XSHM 初始化失败（X 屏幕 5 不存在（共 1 个）），改用 XImage")));
    QVERIFY(log.contains(QStringLiteral("XImage 采集结束：")));
    QVERIFY(log.contains(QStringLiteral("乱序丢弃 ")));
}

void TestCaptureX11::noSharedMemoryFrameInTheFirstSecondFallsBack()
{
    // A server running as another user cannot attach our segments (0600): every MIT-SHM grab
    // fails, so no frame comes within the first second and the run goes on with XImage.
    orvanta::test::XvfbServer foreign(QStringLiteral("640x480x24"));
    // Has to be set before start(), which launches the server under that user.
    foreign.setUser(QStringLiteral("nobody"));
    QString error;
    QVERIFY2(foreign.start(&error), qPrintable(error));
    Run r;
    QElapsedTimer t;
    t.start();
    r.capturer->start(spec(30));
    QTRY_VERIFY_WITH_TIMEOUT(r.frames.size() >= 1, 15000);
    // The switch happens only after a full second without a frame; 900 leaves some margin for
    // timing.
    QVERIFY2(t.elapsed() >= 900, qPrintable(QString::number(t.elapsed())));
    // Here xshm did start and was announced, so the switch shows up as a second announcement,
    // unlike a failure during setup.
    QCOMPARE(r.backends.size(), 2);
    QCOMPARE(r.backends.at(0).at(0).toString(), QStringLiteral("xshm"));
    QCOMPARE(r.backends.at(1).at(0).toString(), QStringLiteral("ximage"));
    // The size of the second server, which shows that the capturer followed DISPLAY to it.
    QCOMPARE(QSize(r.info(0).width, r.info(0).height), QSize(640, 480));
    r.stopAndWait();
    QVERIFY(r.errors.isEmpty());
    QVERIFY(readFile(m_log).contains(QStringLiteral("XSHM: 1000ms 内一帧未到")));

    // Forced to MIT-SHM, the same run fails instead.
    qputenv("ORVANTA_CAPTURE_BACKEND", "xshm");
    Run forced;
    forced.capturer->start(spec(30));
    QTRY_COMPARE_WITH_TIMEOUT(forced.stopped.size(), 1, 5000);
    QCOMPARE(forced.errors.size(), 1);
    QVERIFY(forced.errors.at(0).at(0).toString().startsWith(QStringLiteral("xcb_shm_attach 失败")));
    QCOMPARE(forced.frames.size(), 0);
    // Starting the second server redirected DISPLAY; this points it back at the shared one, as the
    // other server ends with this function.
    qputenv("DISPLAY", m_xvfb->display().toUtf8());
}

QTEST_MAIN(TestCaptureX11)
#include "tst_capture_x11.moc"
