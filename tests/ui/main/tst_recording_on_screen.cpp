// What a user's full-screen recording from the home page puts on the screen and into its file,
// on a private X server with openbox and PulseAudio: the control bar's shadow margins show the
// blue root and a brown terminal beneath them, never black, in the recorded MP4 as on the screen
// (without a compositing manager, and shaded by the shadow with xcompmgr); over a focused
// full-screen window the countdown and then the bar stay on top, on the screen and in the
// recorded frames, and Esc typed on the keyboard still cancels the countdown.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/ChildProcess.h"
#include "support/DeliveredFrames.h"
#include "support/RecordedFrames.h"
#include "support/RecordingDesktopMain.h"
#include "support/RootPicture.h"
#include "support/ScreenProbe.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/RecordingControlOverlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;
using test::grabRoot;
using test::near;
using test::rootPixel;

namespace {

const int kRecordingOnScreenWait = 30000; // generous: the machine is busy
const QColor kDesktopBlue(0x33, 0x66, 0xAA);
const QColor kWindowBrown(0xAA, 0x66, 0x33);
const QColor kGreen(0x33, 0xAA, 0x66);
// What H.264 in 4:2:0 leaves of a flat colour.
const int kCodecTolerance = 20;

void click(const QObject& root, const char* name)
{
    auto* button = test::named<QAbstractButton>(root, name);
    QVERIFY2(button, name);
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), kRecordingOnScreenWait);
    QTest::mouseClick(button, Qt::LeftButton);
}

// `pixel` is `base`, or with `shaded` `base` darkened by a shadow of at most 50 %, within
// `tolerance` on each channel.
bool showsThrough(const QColor& pixel, const QColor& base, int tolerance, bool shaded)
{
    if (!shaded)
        return near(pixel, base, tolerance);
    const double k = double(pixel.red() + pixel.green() + pixel.blue()) / (base.red() + base.green() + base.blue());
    const QColor darker(qRound(base.red() * k), qRound(base.green() * k), qRound(base.blue() * k));
    return k >= 0.45 && k <= 1.05 && near(pixel, darker, tolerance + 4);
}

// White pixels of the countdown's digit in the middle of the screen.
int digitPixels()
{
    const QImage middle = grabRoot(QRect(760, 340, 400, 400));
    int white = 0;
    for (int y = 0; y < middle.height(); ++y)
        for (int x = 0; x < middle.width(); ++x)
            white += qGray(middle.pixel(x, y)) > 245;
    return white;
}

void activate(const QString& window)
{
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
}

} // namespace

class TestRecordingOnScreen : public QObject {
    Q_OBJECT
public:
    explicit TestRecordingOnScreen(bool haveDesktop) : m_haveDesktop(haveDesktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void marginsShowTheScreenInTheRecording_data();
    void marginsShowTheScreenInTheRecording();
    void aboveAFocusedFullScreenWindow();
    void escCancelsTheCountdownOverAFocusedFullScreenWindow();

private:
    std::unique_ptr<MainWindow> makeWindow();
    QString recordUntil(MainWindow& window, qint64 ms);

    bool m_haveDesktop;
    QTemporaryDir m_dir;
    QString m_recordings;
    QProcess m_terminal;
    int m_runs = 0;
};

void TestRecordingOnScreen::initTestCase()
{
    if (!m_haveDesktop)
        QSKIP("Xvfb, openbox, xterm, xdotool, ffmpeg or pulseaudio is not installed");
    QVERIFY(!platform::compositingManagerRunning());
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    auto& config = Singleton<ConfigManager>::instance();
    config.load(m_dir.filePath(QStringLiteral("config.ini")));
    config.setValue(QStringLiteral("storage/outputDir"), m_recordings);
    config.setValue(services::prefkeys::kSource, QStringLiteral("fullscreen"));
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kDesktopBlue.name() });
}

void TestRecordingOnScreen::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(++m_runs)));
}

void TestRecordingOnScreen::cleanup()
{
    test::stopChild(m_terminal);
}

std::unique_ptr<MainWindow> TestRecordingOnScreen::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->showWarning = [](const QString& title, const QString& body) { qWarning("%s: %s", qPrintable(title), qPrintable(body)); };
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kRecordingOnScreenWait))
        qWarning("the main window was not exposed");
    return window;
}

// Waits until the running recording has `ms` of picture, and answers its file.
QString TestRecordingOnScreen::recordUntil(MainWindow& window, qint64 ms)
{
    services::RecordingFacade* facade = window.recordingFacade();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kRecordingOnScreenWait); }();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(facade->service()->effectiveElapsedMs() > ms, kRecordingOnScreenWait); }();
    return QTest::currentTestFailed() ? QString() : facade->status().outputPath;
}

void TestRecordingOnScreen::marginsShowTheScreenInTheRecording_data()
{
    QTest::addColumn<bool>("compositor");
    QTest::newRow("without a compositing manager") << false;
    QTest::newRow("with xcompmgr") << true;
}

void TestRecordingOnScreen::marginsShowTheScreenInTheRecording()
{
    QFETCH(bool, compositor);
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 0);
    // xcompmgr paints the root from the picture desktop setters leave for it.
    std::unique_ptr<test::RootPicture> rootPicture;
    QProcess compositing;
    const auto endCompositing = qScopeGuard([&compositing] {
        test::stopChild(compositing);
        QTRY_VERIFY_WITH_TIMEOUT(!platform::compositingManagerRunning(), kRecordingOnScreenWait);
    });
    if (compositor && QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        QSKIP("xcompmgr is not installed");
    if (compositor) {
        rootPicture = std::make_unique<test::RootPicture>(kDesktopBlue);
        QVERIFY(rootPicture->isValid());
        compositing.setProcessChannelMode(QProcess::ForwardedChannels);
        compositing.start(QStringLiteral("xcompmgr"), {});
        QVERIFY2(compositing.waitForStarted(), qPrintable(compositing.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(platform::compositingManagerRunning(), kRecordingOnScreenWait);
    }
    // A flat brown terminal under the right half of the bar, its frame's title above the screen.
    test::startFlatTerminal(m_terminal, QStringLiteral("Brown"), kWindowBrown, { QStringLiteral("-geometry"), QStringLiteral("80x20+960+40") });
    QVERIFY(m_terminal.waitForStarted(10000));
    const QString brown = test::windowOf(QStringLiteral("Brown"));
    QVERIFY(!brown.isEmpty());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), brown, QStringLiteral("900"), QStringLiteral("400") });
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), brown, QStringLiteral("960"), QStringLiteral("-40") });
    QTRY_VERIFY2_WITH_TIMEOUT(near(rootPixel(QPoint(1800, 300)), kWindowBrown, 0) && near(rootPixel(QPoint(965, 0)), kWindowBrown, 0),
        qPrintable(test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), brown })), kRecordingOnScreenWait);
    QVERIFY(near(rootPixel(QPoint(955, 45)), kDesktopBlue, 0));

    auto window = makeWindow();
    click(*window, "homeStartButton");
    const QString path = recordUntil(*window, 0);
    QVERIFY(!path.isEmpty());
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    // Cut to its pill without a compositing manager; whole, with its translucent shadow, with one.
    QCOMPARE(bar->mask().isEmpty(), compositor);
    const QRect pill = static_cast<RecordingControlOverlay*>(bar)->dockRect();
    const QRect area = bar->geometry() & QRect(0, 0, 1920, 1080);
    QVERIFY(area.left() < 900 && area.right() > 1020 && area.bottom() > 60); // over both colours
    // Once the main window is out of the way, the screen under the margins is blue and brown.
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(200, 1000)), kDesktopBlue, 0), kRecordingOnScreenWait);
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(pill.center()).rgb()) < 60, kRecordingOnScreenWait);
    const qint64 shown = window->recordingFacade()->service()->effectiveElapsedMs();
    // A frame the capture delivered well after that, not a repeat of an older picture.
    const double frameAt = test::waitForDeliveredFrameAfter(*window->recordingFacade()->service(), shown + 1500, kRecordingOnScreenWait);
    QVERIFY(frameAt >= 0);
    recordUntil(*window, shown + 2500);
    // Every pixel around the pill is the root's blue or the terminal's brown (under at most half a
    // shadow with the compositing manager), within `tolerance`; left aside: the terminal's
    // one-pixel frame, and in the file the edges where colours meet, which the chroma subsampling
    // blends. With the compositing manager the shadow darkens both below the pill.
    const QPoint overBrown(pill.right() - 30, pill.bottom() + 12);
    const QPoint overBlue(pill.left() + 30, pill.bottom() + 12);
    const auto checkMargins = [&](const QImage& image, const QPoint& origin, int tolerance, int edge) {
        int blue = 0;
        int brownSeen = 0;
        QStringList wrong;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QPoint p(x, y);
                if (pill.adjusted(-edge, -edge, edge, edge).contains(p) || qAbs(x - 960) <= edge)
                    continue;
                const QColor c = image.pixelColor(p - origin);
                if (showsThrough(c, kDesktopBlue, tolerance, compositor))
                    ++blue;
                else if (showsThrough(c, kWindowBrown, tolerance, compositor))
                    ++brownSeen;
                else if (wrong.size() < 10)
                    wrong << QStringLiteral("(%1,%2) %3").arg(x).arg(y).arg(c.name());
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
        QVERIFY2(blue > 2000 && brownSeen > 2000, qPrintable(QStringLiteral("%1 blue, %2 brown").arg(blue).arg(brownSeen)));
        if (compositor) {
            const QColor underBrown = image.pixelColor(overBrown - origin);
            const QColor underBlue = image.pixelColor(overBlue - origin);
            QVERIFY2(underBrown.red() < kWindowBrown.red() - 25, qPrintable(underBrown.name()));
            QVERIFY2(underBlue.blue() < kDesktopBlue.blue() - 25, qPrintable(underBlue.name()));
        }
    };
    checkMargins(grabRoot(area), area.topLeft(), 0, 1);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(window->recordingFacade()->stop());
    QTRY_COMPARE_WITH_TIMEOUT(window->recordingFacade()->state(), RecordingState::Idle, kRecordingOnScreenWait);

    // A frame recorded well after that: around the bar the same colours, within what the codec
    // changes.
    const QImage frame = test::videoFrame(path, frameAt, m_dir.path());
    QCOMPARE(frame.size(), QSize(1920, 1080));
    checkMargins(frame, QPoint(), kCodecTolerance, 4);
    if (QTest::currentTestFailed())
        return;
    // And the pill itself is in the picture: X11 cannot keep it out.
    QVERIFY(qGray(frame.pixel(pill.center())) < 60);
}

void TestRecordingOnScreen::aboveAFocusedFullScreenWindow()
{
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 3);
    auto window = makeWindow();
    test::startFlatTerminal(m_terminal, QStringLiteral("Full"), kGreen, { QStringLiteral("-fullscreen") });
    QVERIFY(m_terminal.waitForStarted(10000));
    const QString full = test::windowOf(QStringLiteral("Full"));
    QVERIFY(!full.isEmpty());
    activate(QString::number(window->winId()));

    click(*window, "homeStartButton");
    QWidget* countdown = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((countdown = test::visibleTopLevel("countdownOverlay")) != nullptr, kRecordingOnScreenWait);
    // Held at 3 while the full-screen window takes the focus, so the check cannot race the count.
    auto* tick = countdown->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"));
    QVERIFY(tick);
    tick->stop();
    activate(full);
    QTest::qWait(300);
    QTRY_VERIFY_WITH_TIMEOUT(digitPixels() > 1000, kRecordingOnScreenWait);
    // The count is drawn over what lay beneath when it came up; the terminal, raised behind it,
    // does not get in front.
    QVERIFY(test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(countdown->winId()) })
                .contains(QLatin1String("Override Redirect State: yes")));
    tick->start();

    const QString path = recordUntil(*window, 0);
    QVERIFY(!path.isEmpty());
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    const QRect pill = static_cast<RecordingControlOverlay*>(bar)->dockRect();
    const QPoint beside(pill.left() - 40, pill.center().y());
    // The full-screen terminal fills the screen; the pill lies above it, also once it is
    // activated again during the recording.
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(200, 1000)), kGreen, 0), kRecordingOnScreenWait);
    activate(full);
    QTest::qWait(300);
    QTRY_VERIFY_WITH_TIMEOUT(qGray(rootPixel(pill.center()).rgb()) < 60, kRecordingOnScreenWait);
    QVERIFY(near(rootPixel(beside), kGreen, 0));
    const qint64 shown = window->recordingFacade()->service()->effectiveElapsedMs();
    // A frame the capture delivered well after that, not a repeat of an older picture.
    const double frameAt = test::waitForDeliveredFrameAfter(*window->recordingFacade()->service(), shown + 1500, kRecordingOnScreenWait);
    QVERIFY(frameAt >= 0);
    recordUntil(*window, shown + 2500);
    QVERIFY(qGray(rootPixel(pill.center()).rgb()) < 60);
    QVERIFY(window->recordingFacade()->stop());
    QTRY_COMPARE_WITH_TIMEOUT(window->recordingFacade()->state(), RecordingState::Idle, kRecordingOnScreenWait);

    const QImage frame = test::videoFrame(path, frameAt, m_dir.path());
    QCOMPARE(frame.size(), QSize(1920, 1080));
    QVERIFY2(qGray(frame.pixel(pill.center())) < 60, qPrintable(frame.pixelColor(pill.center()).name()));
    QVERIFY2(near(frame.pixelColor(beside), kGreen, kCodecTolerance), qPrintable(frame.pixelColor(beside).name()));
    QVERIFY(near(frame.pixelColor(QPoint(200, 1000)), kGreen, kCodecTolerance));
}

void TestRecordingOnScreen::escCancelsTheCountdownOverAFocusedFullScreenWindow()
{
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kCountdownSeconds, 3);
    auto window = makeWindow();
    test::startFlatTerminal(m_terminal, QStringLiteral("Full"), kGreen, { QStringLiteral("-fullscreen") });
    QVERIFY(m_terminal.waitForStarted(10000));
    const QString full = test::windowOf(QStringLiteral("Full"));
    QVERIFY(!full.isEmpty());
    activate(full);
    QTRY_VERIFY_WITH_TIMEOUT(near(rootPixel(QPoint(200, 1000)), kGreen, 0), kRecordingOnScreenWait);

    const QStringList before = QDir(m_recordings).entryList({ QStringLiteral("*.mp4") });
    // Started from the home page while the terminal has the focus: the count comes up over it and
    // takes the focus itself, so Esc typed on the keyboard reaches it.
    QTest::mouseClick(test::named<QAbstractButton>(*window, "homeStartButton"), Qt::LeftButton);
    QWidget* countdown = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((countdown = test::visibleTopLevel("countdownOverlay")) != nullptr, kRecordingOnScreenWait);
    countdown->findChild<QTimer*>(QStringLiteral("countdownOverlayTimer"))->stop();
    const QString own = QString::number(countdown->winId());
    QTRY_COMPARE_WITH_TIMEOUT(test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }), own, kRecordingOnScreenWait);
    QTRY_VERIFY_WITH_TIMEOUT(digitPixels() > 1000, kRecordingOnScreenWait);
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 已取消"), kRecordingOnScreenWait);
    QCOMPARE(window->recordingFacade()->state(), RecordingState::Idle);
    QCOMPARE(QDir(m_recordings).entryList({ QStringLiteral("*.mp4") }), before);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xterm", "xdotool", "xprop", "xwininfo", "xsetroot", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop*, bool haveX) { return std::make_unique<TestRecordingOnScreen>(haveX); });
}

#include "tst_recording_on_screen.moc"
