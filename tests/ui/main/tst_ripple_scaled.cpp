// Click ripples of a program scaled by 1.5 (QT_SCALE_FACTOR), on a private X server with openbox
// and PulseAudio and no compositing manager: a left click pressed with xdotool at a known screen
// pixel during a full-screen recording shows the cyan ring centred on that pixel. The mouse
// observation reports X screen pixels; the ring is placed in the program's scaled ones.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/ClickUntil.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/MouseRippleOverlay.h"

#include <QScreen>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kRippleScaledWait = 30000;
const QColor kRippleRing(6, 182, 212);
const QPoint kClick(960, 540); // X screen pixels

// The whole screen in X screen pixels, whatever the program's scale.
QImage physicalScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the ring's pixels within `radius` of `centre`; empty while fewer than 20.
QRect ringBox(const QImage& shot, const QPoint& centre, int radius)
{
    QRect box;
    int n = 0;
    for (int y = qMax(0, centre.y() - radius); y < qMin(shot.height(), centre.y() + radius); ++y) {
        for (int x = qMax(0, centre.x() - radius); x < qMin(shot.width(), centre.x() + radius); ++x) {
            if (shot.pixelColor(x, y) == kRippleRing) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
        }
    }
    return n >= 20 ? box : QRect();
}

} // namespace

class TestRippleScaled : public QObject {
    Q_OBJECT
public:
    explicit TestRippleScaled(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void ringIsCentredUnderThePointer();

private:
    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
};

void TestRippleScaled::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 720));
    QVERIFY(test::prepareHomeRecording(m_dir));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kShowMouseClicks, true);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#3366AA") });
}

void TestRippleScaled::ringIsCentredUnderThePointer()
{
    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(20, 20, 600, 420), kRippleScaledWait));
    services::RecordingFacade* facade = window.recordingFacade();
    QVERIFY(test::startFromHome(window, kRippleScaledWait));
    QCOMPARE(physicalScreen().size(), QSize(1920, 1080));
    QVERIFY(ringBox(physicalScreen(), kClick, 200).isEmpty());

    QRect box;
    QVERIFY(test::clickUntil(kClick, [&box] { return !(box = ringBox(physicalScreen(), kClick, 200)).isEmpty(); }));
    auto* ripple = test::topLevel<MouseRippleOverlay>("mouseRippleOverlay");
    QVERIFY(ripple);
    QCOMPARE(ripple->clickPos(), QPoint(640, 360));
    // Centred within a pixel or two of rounding at this scale.
    const QPointF centre = QRectF(box).center();
    QVERIFY2(qAbs(centre.x() - kClick.x()) <= 3 && qAbs(centre.y() - kClick.y()) <= 3,
             qPrintable(QStringLiteral("ring box %1x%2@(%3,%4)").arg(box.width()).arg(box.height()).arg(box.x()).arg(box.y())));
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kRippleScaledWait);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // Set before the application exists, which reads it once.
    qputenv("QT_SCALE_FACTOR", "1.5");
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xsetroot", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestRippleScaled>(desktop); });
}

#include "tst_ripple_scaled.moc"
