// A window picked for recording that can no longer be read: on a private X server with openbox
// and PulseAudio, a region recording first leaves its area behind; then a terminal is picked in
// the window picker and closed before the pick is confirmed. The area the overlays take is then
// the primary screen, never the region of the recording before.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/ScreenProbe.h"
#include "support/TrayDesktop.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"
#include "ui/main/RecordingFlow.h"
#include "ui/overlays/WindowPickerDialog.h"

#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kCaptureWindowGoneWait = 30000;

void runXdotool(const QString& args) { test::runProgram(QStringLiteral("xdotool"), args.split(QLatin1Char(' '))); }

// Decides by the output of the search, which lists the ids of matching windows and is empty when
// there are none. The title goes into an anchored regular expression, so "GoneWin" does not match
// a longer title, and special characters in a title would act as pattern syntax.
bool windowExists(const QString& title)
{
    return !test::runProgram(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(title) })
                .isEmpty();
}

} // namespace

// Holds the desktop by raw pointer and never deletes it. A null desktop is accepted here and makes
// initTestCase() skip.
class TestCaptureWindowGone : public QObject {
    Q_OBJECT
public:
    explicit TestCaptureWindowGone(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void vanishedWindowPutsTheOverlaysOnThePrimaryScreen();

private:
    void setSource(const QString& key) { Singleton<ConfigManager>::instance().setValue(services::prefkeys::kSource, key); }

    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
    // Declared after m_dir so that it is destroyed first, while the directory holding app.log
    // still exists.
    std::unique_ptr<test::LogCapture> m_log;
};

void TestCaptureWindowGone::initTestCase()
{
    // A skip in initTestCase() skips the test functions too, so they may use the desktop without a
    // check of their own.
    if (!m_desktop)
        QSKIP("Xvfb, xdotool, xterm, openbox, ffmpeg or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(test::prepareHomeRecording(m_dir));
    auto& config = Singleton<ConfigManager>::instance();
    config.setValue(services::prefkeys::kShowKeystrokes, true);
    config.setValue(services::prefkeys::kShowMouseClicks, true);
}

// Both recordings run in the same MainWindow, so the first one's rectangle is there to be wrongly
// reused by the second.
void TestCaptureWindowGone::vanishedWindowPutsTheOverlaysOnThePrimaryScreen()
{
    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(20, 20, 900, 640), kCaptureWindowGoneWait));
    services::RecordingFacade* facade = window.recordingFacade();
    auto* start = window.findChild<QPushButton*>(QStringLiteral("homeStartButton"));

    // A region recording: its area is what a stale rectangle would show.
    setSource(QStringLiteral("region"));
    QTest::mouseClick(start, Qt::LeftButton);
    QWidget* selector = nullptr;
    // The macro evaluates its expression on every poll, so the assignment looks the overlay up
    // afresh until it is found.
    QTRY_VERIFY_WITH_TIMEOUT((selector = test::visibleTopLevel("regionSelectorOverlay")) != nullptr, kCaptureWindowGoneWait);
    QVERIFY(QTest::qWaitForWindowExposed(selector, kCaptureWindowGoneWait));
    // The drag below uses screen coordinates, so the overlay must first cover the whole 1920×1080
    // screen.
    QTRY_COMPARE_WITH_TIMEOUT(selector->geometry(), QRect(0, 0, 1920, 1080), kCaptureWindowGoneWait);
    runXdotool(QStringLiteral("mousemove 100 100 mousedown 1 mousemove 300 200 mousemove 740 460 mouseup 1"));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Recording, kCaptureWindowGoneWait);
    // Both end pixels of the drag count: x runs from 100 to 740, giving 740 - 100 + 1 = 641, and y
    // from 100 to 460, giving 361.
    const QRect region(100, 100, 641, 361);
    QCOMPARE(window.recording()->captureRect(), region);
    facade->stop();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kCaptureWindowGoneWait);
    // The start button is clicked again below, so a window left minimized has to come back first.
    if (window.isMinimized())
        window.showNormal();

    // A terminal listed by the picker and closed before the pick is confirmed.
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The sleep keeps the terminal open far longer than any single wait here. At x = 1200 it lies
    // to the right of the main window, which was asked to span x = 20 to 919, so it does not cover
    // the start button.
    probe.start(QStringLiteral("xterm"), { QStringLiteral("-T"), QStringLiteral("GoneWin"), QStringLiteral("-geometry"),
                                           QStringLiteral("60x20+1200+600"), QStringLiteral("-e"), QStringLiteral("sleep"),
                                           QStringLiteral("600") });
    QVERIFY(probe.waitForStarted(kCaptureWindowGoneWait));
    // Taken while the terminal is open: the id is needed for the log check after the window is
    // gone.
    const QString probeId = test::windowOf(QStringLiteral("GoneWin"));
    QVERIFY(!probeId.isEmpty());
    QVERIFY(test::waitUntilManaged(probeId, kCaptureWindowGoneWait));
    setSource(QStringLiteral("window"));
    // Results go out through flags because a failing QVERIFY inside the lambda would only leave
    // the lambda, not the test.
    bool listed = false;
    bool closed = false;
    QTimer answer;
    answer.setInterval(100);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* picker = qobject_cast<WindowPickerDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        // Stopped before the wait below, which runs the event loop and would otherwise let this
        // handler start again inside itself.
        answer.stop();
        auto* list = picker->findChild<QListWidget*>(QStringLiteral("windowPickerList"));
        int row = -1;
        // Ends with the last row whose text is exactly the title, or -1 when there is none.
        for (int i = 0; i < list->count(); ++i)
            row = list->item(i)->text() == QLatin1String("GoneWin") ? i : row;
        listed = row >= 0;
        if (!listed) {
            picker->reject();
            return;
        }
        list->setCurrentRow(row);
        test::stopChild(probe);
        // Stopping the process is not taken as proof: the pick is confirmed only after the X
        // server no longer reports the window.
        closed = QTest::qWaitFor([] { return !windowExists(QStringLiteral("GoneWin")); }, kCaptureWindowGoneWait);
        emit list->itemDoubleClicked(list->item(row));
    });
    // Started before the click so that it is already polling when the picker appears.
    answer.start();
    QTest::mouseClick(start, Qt::LeftButton);
    // The picker opens without waiting: the answer comes once it shows.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.isActive(), kCaptureWindowGoneWait);
    // The handler runs to its end before the wait above can see the timer stopped, so both flags
    // are final here.
    QVERIFY(listed);
    QVERIFY(closed);
    // The id is read as decimal and logged in hex, so 4194317 becomes 40000d. The space after it
    // keeps a longer id from matching. Waiting for this line also makes sure the pick was handled
    // before the rectangle is read.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 窗口录制 HWND=0x%1 ").arg(QString::number(probeId.toULongLong(), 16))),
        1, kCaptureWindowGoneWait);
    QCOMPARE(window.recording()->captureRect(), QGuiApplication::primaryScreen()->geometry());
    // Nothing is left to record: the attempt ends and the recorder is free again.
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kCaptureWindowGoneWait);
    // A reservation that succeeds shows the recorder is free, beyond the Idle state alone; it is
    // given back at once.
    QCOMPARE(facade->reserve(services::RecordingOwner::Ai).code, 0);
    QVERIFY(facade->releaseReservation(services::RecordingOwner::Ai));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "xdotool", "xterm", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestCaptureWindowGone>(desktop); });
}

#include "tst_capture_window_gone.moc"
