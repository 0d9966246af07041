// The annotation canvas over a running recording without a compositing manager, on a private X
// server with openbox and PulseAudio: a terminal under the canvas prints the time every 100 ms;
// a drag that starts on the root and crosses the terminal draws, and two recorded frames a
// second apart, both with the canvas open, differ inside the terminal (the picture under the
// canvas keeps moving rather than standing as a snapshot).
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/DeliveredFrames.h"
#include "support/RecordedFrames.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/AnnotationOverlay.h"

#include <QProcess>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kCanvasLiveWait = 30000;
const QColor kStroke(239, 68, 68);

// How many pixels of two frames differ by more than `tolerance` in some channel.
int differingPixels(const QImage& a, const QImage& b, int tolerance)
{
    int n = 0;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            n += test::near(a.pixelColor(x, y), b.pixelColor(x, y), tolerance) ? 0 : 1;
    return n;
}

} // namespace

class TestCanvasLive : public QObject {
    Q_OBJECT
public:
    explicit TestCanvasLive(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void cleanupTestCase() { test::stopChild(m_clock); }
    void pictureUnderTheCanvasKeepsMoving();

private:
    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    QProcess m_clock;
};

void TestCanvasLive::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, xterm, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(!platform::compositingManagerRunning());
    QVERIFY(test::prepareHomeRecording(m_dir));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#3366AA") });
    // A terminal printing the time every 100 ms, black on white, at a known place.
    m_clock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_clock.start(QStringLiteral("xterm"), { QStringLiteral("-T"), QStringLiteral("Clock"), QStringLiteral("-bg"), QStringLiteral("white"),
                                             QStringLiteral("-fg"), QStringLiteral("black"), QStringLiteral("-geometry"),
                                             QStringLiteral("60x20+300+300"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("while :; do date +%T.%N; sleep 0.1; done") });
    QVERIFY(m_clock.waitForStarted(kCanvasLiveWait));
    QVERIFY(!test::windowOf(QStringLiteral("Clock")).isEmpty());
}

void TestCanvasLive::pictureUnderTheCanvasKeepsMoving()
{
    const QString id = test::windowOf(QStringLiteral("Clock"));
    const QString shell = test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
    auto field = [&shell](const char* name) {
        return shell.section(QLatin1String(name) + QLatin1Char('='), 1, 1).section(QLatin1Char('\n'), 0, 0).toInt();
    };
    const QRect terminal(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
    QVERIFY2(terminal.width() > 200 && terminal.height() > 150, qPrintable(shell));
    // The text rows, above where the stroke crosses the terminal.
    const QRect text(terminal.left() + 4, terminal.top() + 4, terminal.width() - 8, terminal.height() / 2);

    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(1200, 20, 600, 420), kCanvasLiveWait));
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(test::startFromHome(window, kCanvasLiveWait));
    const QString path = facade->status().outputPath;
    // Moments are read off the recording's own clock, which starts with its first frame: a
    // timer started here would lag the video by however long the start took to be seen.

    AnnotationOverlay* canvas = test::openCanvasFromBar(kCanvasLiveWait);
    QVERIFY(canvas);
    // From the root, across the terminal's lower half, and out again.
    const int strokeY = terminal.top() + terminal.height() * 3 / 4;
    test::runProgram(QStringLiteral("xdotool"),
        QStringLiteral("mousemove 100 %1 mousedown 1 mousemove 200 %1 mousemove 500 %2 mousemove 1100 %2 mouseup 1")
            .arg(strokeY)
            .arg(strokeY + 10)
            .split(QLatin1Char(' ')));
    QTRY_COMPARE_WITH_TIMEOUT(canvas->strokes().size(), 1, kCanvasLiveWait);
    QTRY_VERIFY_WITH_TIMEOUT(test::countColour(test::grabRoot(QRect(100, strokeY - 20, 1000, 50)), kStroke, 0) > 300, kCanvasLiveWait);
    const qint64 openAtMs = facade->status().elapsedMs;
    // Two frames a second apart, both while the canvas stands with its stroke (half a second of
    // slack after the stroke was seen): each one a picture the capture delivered, waited for on
    // the video's timeline, never a repeat of a picture from before the stroke that a capture
    // falling behind leaves in between.
    const double firstAt = test::waitForDeliveredFrameAfter(*facade->service(), openAtMs + 500, kCanvasLiveWait);
    QVERIFY(firstAt >= 0);
    const double secondAt = test::waitForDeliveredFrameAfter(*facade->service(), qint64(firstAt * 1000) + 1000, kCanvasLiveWait);
    QVERIFY(secondAt >= 0);
    QVERIFY(canvas->isVisible());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->isVisible(), kCanvasLiveWait);
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kCanvasLiveWait);

    const QImage first = test::videoFrame(path, firstAt, m_dir.path());
    const QImage second = test::videoFrame(path, secondAt, m_dir.path());
    QVERIFY(!first.isNull() && !second.isNull());
    const QRect strokeBand(100, strokeY - 20, 1000, 50);
    QVERIFY(test::countColour(first.copy(strokeBand), kStroke, 30) > 300);
    QVERIFY(test::countColour(second.copy(strokeBand), kStroke, 30) > 300);
    const int changed = differingPixels(first.copy(text), second.copy(text), 40);
    QVERIFY2(changed > 50, qPrintable(QString::number(changed)));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xterm", "xsetroot", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestCanvasLive>(desktop); });
}

#include "tst_canvas_live.moc"
