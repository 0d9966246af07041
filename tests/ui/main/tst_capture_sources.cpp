// The main window's window and region branches and the overlays over a running recording, on a
// private X server with openbox, PulseAudio and no compositing manager, over a blue root and a
// brown terminal: a region dragged with xdotool is logged, remembered and recorded; a small drag
// and Esc; the window picker lists a real terminal and records it, and its Cancel; keys and
// clicks pressed with xdotool show badges and a ripple with the screen visible right next to
// them, in a root grab and in the recorded file; the annotation canvas draws anywhere while the
// picture under it keeps moving; the GUI stays responsive through a burst of keys and clicks.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "platform/x11/CompositingManager.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/DeliveredFrames.h"
#include "support/GuiHeartbeat.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/RecordedFrames.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/TrayDesktop.h"
#include "support/HomeRecording.h"
#include "support/WidgetLookup.h"
#include "support/XvfbServer.h"
#include "ui/main/MainWindow.h"
#include "ui/overlays/AnnotationOverlay.h"
#include "ui/overlays/KeystrokeOverlay.h"
#include "ui/overlays/MouseRippleOverlay.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

using test::grabRoot;
using test::near;

const int kCaptureSourcesWait = 30000;
const QColor kRoot(0x33, 0x66, 0xAA);
const QColor kBrown(0xAA, 0x66, 0x33);

void xdotool(const QString& args) { test::runProgram(QStringLiteral("xdotool"), args.split(QLatin1Char(' '))); }

QString labelText(const QObject& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// Pixels of `shot` (taken at `origin`) outside `painted` that differ from the same place of
// `under`, a picture of the screen without the overlay (the blue root, the brown terminal and
// the window manager's frame round it): what a missing window mask would show as black.
QStringList strayPixels(const QImage& shot, const QImage& under, const QPoint& origin, const QRegion& painted)
{
    QStringList wrong;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint p = origin + QPoint(x, y);
            if (painted.contains(p))
                continue;
            const QColor c = shot.pixelColor(x, y);
            if (c != under.pixelColor(x, y) && wrong.size() < 8)
                wrong << QStringLiteral("(%1,%2) %3").arg(p.x()).arg(p.y()).arg(c.name());
        }
    }
    return wrong;
}

void startTerminal(QProcess& p, const QStringList& args)
{
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("xterm"), args);
}

} // namespace

class TestCaptureSources : public QObject {
    Q_OBJECT
public:
    explicit TestCaptureSources(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void regionDraggedIsLoggedRememberedAndRecorded();
    void smallDragThenEscCancelsTheRegion();
    void windowPickedFromThePickerIsRecorded();
    void windowPickerCancelled();
    void badgesRipplesAndCanvasOverAFullScreenRecording();

private:
    std::unique_ptr<MainWindow> makeWindow();
    void setSource(const QString& key);
    void stopAndWait(services::RecordingFacade* facade);

    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    QString m_recordings;
    std::unique_ptr<test::LogCapture> m_log;
    QStringList m_warnings;
    QProcess m_brown;
    int m_dbCount = 0;
};

void TestCaptureSources::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    m_recordings = m_dir.filePath(QStringLiteral("recordings"));
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    qputenv("ORVANTA_DEV", "1");
    QVERIFY(!platform::compositingManagerRunning());
    test::runProgram(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), kRoot.name() });
    // A flat brown terminal over the right half of the screen.
    const QString c = kBrown.name();
    startTerminal(m_brown, { QStringLiteral("-bw"), QStringLiteral("0"), QStringLiteral("-b"), QStringLiteral("0"),
                             QStringLiteral("-bg"), c, QStringLiteral("-fg"), c, QStringLiteral("-cr"), c,
                             QStringLiteral("-T"), QStringLiteral("Brown"), QStringLiteral("-geometry"),
                             QStringLiteral("80x20+960+0"), QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("900") });
    QVERIFY(m_brown.waitForStarted(kCaptureSourcesWait));
    const QString id = test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                                         QStringLiteral("^Brown$") }).section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!id.isEmpty());
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowsize"), id, QStringLiteral("960"), QStringLiteral("1080") });
    test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("windowmove"), id, QStringLiteral("960"), QStringLiteral("0") });
    QTRY_VERIFY_WITH_TIMEOUT(near(grabRoot(QRect(1500, 700, 1, 1)).pixelColor(0, 0), kBrown, 0), kCaptureSourcesWait);
}

void TestCaptureSources::cleanupTestCase() { test::stopChild(m_brown); }

void TestCaptureSources::init()
{
    QVERIFY(test::openFreshDatabase(m_dir, QStringLiteral("db-%1.db").arg(++m_dbCount)));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(QStringLiteral("storage/outputDir"), m_recordings);
    config.setValue(services::prefkeys::kCountdownSeconds, 0);
    config.setValue(services::prefkeys::kShowKeystrokes, true);
    config.setValue(services::prefkeys::kShowMouseClicks, true);
    config.setValue(services::prefkeys::kShowCameraPip, true);
    setSource(QStringLiteral("fullscreen"));
    m_warnings.clear();
    m_log->mark();
}

void TestCaptureSources::cleanup()
{
    if (QWidget* box = QApplication::activeModalWidget())
        box->close();
}

void TestCaptureSources::setSource(const QString& key)
{
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kSource, key);
}

std::unique_ptr<MainWindow> TestCaptureSources::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->showWarning = [this](const QString& title, const QString& body) { m_warnings << title + QLatin1Char('|') + body; };
    window->resize(900, 640);
    window->move(20, 20);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kCaptureSourcesWait))
        qWarning("the main window was not exposed");
    return window;
}

void TestCaptureSources::stopAndWait(services::RecordingFacade* facade)
{
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kCaptureSourcesWait);
}

void TestCaptureSources::regionDraggedIsLoggedRememberedAndRecorded()
{
    setSource(QStringLiteral("region"));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    QWidget* selector = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((selector = test::visibleTopLevel("regionSelectorOverlay")) != nullptr, kCaptureSourcesWait);
    QVERIFY(QTest::qWaitForWindowExposed(selector, kCaptureSourcesWait));
    QTRY_COMPARE_WITH_TIMEOUT(selector->geometry(), QRect(0, 0, 1920, 1080), kCaptureSourcesWait);
    xdotool(QStringLiteral("mousemove 100 100 mousedown 1 mousemove 300 200 mousemove 740 460 mouseup 1"));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 区域录制 逻辑=641x361@(100,100) → 物理=")) == 1,
                             kCaptureSourcesWait);
    QVERIFY2(m_log->lines().filter(QRegularExpression(QStringLiteral("区域录制 .* → 物理=640x360@\\(100,100\\) monitor=\\d+$"))).size() == 1,
             qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QCOMPARE(services::RecordingPrefs::load().lastRegion, QRect(100, 100, 641, 361));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kCaptureSourcesWait);
    const QString path = facade->status().outputPath;
    // The control bar lies beside the region, out of the picture, and tells what the file gets:
    // the region's height and the frames written each second, a still picture's repeats included.
    QWidget* bar = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bar = test::visibleTopLevel("recordingControlOverlay")) != nullptr, kCaptureSourcesWait);
    QVERIFY2(!bar->geometry().intersects(QRect(100, 100, 641, 361)), qPrintable(QStringLiteral("%1,%2 %3x%4")
        .arg(bar->x()).arg(bar->y()).arg(bar->width()).arg(bar->height())));
    QTRY_COMPARE_WITH_TIMEOUT(test::widgetText(*bar, "recordingOverlayStats").section(QStringLiteral(" · "), 0, 1),
        QStringLiteral("360p · 30 FPS"), kCaptureSourcesWait);
    // The overlays lie over the region: the keystroke window covers it exactly.
    xdotool(QStringLiteral("key ctrl+shift+s"));
    QWidget* badges = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((badges = test::visibleTopLevel("keystrokeOverlay")) != nullptr, kCaptureSourcesWait);
    QCOMPARE(badges->geometry(), QRect(100, 100, 641, 361));
    QTest::qWait(500);
    stopAndWait(facade);
    QCOMPARE(test::runProgram(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), path }),
             QStringLiteral("640,360"));
    // A frame from before the key badge: the plain desktop, nothing of the program in it.
    const QImage frame = test::videoFrame(path, 0.5, m_dir.path());
    QCOMPARE(frame.size(), QSize(640, 360));
    const int differing = frame.width() * frame.height() - test::countColour(frame, kRoot, 12);
    QVERIFY2(differing < frame.width() * frame.height() / 200, qPrintable(QString::number(differing)));
}

void TestCaptureSources::smallDragThenEscCancelsTheRegion()
{
    setSource(QStringLiteral("region"));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    const QStringList before = QDir(m_recordings).entryList(QDir::Files);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    QWidget* selector = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((selector = test::visibleTopLevel("regionSelectorOverlay")) != nullptr, kCaptureSourcesWait);
    QVERIFY(QTest::qWaitForWindowExposed(selector, kCaptureSourcesWait));
    QTRY_VERIFY_WITH_TIMEOUT(selector->hasFocus(), kCaptureSourcesWait);
    xdotool(QStringLiteral("mousemove 200 200 mousedown 1 mousemove 210 210 mousemove 220 220 mouseup 1"));
    QTest::qWait(300);
    QVERIFY(selector->isVisible());
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 区域录制")), 0);
    xdotool(QStringLiteral("key Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "statusStateLabel"), QStringLiteral("● 已取消区域选择"), kCaptureSourcesWait);
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("statusStateLabel"))->styleSheet().contains(QLatin1String("#FBBF24")));
    QCOMPARE(facade->state(), RecordingState::Idle);
    QCOMPARE(QDir(m_recordings).entryList(QDir::Files), before);
    // The reservation is released.
    QCOMPARE(facade->reserve(services::RecordingOwner::Ai).code, 0);
    QVERIFY(facade->releaseReservation(services::RecordingOwner::Ai));
}

void TestCaptureSources::windowPickedFromThePickerIsRecorded()
{
    QProcess probe;
    startTerminal(probe, { QStringLiteral("-T"), QStringLiteral("ProbeWin"), QStringLiteral("-geometry"), QStringLiteral("60x20+200+300"),
                           QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("600") });
    QVERIFY(probe.waitForStarted(kCaptureSourcesWait));
    const QString probeId = test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                                              QStringLiteral("^ProbeWin$") }).section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!probeId.isEmpty());
    QVERIFY(test::waitUntilManaged(probeId, kCaptureSourcesWait));
    setSource(QStringLiteral("window"));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();

    QStringList titles;
    bool startWasDisabled = false;
    QTimer answer;
    answer.setInterval(100);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* picker = qobject_cast<WindowPickerDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        answer.stop();
        auto* list = picker->findChild<QListWidget*>(QStringLiteral("windowPickerList"));
        auto* start = picker->findChild<QPushButton*>(QStringLiteral("windowPickerStartButton"));
        for (int i = 0; i < list->count(); ++i)
            titles << list->item(i)->text();
        startWasDisabled = !start->isEnabled();
        const int row = titles.indexOf(QStringLiteral("ProbeWin"));
        if (row < 0) {
            picker->reject();
            return;
        }
        list->setCurrentRow(row);
        emit list->itemDoubleClicked(list->item(row));
    });
    answer.start();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    // The picker opens without waiting: the answer comes once it shows.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.isActive(), kCaptureSourcesWait);
    QVERIFY2(titles.contains(QStringLiteral("ProbeWin")), qPrintable(titles.join(QLatin1Char(','))));
    QVERIFY(!titles.contains(window->windowTitle()));
    QVERIFY(startWasDisabled);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("INF"), QStringLiteral("WindowPicker: 枚举到 %1 个可录制窗口").arg(titles.size())) == 1,
                             kCaptureSourcesWait);
    const QString hex = QString::number(probeId.toULongLong(), 16);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->lines().filter(QRegularExpression(QStringLiteral(
                                 "MainWindow: 窗口录制 HWND=0x%1 初始 region=\\d+x\\d+ @ \\(\\d+,\\d+\\)$").arg(hex))).size() == 1,
                             kCaptureSourcesWait);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kCaptureSourcesWait);
    QCOMPARE(facade->status().owner, services::RecordingOwner::User);
    // The overlays lie over the window's client area, which is what the file shows; not over
    // the frame the window manager draws around it.
    const QString geometry = test::runProgram(QStringLiteral("xwininfo"), { QStringLiteral("-id"), probeId });
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(
        "Absolute upper-left X: +(\\d+).*Absolute upper-left Y: +(\\d+).*Width: (\\d+).*Height: (\\d+)"),
        QRegularExpression::DotMatchesEverythingOption).match(geometry);
    QVERIFY2(m.hasMatch(), qPrintable(geometry));
    const QRect client(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    xdotool(QStringLiteral("key ctrl+shift+s"));
    QWidget* badges = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((badges = test::visibleTopLevel("keystrokeOverlay")) != nullptr, kCaptureSourcesWait);
    QCOMPARE(badges->geometry(), client);
    const QString path = facade->status().outputPath;
    stopAndWait(facade);
    QCOMPARE(test::runProgram(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"),
                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"), path }).trimmed(),
             QStringLiteral("%1,%2").arg(client.width() & ~1).arg(client.height() & ~1));
    test::stopChild(probe);
}

void TestCaptureSources::windowPickerCancelled()
{
    setSource(QStringLiteral("window"));
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QTimer answer;
    answer.setInterval(100);
    connect(&answer, &QTimer::timeout, this, [&answer] {
        if (auto* picker = qobject_cast<WindowPickerDialog*>(QApplication::activeModalWidget())) {
            answer.stop();
            picker->findChild<QPushButton*>(QStringLiteral("windowPickerCancelButton"))->click();
        }
    });
    answer.start();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(*window, "statusStateLabel"), QStringLiteral("● 已取消窗口选择"), kCaptureSourcesWait);
    QCOMPARE(facade->state(), RecordingState::Idle);
    QCOMPARE(facade->reserve(services::RecordingOwner::Ai).code, 0);
    QVERIFY(facade->releaseReservation(services::RecordingOwner::Ai));
}

void TestCaptureSources::badgesRipplesAndCanvasOverAFullScreenRecording()
{
    auto window = makeWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("homeStartButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kCaptureSourcesWait);
    const QString path = facade->status().outputPath;
    // Moments are read off the recording's own clock, which starts with its first frame.
    // No camera on this machine: the recording goes on without the picture.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral("WRN"), QStringLiteral("CameraOverlay: 系统未检测到可用摄像头 — 跳过画中画")), 1, kCaptureSourcesWait);
    QVERIFY(!test::visibleTopLevel("cameraOverlay"));

    const QRect bottomLeft(0, 800, 960, 200);
    const QImage bottomUnder = grabRoot(bottomLeft);
    const QRect ringArea(960 - 70, 540 - 70, 140, 140);
    const QImage ringUnder = grabRoot(ringArea);
    const QRect strokeArea(280, 680, 1140, 100);
    const QImage strokeUnder = grabRoot(strokeArea);
    QVERIFY(test::countColour(bottomUnder, kRoot, 0) > 1000);
    QVERIFY(test::countColour(strokeUnder, kBrown, 0) > 1000);

    // Shift alone shows nothing; ctrl+shift+s three caps.
    xdotool(QStringLiteral("key shift"));
    xdotool(QStringLiteral("key ctrl+shift+s"));
    KeystrokeOverlay* badges = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((badges = qobject_cast<KeystrokeOverlay*>(test::visibleTopLevel("keystrokeOverlay"))) != nullptr, kCaptureSourcesWait);
    QCOMPARE(badges->badges().size(), 1);
    QCOMPARE(badges->badges().first().text, QStringLiteral("Ctrl + Shift + S"));
    const QList<QRect> caps = badges->capRects();
    QCOMPARE(caps.size(), 3);
    QCOMPARE(caps.first().left(), 30);
    QCOMPARE(caps.first().bottom() + 1, 1080 - 135);
    // The window maps before it paints: wait for the key cap's purple, then look around it.
    const QPoint keyCentre = caps.last().center() + QPoint(0, caps.last().height() / 2 - 4);
    QTRY_VERIFY_WITH_TIMEOUT(near(grabRoot(QRect(keyCentre, QSize(1, 1))).pixelColor(0, 0), QColor(124, 58, 237), 0), kCaptureSourcesWait);
    // A frame the capture took while the caps stand, not a repeat of an older picture; a loaded
    // machine's capture can miss their few seconds, and the key is pressed again then.
    const auto capsShowing = [&] {
        return badges->isVisible() && near(grabRoot(QRect(keyCentre, QSize(1, 1))).pixelColor(0, 0), QColor(124, 58, 237), 0);
    };
    double capsAt = test::waitForDeliveredFrameWhile(*facade->service(), capsShowing, kCaptureSourcesWait);
    if (capsAt < 0)
        capsAt = test::deliveredFramesOfMoments(*facade->service(), [] { xdotool(QStringLiteral("key ctrl+shift+s")); }, capsShowing, 1, 5,
                                                kCaptureSourcesWait).value(0, -1.0);
    QVERIFY(capsAt >= 0);
    QImage shot = grabRoot(bottomLeft);
    QStringList stray = strayPixels(shot, bottomUnder, bottomLeft.topLeft(), badges->mask().translated(badges->pos()));
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QStringLiteral(", "))));
    QTRY_VERIFY_WITH_TIMEOUT(!badges->isVisible(), kCaptureSourcesWait);

    // A left click at the centre: the ring, opaque cyan, with the screen right next to it.
    xdotool(QStringLiteral("mousemove 960 540 click 1"));
    MouseRippleOverlay* ripple = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((ripple = qobject_cast<MouseRippleOverlay*>(test::visibleTopLevel("mouseRippleOverlay"))) != nullptr, kCaptureSourcesWait);
    QCOMPARE(ripple->clickPos(), QPoint(960, 540));
    // Again the ring paints after the window maps: read the screen once it shows.
    QTRY_VERIFY_WITH_TIMEOUT(test::countColour(shot = grabRoot(ringArea), QColor(6, 182, 212), 0) > 20, kCaptureSourcesWait);
    stray = strayPixels(shot, ringUnder, ringArea.topLeft(), ripple->mask().translated(ripple->pos()));
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QStringLiteral(", "))));
    QTRY_VERIFY_WITH_TIMEOUT(!ripple->isVisible(), kCaptureSourcesWait);
    // A right click plays none (on the terminal: on the root, openbox would open its menu).
    xdotool(QStringLiteral("mousemove 1500 300 click 3"));
    QTest::qWait(300);
    QVERIFY(!ripple->isVisible());

    // The canvas from the control bar's request: a drag anywhere draws a red stroke.
    AnnotationOverlay* canvas = test::openCanvasFromBar(kCaptureSourcesWait);
    QVERIFY(canvas);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 标注画布已打开")), 1);
    xdotool(QStringLiteral("mousemove 300 700 mousedown 1 mousemove 400 710 mousemove 600 720 mousemove 1400 760 mouseup 1"));
    QTRY_COMPARE_WITH_TIMEOUT(canvas->strokes().size(), 1, kCaptureSourcesWait);
    // The press itself plays a ripple; it has ended before the screen is read.
    QTRY_VERIFY_WITH_TIMEOUT(!ripple->isVisible(), kCaptureSourcesWait);
    QTRY_VERIFY_WITH_TIMEOUT(test::countColour(grabRoot(strokeArea), QColor(239, 68, 68), 0) > 500, kCaptureSourcesWait);
    // The terminal repaints what the ripple covered on its own time.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (stray = strayPixels(grabRoot(strokeArea), strokeUnder, strokeArea.topLeft(), canvas->mask().translated(canvas->pos())))
            .isEmpty(),
        qPrintable(stray.join(QStringLiteral(", "))), kCaptureSourcesWait);
    const qint64 strokeAtMs = facade->status().elapsedMs;
    const double strokeAt = test::waitForDeliveredFrameAfter(*facade->service(), strokeAtMs + 700, kCaptureSourcesWait);
    QVERIFY(strokeAt >= 0);
    xdotool(QStringLiteral("key c"));
    QTRY_COMPARE_WITH_TIMEOUT(canvas->strokes().size(), 0, kCaptureSourcesWait);
    xdotool(QStringLiteral("key Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!canvas->isVisible(), kCaptureSourcesWait);

    // Ten keys and ten clicks in a burst keep the GUI thread responsive.
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // One xdotool run, waited for with the event loop running (a blocking wait would stall the
    // very thread the heartbeat measures).
    QStringList burst;
    for (int i = 0; i < 10; ++i)
        burst << QStringLiteral("key") << QStringLiteral("ctrl+alt+%1").arg(i) << QStringLiteral("click") << QStringLiteral("1");
    QProcess presses;
    presses.start(QStringLiteral("xdotool"), burst);
    QVERIFY(presses.waitForStarted(kCaptureSourcesWait));
    QTRY_VERIFY_WITH_TIMEOUT(presses.state() == QProcess::NotRunning, kCaptureSourcesWait);
    QTest::qWait(500);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());

    stopAndWait(facade);
    QVERIFY(!test::visibleTopLevel("keystrokeOverlay"));
    QVERIFY(!test::visibleTopLevel("annotationOverlay"));

    // The recorded frames show the caps and the stroke too (frames the capture took while the
    // caps stood, and half a second and more after the stroke did).
    const QImage capsFrame = test::videoFrame(path, capsAt, m_dir.path());
    QVERIFY(!capsFrame.isNull());
    QVERIFY(test::countColour(capsFrame.copy(caps.last()), QColor(124, 58, 237), 24) > 50);
    const QImage strokeFrame = test::videoFrame(path, strokeAt, m_dir.path());
    QVERIFY(test::countColour(strokeFrame.copy(strokeArea), QColor(239, 68, 68), 30) > 300);
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xterm", "xsetroot", "xwininfo", "ffmpeg", "ffprobe", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestCaptureSources>(desktop); });
}

#include "tst_capture_sources.moc"
