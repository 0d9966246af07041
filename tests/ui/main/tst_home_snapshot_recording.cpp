// The home page's desktop picture and a recording, on a private X server with openbox and
// PulseAudio: opening 首页 while a recording runs takes no picture of the desktop (the preview
// then shows the recording); once it has stopped, opening 首页 takes one again.
#include "recorder/RecordingFacade.h"
#include "support/HomeRecording.h"
#include "support/RecordingDesktopMain.h"
#include "support/TrayDesktop.h"
#include "ui/kit/IconRail.h"
#include "ui/main/DesktopSnapshot.h"
#include "ui/main/MainWindow.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using services::RecordingState;

namespace {
const int kSnapshotWait = 30000;
}

class TestHomeSnapshotRecording : public QObject {
    Q_OBJECT
public:
    explicit TestHomeSnapshotRecording(test::TrayDesktop* desktop) : m_desktop(desktop) {}

private slots:
    void initTestCase();
    void noSnapshotWhileRecording();

private:
    test::TrayDesktop* m_desktop;
    QTemporaryDir m_dir;
};

void TestHomeSnapshotRecording::initTestCase()
{
    if (!m_desktop)
        QSKIP("Xvfb, ffmpeg, openbox or pulseaudio is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY(test::prepareHomeRecording(m_dir));
}

void TestHomeSnapshotRecording::noSnapshotWhileRecording()
{
    MainWindow window;
    QVERIFY(test::showMainWindow(window, QRect(20, 20, 900, 640), kSnapshotWait));
    auto* rail = window.findChild<IconRail*>();
    QVERIFY(rail);
    // The picture of the start-up is taken and handed over.
    auto* snapshot = window.findChild<DesktopSnapshot*>();
    QVERIFY(snapshot);
    QTRY_VERIFY_WITH_TIMEOUT(!snapshot->isRunning(), kSnapshotWait);
    QSignalSpy taken(snapshot, &DesktopSnapshot::taken);

    QVERIFY(test::startFromHome(window, kSnapshotWait));
    for (int round = 0; round < 3; ++round) {
        emit rail->viewSelected(IconRail::Library);
        emit rail->viewSelected(IconRail::Home);
        // A grab starts on the click's own turn: none has.
        QVERIFY(!snapshot->isRunning());
        QTest::qWait(50);
    }
    QCOMPARE(taken.count(), 0);

    window.recordingFacade()->stop();
    QTRY_COMPARE_WITH_TIMEOUT(window.recordingFacade()->state(), RecordingState::Idle, kSnapshotWait);
    emit rail->viewSelected(IconRail::Library);
    emit rail->viewSelected(IconRail::Home);
    QVERIFY(snapshot->isRunning());
    QVERIFY(taken.wait(kSnapshotWait));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "ffmpeg", "pulseaudio" },
        [](test::TrayDesktop* desktop, bool) { return std::make_unique<TestHomeSnapshotRecording>(desktop); });
}

#include "tst_home_snapshot_recording.moc"
