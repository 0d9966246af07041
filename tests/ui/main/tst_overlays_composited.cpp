// The overlays of a running recording with a compositing manager (xcompmgr), on a private X
// server with openbox and PulseAudio, over a blue root and a brown terminal: the caps, the
// ring with its tinted disc and the canvas with its faint tint and the strokes' glow are blended
// over what lies beneath, read back from the screen and from the recorded file's frames at those
// moments; and nothing where nothing is painted turns black.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/ClickUntil.h"
#include "support/DeliveredFrames.h"
#include "support/RecordedFrames.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/RootPicture.h"
#include "support/ScreenProbe.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"

#include <QProcess>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kOverlaysCompositedWait = 30000;
const QColor kRootBlue(0x33, 0x66, 0xAA);
const QColor kTerminalBrown(0xAA, 0x66, 0x33);

// `top` at `alpha` (0–255) over `under`, as the compositor blends it.
QColor blend(const QColor& top, int alpha, const QColor& under)
{
    const auto mix = [alpha](int t, int u) { return (t * alpha + u * (255 - alpha) + 127) / 255; };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

int countWhere(const QImage& shot, const std::function<bool(const QColor&)>& test)
{
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            n += test(shot.pixelColor(x, y)) ? 1 : 0;
    return n;
}

int blackPixels(const QImage& shot)
{
    return countWhere(shot, [](const QColor& c) { return c.rgb() == QColor(Qt::black).rgb(); });
}

// The alpha (0–255) at which `c` is `top` blended over `under` (judged by the channel where the
// two differ most) when it is such a blend within `tolerance` per channel, else -1.
int alphaOnLine(const QColor& c, const QColor& top, const QColor& under, int tolerance)
{
    const int dr = top.red() - under.red(), dg = top.green() - under.green(), db = top.blue() - under.blue();
    int alpha = 0;
    if (qAbs(dr) >= qAbs(dg) && qAbs(dr) >= qAbs(db))
        alpha = (c.red() - under.red()) * 255 / dr;
    else if (qAbs(dg) >= qAbs(db))
        alpha = (c.green() - under.green()) * 255 / dg;
    else
        alpha = (c.blue() - under.blue()) * 255 / db;
    alpha = qBound(0, alpha, 255);
    return test::near(c, blend(top, alpha, under), tolerance) ? alpha : -1;
}

// Pixels that are `top` at an alpha within [minAlpha, maxAlpha] over `under`, other than `under`
// itself.
int blendedPixels(const QImage& shot, const QColor& top, const QColor& under, int minAlpha, int maxAlpha)
{
    return countWhere(shot, [&](const QColor& c) {
        const int alpha = alphaOnLine(c, top, under, 3);
        return alpha >= minAlpha && alpha <= maxAlpha && c != under;
    });
}

// The recorded file's colours stray from the screen's by up to this much per channel where
// colours meet (the encoder's 4:2:0 colour and its quantiser), and by this much inside a flat
// area: the caps' and the canvas tint's translucency moves their colour by only 7 to 12.
const int kEncoded = 20;
const int kEncodedFlat = 6;

// Where the recorder's pointer picture may lie after a click at `at`: the X cursor round it, an
// arrow below and right of it.
QRect pointerBox(const QPoint& at) { return QRect(at - QPoint(10, 10), QSize(36, 40)); }

// The best of `frames` by `fault` (an empty text is a frame that shows what it should): empty
// when one passes, else the fault of the last, prefixed with how many were looked at.
QString faultInEveryFrame(const QList<QImage>& frames, const std::function<QString(const QImage&)>& fault)
{
    if (frames.isEmpty())
        return QStringLiteral("no frames read from the recording");
    QString last;
    for (const QImage& frame : frames) {
        last = fault(frame);
        if (last.isEmpty())
            return QString();
    }
    return QStringLiteral("%1 frames, none right; the last: %2").arg(frames.size()).arg(last);
}

// How many pixels of `frame` inside `area` `wrong` holds for, naming the first few
// "(x,y) #rrggbb"; empty when none.
QString wrongPixels(const QImage& frame, const QRegion& area, const std::function<bool(const QColor&)>& wrong)
{
    int n = 0;
    QStringList named;
    for (const QRect& r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = frame.pixelColor(x, y);
                if (!wrong(c))
                    continue;
                ++n;
                if (named.size() < 4)
                    named << QStringLiteral("(%1,%2) %3").arg(x).arg(y).arg(c.name());
            }
        }
    }
    return n == 0 ? QString() : QStringLiteral("%1 pixels, e.g. %2").arg(n).arg(named.join(QStringLiteral(" ")));
}

} // namespace

class TestOverlaysComposited : public QObject {
    Q_OBJECT
public:
    explicit TestOverlaysComposited(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void badgesRingAndCanvasAreBlended();

private:
    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    std::unique_ptr<test::RootPicture> m_rootPicture;
    QProcess m_compositor;
    QProcess m_brown;
};

void TestOverlaysComposited::initTestCase()
{
    if (!m_desktop || QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        QSKIP("Xvfb, xdotool, xterm, xcompmgr, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(test::prepareHomeRecording(m_dir));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kShowKeystrokes, true);
    config.setValue(services::prefkeys::kShowMouseClicks, true);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kRootBlue.name() });
    m_rootPicture = std::make_unique<test::RootPicture>(kRootBlue);
    QVERIFY(m_rootPicture->isValid());
    m_compositor.setProcessChannelMode(QProcess::ForwardedChannels);
    m_compositor.start(QStringLiteral("xcompmgr"), {});
    QVERIFY2(m_compositor.waitForStarted(kOverlaysCompositedWait), qPrintable(m_compositor.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), kOverlaysCompositedWait);
    // A flat brown terminal over the right half of the screen.
    test::startFlatTerminal(m_brown, QStringLiteral("Brown"), kTerminalBrown, { QStringLiteral("-geometry"), QStringLiteral("80x20+960+0") });
    QVERIFY(m_brown.waitForStarted(kOverlaysCompositedWait));
    const QString id = test::windowOf(QStringLiteral("Brown"));
    QVERIFY(!id.isEmpty());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), id, QStringLiteral("960"), QStringLiteral("1080") });
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), id, QStringLiteral("960"), QStringLiteral("0") });
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(1500, 700)), kTerminalBrown, 0), kOverlaysCompositedWait);
    QTRY_VERIFY_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(400, 700)), kRootBlue, 0), kOverlaysCompositedWait);
}

void TestOverlaysComposited::cleanupTestCase()
{
    test::stopChild(m_brown);
    test::stopChild(m_compositor);
}

void TestOverlaysComposited::badgesRingAndCanvasAreBlended()
{
    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(20, 20, 600, 420), kOverlaysCompositedWait));
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(test::startFromHome(window, kOverlaysCompositedWait));
    const QString path = facade->status().outputPath;
    // Moments are read off the recording's own clock, which starts with its first frame: a
    // timer started here would lag the video by however long the start took to be seen.

    // The caps over the blue root: their fills at 230 and 235 of 255 let the blue through.
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+s") });
    KeystrokeOverlay* badges = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((badges = qobject_cast<KeystrokeOverlay*>(test::visibleTopLevel("keystrokeOverlay"))) != nullptr, kOverlaysCompositedWait);
    const QList<QRect> caps = badges->capRects();
    QCOMPARE(caps.size(), 3);
    const QPoint inKey = caps.last().center() + QPoint(0, caps.last().height() / 2 - 4);
    const QPoint inModifier = caps.first().center() + QPoint(0, caps.first().height() / 2 - 4);
    const QColor keyBlended = blend(QColor(124, 58, 237), 230, kRootBlue);
    QTRY_VERIFY2_WITH_TIMEOUT(test::near(test::rootPixel(inKey), keyBlended, 3),
        qPrintable(test::rootPixel(inKey).name() + QStringLiteral(" for ") + keyBlended.name()), kOverlaysCompositedWait);
    const QColor modifierBlended = blend(QColor(20, 20, 24), 235, kRootBlue);
    QVERIFY2(test::near(test::rootPixel(inModifier), modifierBlended, 3), qPrintable(test::rootPixel(inModifier).name()));
    const qint64 badgeAtMs = facade->status().elapsedMs;
    const QRect badgeArea = badges->geometry().intersected(QRect(0, 700, 960, 380));
    QCOMPARE(blackPixels(test::grabRoot(badgeArea)), 0);
    // A frame the capture took while the caps stand; a loaded machine's capture can miss their
    // few seconds, and the keys are pressed again then.
    const auto capsShowing = [&] { return badges->isVisible() && test::near(test::rootPixel(inKey), keyBlended, 3); };
    double capsAt = test::waitForDeliveredFrameWhile(*facade->service(), capsShowing, kOverlaysCompositedWait);
    if (capsAt < 0)
        capsAt = test::deliveredFramesOfMoments(
            *facade->service(), [] { test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+shift+s") }); },
            capsShowing, 1, 5, kOverlaysCompositedWait).value(0, -1.0);
    QVERIFY(capsAt >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!badges->isVisible(), kOverlaysCompositedWait);

    // The ring over the blue root: a translucent pen, and the disc inside tinted cyan.
    const QRect ringArea(480 - 70, 540 - 70, 140, 140);
    // Both fade with the animation: read from one grab taken while both still show.
    const auto ringBlended = [](const QImage& shot) {
        return blendedPixels(shot, QColor(34, 211, 238), kRootBlue, 3, 50) > 100 && blendedPixels(shot, QColor(6, 182, 212), kRootBlue, 20, 235) > 10;
    };
    // Pixels of a grab of `ringArea` round the ring (the pointer left out) in its pen's cyan
    // blended half-way over the root, within `tolerance` per channel. The pen starts small and
    // strong and fades as it grows: only in the middle of its life are many of them half-way.
    const QRegion ringPixels = QRegion(ringArea) - pointerBox(QPoint(480, 540));
    const auto halfWayCyan = [&ringPixels, &ringArea](const QImage& area, int tolerance, int minAlpha, int maxAlpha) {
        int n = 0;
        for (const QRect& r : ringPixels.translated(-ringArea.topLeft()))
            n += countWhere(area.copy(r), [&](const QColor& c) {
                const int alpha = alphaOnLine(c, QColor(6, 182, 212), kRootBlue, tolerance);
                return alpha >= minAlpha && alpha <= maxAlpha && !test::near(c, kRootBlue, tolerance);
            });
        return n;
    };
    // What the recording must show of a ring: every pixel round it the root or one of its cyans
    // blended over it, and many of them half-way (a ring painted opaque, or a window that hides
    // the root, shows otherwise).
    const auto ringFaultIn = [&](const QImage& frame) {
        QStringList wrong;
        const QString offLine = wrongPixels(frame, ringPixels, [](const QColor& c) {
            return alphaOnLine(c, QColor(6, 182, 212), kRootBlue, kEncoded) < 0 && alphaOnLine(c, QColor(34, 211, 238), kRootBlue, kEncoded) < 0;
        });
        if (!offLine.isEmpty())
            wrong << QStringLiteral("neither the root nor cyan over it: ") + offLine;
        const int halfWay = halfWayCyan(frame.copy(ringArea), kEncoded, 50, 200);
        if (halfWay < 100)
            wrong << QStringLiteral("%1 half-way cyan pixels").arg(halfWay);
        return wrong.join(QStringLiteral("; "));
    };
    QImage shot;
    QVERIFY(test::clickUntil(QPoint(480, 540), [&] { return ringBlended(shot = test::grabRoot(ringArea)); }));
    auto* ripple = test::topLevel<MouseRippleOverlay>("mouseRippleOverlay");
    QVERIFY(ripple);
    QCOMPARE(countWhere(shot, [](const QColor& c) { return c == QColor(6, 182, 212); }), 0);
    QCOMPARE(blackPixels(shot), 0);
    // Rings the capture delivered while they stood on the screen half-way through their fade (the
    // compositor paints them a moment after they show), the part of their life the recording is
    // judged in, with a margin: that part lasts well under a fifth of a second, which a loaded
    // machine's capture, or its starved animation, can miss. Each ring is clicked from none.
    auto* rippleAnimation = ripple->findChild<QPropertyAnimation*>(QStringLiteral("mouseRippleOverlayAnimation"));
    QVERIFY(rippleAnimation);
    QSignalSpy rippleEnded(rippleAnimation, &QPropertyAnimation::finished);
    const QList<double> ringsAt = test::deliveredFramesOfMoments(
        *facade->service(),
        [&] {
            (void)QTest::qWaitFor([&] { return !ripple->isVisible(); }, kOverlaysCompositedWait);
            rippleEnded.clear();
            test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("click"), QStringLiteral("1") });
        },
        [&] {
            if (!ripple->isVisible())
                return false;
            const QImage area = test::grabRoot(ringArea);
            return ringBlended(area) && halfWayCyan(area, 12, 60, 190) >= 120;
        },
        2, 20, kOverlaysCompositedWait, [&] { return !rippleEnded.isEmpty(); });
    QVERIFY2(ringsAt.size() == 2, qPrintable(QStringLiteral("%1 rings delivered in twenty clicks").arg(ringsAt.size())));
    QTRY_VERIFY_WITH_TIMEOUT(!ripple->isVisible(), kOverlaysCompositedWait);

    // The canvas: a faint tint over everything, and a red stroke with a glow over the terminal.
    AnnotationOverlay* canvas = test::openCanvasFromBar(kOverlaysCompositedWait);
    QVERIFY(canvas);
    const QColor tint(15, 23, 42);
    const QColor tintedBrown = blend(tint, 18, kTerminalBrown);
    QTRY_VERIFY2_WITH_TIMEOUT(test::near(test::rootPixel(QPoint(1500, 400)), tintedBrown, 2),
        qPrintable(test::rootPixel(QPoint(1500, 400)).name() + QStringLiteral(" for ") + tintedBrown.name()), kOverlaysCompositedWait);
    QVERIFY2(test::near(test::rootPixel(QPoint(400, 400)), blend(tint, 18, kRootBlue), 2), qPrintable(test::rootPixel(QPoint(400, 400)).name()));
    test::runProgram(QStringLiteral("xdotool"),
        QStringLiteral("mousemove 1100 700 mousedown 1 mousemove 1200 705 mousemove 1500 720 mousemove 1700 740 mouseup 1").split(QLatin1Char(' ')));
    QTRY_COMPARE_WITH_TIMEOUT(canvas->strokes().size(), 1, kOverlaysCompositedWait);
    // The recorder draws the pointer: it goes where the frames are not read.
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("250") });
    const QRect strokeArea(1080, 660, 640, 120);
    QTRY_VERIFY_WITH_TIMEOUT(countWhere(shot = test::grabRoot(strokeArea), [](const QColor& c) { return test::near(c, QColor(239, 68, 68), 3); }) > 300,
                             kOverlaysCompositedWait);
    QVERIFY(blendedPixels(shot, QColor(239, 68, 68), tintedBrown, 40, 120) > 100);
    QCOMPARE(blackPixels(shot), 0);
    const qint64 strokeAtMs = facade->status().elapsedMs;
    // Frames the capture delivered with the stroke standing, not repeats of an older picture.
    const double strokeAt = test::waitForDeliveredFrameAfter(*facade->service(), strokeAtMs + 1000, kOverlaysCompositedWait);
    QVERIFY(strokeAt >= 0);
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->isVisible(), kOverlaysCompositedWait);
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kOverlaysCompositedWait);

    // The recorded frames at those moments show the same blends (the video starts shortly after
    // the Recording state: the frames looked at reach well before and after each moment).
    // The caps: their fills over the blue root, and the root itself in a band round them.
    QRect capsBand;
    for (const QRect& cap : caps)
        capsBand |= cap;
    QRegion capsGaps(capsBand.adjusted(-12, -12, 12, 12));
    for (const QRect& cap : caps)
        capsGaps -= cap.adjusted(-3, -3, 3, 3);
    // The frames round the caps (ten a second), and the one the capture took while they stood.
    const QList<QImage> capsFrames = test::videoFrames(path, double(badgeAtMs - 700) / 1000.0, 1.6, m_dir.filePath(QStringLiteral("caps")))
        << test::videoFrame(path, capsAt, m_dir.path());
    const QString capsFault = faultInEveryFrame(capsFrames, [&](const QImage& frame) {
            QStringList wrong;
            if (!test::near(frame.pixelColor(inKey), keyBlended, kEncodedFlat))
                wrong << QStringLiteral("key cap %1 for %2").arg(frame.pixelColor(inKey).name(), keyBlended.name());
            if (!test::near(frame.pixelColor(inModifier), modifierBlended, kEncodedFlat))
                wrong << QStringLiteral("modifier cap %1 for %2").arg(frame.pixelColor(inModifier).name(), modifierBlended.name());
            const QString notRoot = wrongPixels(frame, capsGaps, [](const QColor& c) { return !test::near(c, kRootBlue, kEncoded); });
            if (!notRoot.isEmpty())
                wrong << QStringLiteral("not the root round the caps: ") + notRoot;
            return wrong.join(QStringLiteral("; "));
        });
    // The ring, in the frames of its life (ten a second) and the one the capture took while it
    // stood on the screen.
    QList<QImage> ringFrames;
    for (int i = 0; i < ringsAt.size(); ++i)
        ringFrames += test::videoFrames(path, ringsAt[i] - 0.4, 1.0, m_dir.filePath(QStringLiteral("ring%1").arg(i)))
            << test::videoFrame(path, ringsAt[i], m_dir.path());
    const QString ringFault = faultInEveryFrame(ringFrames, ringFaultIn);
    // The canvas: its tint over the terminal and the root, the stroke with its glow, nothing else
    // round the stroke.
    const QString canvasFault = faultInEveryFrame(
        test::videoFrames(path, double(strokeAtMs - 300) / 1000.0, qMax(1.6, strokeAt - double(strokeAtMs - 300) / 1000.0 + 0.1),
            m_dir.filePath(QStringLiteral("canvas"))), [&](const QImage& frame) {
            QStringList wrong;
            if (!test::near(frame.pixelColor(1500, 400), tintedBrown, kEncodedFlat))
                wrong << QStringLiteral("tint over the terminal %1 for %2").arg(frame.pixelColor(1500, 400).name(), tintedBrown.name());
            if (!test::near(frame.pixelColor(400, 400), blend(tint, 18, kRootBlue), kEncodedFlat))
                wrong << QStringLiteral("tint over the root %1").arg(frame.pixelColor(400, 400).name());
            const QImage area = frame.copy(strokeArea);
            const int red = test::countColour(area, QColor(239, 68, 68), kEncoded);
            const int glow = countWhere(area, [&](const QColor& c) {
                const int alpha = alphaOnLine(c, QColor(239, 68, 68), tintedBrown, kEncoded);
                return alpha >= 40 && alpha <= 140 && !test::near(c, tintedBrown, kEncoded);
            });
            if (red < 300 || glow < 100)
                wrong << QStringLiteral("%1 red and %2 glow pixels").arg(red).arg(glow);
            const QString offLine = wrongPixels(frame, QRegion(strokeArea),
                [&](const QColor& c) { return alphaOnLine(c, QColor(239, 68, 68), tintedBrown, kEncoded) < 0; });
            if (!offLine.isEmpty())
                wrong << QStringLiteral("neither the tinted terminal nor red over it: ") + offLine;
            return wrong.join(QStringLiteral("; "));
        });
    QVERIFY2(capsFault.isEmpty(), qPrintable(capsFault));
    QVERIFY2(ringFault.isEmpty(), qPrintable(ringFault));
    QVERIFY2(canvasFault.isEmpty(), qPrintable(canvasFault));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xterm", "xsetroot", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestOverlaysComposited>(desktop); });
}

#include "tst_overlays_composited.moc"
