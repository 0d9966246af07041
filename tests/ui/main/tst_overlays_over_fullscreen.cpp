// The overlays over a focused full-screen program, on a private X server with openbox and
// PulseAudio and no compositing manager: during a full-screen recording with a brown
// `xterm -fullscreen` activated, keys and a click pressed with xdotool show the badges and the
// ring above it, on the screen and in the recorded file; the camera tile, shown here with a
// frame handed to it, lies above it as well. openbox stacks a focused full-screen window above
// the "keep above" layer, so only windows outside the window manager's stacking stay visible.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/CameraFrame.h"
#include "support/ChildProcess.h"
#include "support/ClickUntil.h"
#include "support/DeliveredFrames.h"
#include "support/RecordedFrames.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/CameraOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"

#include <QProcess>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kOverlaysOverFullscreenWait = 30000;
const QColor kFullscreenBrown(0xAA, 0x66, 0x33);
const QColor kKeyCap(124, 58, 237);
const QColor kRing(6, 182, 212);

bool overrideRedirect(const QWidget& w)
{
    return test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(w.winId()) })
        .contains(QLatin1String("Override Redirect State: yes"));
}

} // namespace

class TestOverlaysOverFullScreen : public QObject {
    Q_OBJECT
public:
    explicit TestOverlaysOverFullScreen(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void cleanupTestCase() { test::stopChild(m_full); }
    void badgesAndRingAboveIt();
    void cameraTileAboveIt();

private:
    void activateFull();

    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    QProcess m_full;
    QString m_fullId;
};

void TestOverlaysOverFullScreen::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, xterm, xwininfo, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(test::prepareHomeRecording(m_dir));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kShowKeystrokes, true);
    config.setValue(services::prefkeys::kShowMouseClicks, true);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#3366AA") });
    test::startFlatTerminal(m_full, QStringLiteral("Full"), kFullscreenBrown, { QStringLiteral("-fullscreen") });
    QVERIFY(m_full.waitForStarted(kOverlaysOverFullscreenWait));
    m_fullId = test::windowOf(QStringLiteral("Full"));
    QVERIFY(!m_fullId.isEmpty());
}

void TestOverlaysOverFullScreen::activateFull()
{
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_fullId });
}

void TestOverlaysOverFullScreen::badgesAndRingAboveIt()
{
    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(20, 20, 600, 420), kOverlaysOverFullscreenWait));
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(test::startFromHome(window, kOverlaysOverFullscreenWait));
    const QString path = facade->status().outputPath;
    // Moments are read off the recording's own clock, which starts with its first frame: a
    // timer started here would lag the video by however long the start took to be seen.
    activateFull();
    QTRY_COMPARE_WITH_TIMEOUT(test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") }), m_fullId, kOverlaysOverFullscreenWait);
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(100, 1000)), kFullscreenBrown, 0), kOverlaysOverFullscreenWait);

    // The caps, above the full-screen window, and still above it once that is activated again.
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+s") });
    KeystrokeOverlay* badges = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((badges = qobject_cast<KeystrokeOverlay*>(test::visibleTopLevel("keystrokeOverlay"))) != nullptr, kOverlaysOverFullscreenWait);
    QVERIFY(overrideRedirect(*badges));
    const QRect keyCap = badges->capRects().last();
    const QPoint inKeyCap = keyCap.center() + QPoint(0, keyCap.height() / 2 - 4);
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(inKeyCap), kKeyCap, 0), kOverlaysOverFullscreenWait);
    const qint64 badgeAtMs = facade->status().elapsedMs;
    activateFull();
    QTest::qWait(300);
    QVERIFY(badges->isVisible());
    QVERIFY2(test::near(test::rootPixel(inKeyCap), kKeyCap, 0), qPrintable(test::rootPixel(inKeyCap).name()));
    // A frame the capture took while the caps stand over the full-screen window; a loaded
    // machine's capture can miss their few seconds, and the keys are pressed again then.
    const auto capsShowing = [&] { return badges->isVisible() && test::near(test::rootPixel(inKeyCap), kKeyCap, 0); };
    double capsAt = test::waitForDeliveredFrameWhile(*facade->service(), capsShowing, kOverlaysOverFullscreenWait);
    if (capsAt < 0)
        capsAt = test::deliveredFramesOfMoments(
            *facade->service(), [] { test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+s") }); },
            capsShowing, 1, 5, kOverlaysOverFullscreenWait).value(0, -1.0);
    QVERIFY(capsAt >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!badges->isVisible(), kOverlaysOverFullscreenWait);

    // The ring of a left click on the full-screen window.
    activateFull();
    const QRect ringArea(960 - 70, 540 - 70, 140, 140);
    QVERIFY(test::clickUntil(QPoint(960, 540), [&ringArea] { return test::countColour(test::grabRoot(ringArea), kRing, 0) > 20; }));
    auto* ripple = test::topLevel<MouseRippleOverlay>("mouseRippleOverlay");
    QVERIFY(ripple);
    QVERIFY(overrideRedirect(*ripple));
    // Rings the capture delivered while they stood on the screen (a ring lasts about half a
    // second, which a loaded machine's capture can miss).
    const QList<double> ringsAt = test::deliveredFramesOfMoments(
        *facade->service(), [] { test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("click"), QStringLiteral("1") }); },
        [&] { return ripple->isVisible() && test::countColour(test::grabRoot(ringArea), kRing, 0) > 20; }, 2, 12,
        kOverlaysOverFullscreenWait);
    QVERIFY2(ringsAt.size() == 2, qPrintable(QStringLiteral("%1 rings delivered in twelve clicks").arg(ringsAt.size())));
    QTRY_VERIFY_WITH_TIMEOUT(!ripple->isVisible(), kOverlaysOverFullscreenWait);
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kOverlaysOverFullscreenWait);

    // The recorded frames show them too: those round the caps (ten a second) and the frames the
    // capture took while the caps and the rings stood.
    const double capsFrom = double(badgeAtMs - 500) / 1000.0;
    const QList<QImage> capsFrames = test::videoFrames(path, capsFrom, 1.5, m_dir.filePath(QStringLiteral("caps")))
        << test::videoFrame(path, capsAt, m_dir.path());
    QVERIFY(!capsFrames.isEmpty());
    QVERIFY(test::mostInAnyFrame(capsFrames, keyCap, kKeyCap, 24) > 50);
    QList<QImage> ringFrames;
    for (const double at : ringsAt)
        ringFrames << test::videoFrame(path, at, m_dir.path());
    QVERIFY(!ringFrames.isEmpty());
    QVERIFY(test::mostInAnyFrame(ringFrames, ringArea, kRing, 30) > 20);
}

void TestOverlaysOverFullScreen::cameraTileAboveIt()
{
    activateFull();
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(100, 1000)), kFullscreenBrown, 0), kOverlaysOverFullscreenWait);
    CameraOverlay camera;
    camera.placeInsideCaptureRect(QRect(0, 0, 1920, 1080), std::nullopt);
    QCOMPARE(camera.pos(), QPoint(1655, 920));
    camera.show();
    QVERIFY(QTest::qWaitForWindowExposed(&camera, kOverlaysOverFullscreenWait));
    QVERIFY(overrideRedirect(camera));
    QImage green(640, 360, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    camera.onVideoFrame(test::cameraFrameOf(green));
    QVERIFY(camera.hasFrame());
    const QPoint inTile = camera.pos() + QPoint(camera.width() / 2, camera.height() / 3);
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(inTile), QColor(0, 200, 0), 6), kOverlaysOverFullscreenWait);
    activateFull();
    QTest::qWait(300);
    QVERIFY2(test::near(test::rootPixel(inTile), QColor(0, 200, 0), 6), qPrintable(test::rootPixel(inTile).name()));
    camera.stop();
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xterm", "xwininfo", "xsetroot", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestOverlaysOverFullScreen>(desktop); });
}

#include "tst_overlays_over_fullscreen.moc"
