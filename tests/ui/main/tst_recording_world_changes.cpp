// A user's recording while the world changes under it, through the main window on a private X
// server with openbox and PulseAudio: the recordings folder's disk fills up (a small tmpfs of this
// process's own mount namespace), and the default microphone becomes another one (as plugging in
// a headset does). The first stops the recording at once and keeps what was recorded before, told
// once and never in a box; the second goes on recording from the new microphone, says so on the
// control bar and leaves the window minimised and the bar's stop working.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/Recording.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/ChildProcess.h"
#include "support/HomeRecording.h"
#include "support/LogCapture.h"
#include "support/RecordingDesktopMain.h"
#include "support/TimeBound.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

using namespace orvanta;
using services::RecordingState;

namespace {

const int kWorldWait = 30000;

// Fills the volume of `dir` to the last byte; the bytes written.
qint64 fillVolumeOf(const QString& dir)
{
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return -1;
    qint64 written = 0;
    for (const int size : { 1 << 20, 4096, 1 }) {
        const QByteArray chunk(size, 'x');
        for (qint64 n = 0; (n = filler.write(chunk)) > 0;)
            written += n;
    }
    return written;
}

// The number of pictures ffmpeg decodes from the file's video.
int decodedPictures(const QString& path)
{
    return test::runProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
            QStringLiteral("v"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), path })
        .trimmed()
        .toInt();
}

double streamSeconds(const QString& path, const QString& stream)
{
    return test::runProgram(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
            QStringLiteral("stream=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path })
        .trimmed()
        .toDouble();
}

} // namespace

class TestRecordingWorldChanges : public QObject {
    Q_OBJECT
public:
    TestRecordingWorldChanges(test::TrayDesktop* desktop, bool privateMounts)
        : m_desktop(desktop)
        , m_privateMounts(privateMounts)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullDiskStopsAtOnceAndKeepsThePartBefore();
    void newDefaultMicrophoneKeepsTheRecordingGoing();

private:
    // The main window placed and shown, with the boxes it would open as they are.
    std::unique_ptr<MainWindow> showWindow();

    test::TrayDesktop* m_desktop;
    bool m_privateMounts;
    QTemporaryDir m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    QStringList m_boxes; // "title|text" of every message box that opened
    QTimer m_boxWatch;
};

void TestRecordingWorldChanges::initTestCase()
{
    QVERIFY2(m_desktop, "Xvfb, openbox, ffprobe, pactl, xdotool or pulseaudio is not installed");
    QVERIFY2(m_privateMounts, "a mount namespace of its own is needed for the tmpfs (run as root)");
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(test::prepareHomeRecording(m_dir));
    Singleton<ConfigManager>::instance().setValue(services::prefkeys::kAudioSource, QStringLiteral("Microphone"));
    // A box that opens anyway is noted and closed, so that a fault shows as a failed check.
    m_boxWatch.setInterval(50);
    connect(&m_boxWatch, &QTimer::timeout, this, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                m_boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                box->done(QMessageBox::Ok);
            }
        }
    });
    m_boxWatch.start();
}

void TestRecordingWorldChanges::init()
{
    m_boxes.clear();
    m_log->mark();
}

void TestRecordingWorldChanges::cleanup()
{
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), m_dir.filePath(QStringLiteral("recordings")));
}

std::unique_ptr<MainWindow> TestRecordingWorldChanges::showWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->resize(900, 640);
    window->move(20, 20);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), kWorldWait))
        qWarning("the main window was not exposed");
    return window;
}

void TestRecordingWorldChanges::fullDiskStopsAtOnceAndKeepsThePartBefore()
{
    const QString volume = m_dir.filePath(QStringLiteral("small-disk"));
    QVERIFY(QDir().mkpath(volume));
    QVERIFY2(mount("tmpfs", volume.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") == 0,
        qPrintable(QStringLiteral("mount tmpfs: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
    const auto unmount = qScopeGuard([&volume] { umount2(volume.toLocal8Bit().constData(), MNT_DETACH); });
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), volume + QStringLiteral("/recordings"));

    auto window = showWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    services::RecordingService* service = facade->service();
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    QSignalSpy errors(service, &services::RecordingService::errorOccurred);
    QVERIFY(test::startFromHome(*window, kWorldWait));
    const QString path = service->currentOutputPath();
    QVERIFY(path.startsWith(volume));
    QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= 2000 && QFileInfo(path).size() > 0, kWorldWait);

    // The disk fills up under the recording.
    QVERIFY(fillVolumeOf(volume) > 0);
    QElapsedTimer sinceFull;
    sinceFull.start();
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWorldWait);
    const qint64 stopMs = sinceFull.elapsed();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0).at(0).toString(), path);

    // Told once, without a box: the state line and the home page's notice, with the kept file.
    QTest::qWait(1000); // what else of the recording might still come
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.at(0).at(0).toString().contains(QStringLiteral("磁盘已满")), qPrintable(errors.at(0).at(0).toString()));
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("MainWindow: error → ")), 1);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(test::widgetText(*window, "statusStateLabel"), QStringLiteral("● 录制出错已停止"));
    const QString notice = test::widgetText(*window, "homeToastText");
    QVERIFY2(notice.contains(QStringLiteral("磁盘已满")) && notice.contains(QDir::toNativeSeparators(path)), qPrintable(notice));

    // What was recorded before the disk filled is a playable work in the library.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&path] {
            const QList<database::Recording> rows = database::Recording::fetchRecent(10);
            return std::any_of(rows.cbegin(), rows.cend(), [&path](const database::Recording& r) { return r.filePath == path; });
        }(),
        kWorldWait);
    const int pictures = decodedPictures(path);
    QVERIFY2(pictures >= 30, qPrintable(QStringLiteral("%1 pictures decoded").arg(pictures)));
    ORVANTA_TIME_BOUND(stopMs < 5000, QStringLiteral("stopped %1 ms after the disk filled").arg(stopMs));
}

void TestRecordingWorldChanges::newDefaultMicrophoneKeepsTheRecordingGoing()
{
    // A second microphone, a tone of its own.
    QVERIFY(test::runProgram(QStringLiteral("pactl"),
        { QStringLiteral("load-module"), QStringLiteral("module-sine-source"), QStringLiteral("source_name=orvanta_headset"),
            QStringLiteral("frequency=880") })
                .trimmed()
                .toInt()
        > 0);
    const auto restore = qScopeGuard([] {
        test::runProgram(QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QString::fromLatin1(test::PulseServer::kSourceName) });
    });

    auto window = showWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    services::RecordingService* service = facade->service();
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    QSignalSpy errors(service, &services::RecordingService::errorOccurred);
    QVERIFY(test::startFromHome(*window, kWorldWait));
    QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), kWorldWait);
    QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= 1500, kWorldWait);

    test::runProgram(QStringLiteral("pactl"), { QStringLiteral("set-default-source"), QStringLiteral("orvanta_headset") });
    QWidget* bar = test::visibleTopLevel("recordingControlOverlay");
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(test::widgetText(*bar, "recordingOverlayMarkToast").contains(QStringLiteral("麦克风已切换到")), kWorldWait);
    const qint64 switchedAtMs = service->effectiveElapsedMs();
    QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= switchedAtMs + 2000, kWorldWait);

    // The recording went on, the window stayed down, nothing asked.
    QCOMPARE(facade->state(), RecordingState::Recording);
    QVERIFY(window->isMinimized());
    QVERIFY(!window->isActiveWindow());
    QCOMPARE(errors.size(), 0);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("MainWindow: 声音来源变化 → ")), 1);

    // The bar's stop, clicked as the X server delivers it, ends the recording at once.
    auto* stop = test::named<QAbstractButton>(*bar, "recordingOverlayStopButton");
    QVERIFY(stop);
    const QPoint at = stop->mapToGlobal(stop->rect().center());
    QElapsedTimer sinceClick;
    sinceClick.start();
    test::runProgram(QStringLiteral("xdotool"), { "mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1" });
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWorldWait);
    const qint64 stopMs = sinceClick.elapsed();
    QCOMPARE(stopped.size(), 1);

    // The sound lasts as long as the picture: the new microphone took over where the old one ended.
    const QString path = stopped.at(0).at(0).toString();
    const double video = streamSeconds(path, QStringLiteral("v"));
    const double audio = streamSeconds(path, QStringLiteral("a"));
    QVERIFY2(video > 3 && audio >= video - 0.5, qPrintable(QStringLiteral("video %1 s, audio %2 s").arg(video).arg(audio)));
    ORVANTA_TIME_BOUND(stopMs < 4000, QStringLiteral("the bar's stop took %1 ms").arg(stopMs));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The tmpfs is mounted in a mount namespace of this process, made before any thread starts so
    // that every thread of the program sees it, and private so that nothing reaches the host.
    const bool privateMounts = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "ffprobe", "pactl", "xdotool", "pulseaudio" },
        [privateMounts](test::TrayDesktop* desktop, bool) {
            return std::make_unique<TestRecordingWorldChanges>(desktop, privateMounts);
        });
}

#include "tst_recording_world_changes.moc"
