// A user's recording while the world changes under it, through the main window on a private X
// server with openbox and PulseAudio: the recordings folder's disk fills up (a small tmpfs of this
// process's own mount namespace), and the default microphone becomes another one (as plugging in
// a headset does), again and again, or the sound server restarts. A full disk stops the recording
// at once and keeps what was recorded before, whole to its end, told once and never in a box; one
// that is full before anything whole was written keeps no work and says so. A new microphone
// takes over the recording, says so on the control bar and leaves the window minimised and the
// bar's stop working; through any number of changes the sound lasts as long as the picture.
#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/Recording.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingPrefs.h"
#include "recorder/RecordingService.h"
#include "support/FillVolume.h"
#include "support/ChildProcess.h"
#include "support/HomeRecording.h"
#include "support/LogCapture.h"
#include "support/RecordingDesktopMain.h"
#include "support/PulseServer.h"
#include "support/TimeBound.h"
#include "support/WidgetLookup.h"
#include "ui/main/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRandomGenerator>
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

// What ffmpeg complains of while it decodes the whole file; empty for a file that plays to its end.
QString decodeComplaints(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), { "-nostdin", "-v", "error", "-i", path, "-f", "null", "-" });
    if (!ffmpeg.waitForFinished(60000))
        return QStringLiteral("<ffmpeg did not finish>");
    return QString::fromUtf8(ffmpeg.readAllStandardError() + ffmpeg.readAllStandardOutput()).trimmed();
}

// A 32 MB tmpfs at `volume`, gone when the guard ends; the reason when it can't be mounted.
QString mountSmallDisk(const QString& volume)
{
    if (!QDir().mkpath(volume))
        return QStringLiteral("mkdir ") + volume;
    if (mount("tmpfs", volume.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") != 0)
        return QStringLiteral("mount tmpfs: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return {};
}

bool storedInLibrary(const QString& path)
{
    const QList<database::Recording> rows = database::Recording::fetchRecent(10);
    return std::any_of(rows.cbegin(), rows.cend(), [&path](const database::Recording& r) { return r.filePath == path; });
}

} // namespace

class TestRecordingWorldChanges : public QObject {
    Q_OBJECT
public:
    TestRecordingWorldChanges(test::TrayDesktop* desktop, test::PulseServer* pulse, bool privateMounts)
        : m_desktop(desktop)
        , m_pulse(pulse)
        , m_privateMounts(privateMounts)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullDiskStopsAtOnceAndKeepsThePartBefore();
    void diskFullBeforeTheFirstFragmentKeepsNoWork();
    void newDefaultMicrophoneKeepsTheRecordingGoing();
    void soundStaysWithThePictureThroughDeviceChanges_data();
    void soundStaysWithThePictureThroughDeviceChanges();

private:
    // The main window placed and shown, with the boxes it would open as they are.
    std::unique_ptr<MainWindow> showWindow();
    // A second microphone with a tone of its own, "orvanta_headset"; loaded once.
    bool loadHeadset();

    test::TrayDesktop* m_desktop;
    test::PulseServer* m_pulse;
    bool m_privateMounts;
    QTemporaryDir m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    QStringList m_boxes; // "title|text" of every message box that opened
    QTimer m_boxWatch;
};

void TestRecordingWorldChanges::initTestCase()
{
    QVERIFY2(m_desktop && m_pulse, "Xvfb, openbox, ffmpeg, ffprobe, pactl, xdotool or pulseaudio is not installed");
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

bool TestRecordingWorldChanges::loadHeadset()
{
    QString sources;
    if (!m_pulse->pactl({ QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources") }, &sources))
        return false;
    return sources.contains(QStringLiteral("orvanta_headset"))
        || m_pulse->pactl({ QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
            QStringLiteral("source_name=orvanta_headset"), QStringLiteral("frequency=880") });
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
    const QString mounted = mountSmallDisk(volume);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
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
    // Fragments written whole before the disk fills (far more than the header alone).
    QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= 2000 && QFileInfo(path).size() > 32 * 1024, kWorldWait);

    // The disk fills up under the recording.
    QVERIFY(test::fillVolumeOf(volume) > 0);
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

    // What was recorded before the disk filled is a work in the library that plays to its end:
    // the fragment the full disk cut off is not left at the file's end.
    QTRY_VERIFY_WITH_TIMEOUT(storedInLibrary(path), kWorldWait);
    const int pictures = decodedPictures(path);
    QVERIFY2(pictures >= 30, qPrintable(QStringLiteral("%1 pictures decoded").arg(pictures)));
    QCOMPARE(decodeComplaints(path), QString());
    // The work lasts as long as what the file kept, not as long as the recording ran.
    const qint64 fileMs = qint64(1000 * std::max(streamSeconds(path, QStringLiteral("v")), streamSeconds(path, QStringLiteral("a"))));
    qint64 storedMs = -1;
    for (const database::Recording& r : database::Recording::fetchRecent(10))
        storedMs = r.filePath == path ? r.durationMs : storedMs;
    QVERIFY2(fileMs > 0 && std::abs(storedMs - fileMs) <= 150,
        qPrintable(QStringLiteral("stored %1 ms for a file of %2 ms").arg(storedMs).arg(fileMs)));
    ORVANTA_TIME_BOUND(stopMs < 5000, QStringLiteral("stopped %1 ms after the disk filled").arg(stopMs));
}

void TestRecordingWorldChanges::diskFullBeforeTheFirstFragmentKeepsNoWork()
{
    const QString volume = m_dir.filePath(QStringLiteral("full-disk"));
    const QString mounted = mountSmallDisk(volume);
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    const auto unmount = qScopeGuard([&volume] { umount2(volume.toLocal8Bit().constData(), MNT_DETACH); });
    QVERIFY(QDir().mkpath(volume + QStringLiteral("/recordings")));
    Singleton<ConfigManager>::instance().setValue(QStringLiteral("storage/outputDir"), volume + QStringLiteral("/recordings"));
    // Full but for one page: room for the file's header, not for its first fragment (a quarter
    // second of the tone alone is more).
    const qint64 filled = test::fillVolumeOf(volume);
    QVERIFY(filled > 4096);
    QVERIFY(QFile::resize(volume + QStringLiteral("/filler"), filled - 4096));

    // Noise on the screen, so that the first fragment is far larger than the room left.
    QImage noise(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    QLabel picture;
    picture.setPixmap(QPixmap::fromImage(noise));
    picture.move(0, 0);
    picture.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picture, kWorldWait));

    auto window = showWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    services::RecordingService* service = facade->service();
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    QSignalSpy aborted(service, &services::RecordingService::aborted);
    QSignalSpy errors(service, &services::RecordingService::errorOccurred);
    QVERIFY(test::startFromHome(*window, kWorldWait));
    const QString path = service->currentOutputPath();
    QVERIFY(path.startsWith(volume));
    QTRY_COMPARE_WITH_TIMEOUT(facade->state(), RecordingState::Idle, kWorldWait);

    // No work and no file; the user is told plainly that nothing could be kept.
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(aborted.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, kWorldWait);
    QVERIFY2(errors.at(0).at(0).toString().contains(QStringLiteral("磁盘已满")), qPrintable(errors.at(0).at(0).toString()));
    QVERIFY(!QFileInfo::exists(path));
    QTest::qWait(1000); // a work that would be stored anyway
    QVERIFY(!storedInLibrary(path));
    QCOMPARE(m_boxes, QStringList());
    const QString notice = test::widgetText(*window, "homeToastText");
    QVERIFY2(notice.contains(QStringLiteral("磁盘已满")) && notice.contains(QStringLiteral("没有录下可保存的内容"))
            && !notice.contains(QStringLiteral("作品库")),
        qPrintable(notice));
}

void TestRecordingWorldChanges::newDefaultMicrophoneKeepsTheRecordingGoing()
{
    QVERIFY(loadHeadset());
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
    QVERIFY2(video > 3 && qAbs(audio - video) <= 0.2, qPrintable(QStringLiteral("video %1 s, audio %2 s").arg(video).arg(audio)));
    ORVANTA_TIME_BOUND(stopMs < 4000, QStringLiteral("the bar's stop took %1 ms").arg(stopMs));
}

void TestRecordingWorldChanges::soundStaysWithThePictureThroughDeviceChanges_data()
{
    QTest::addColumn<int>("switches"); // of the default microphone, back and forth
    QTest::addColumn<bool>("restart"); // of the sound server, after them
    QTest::newRow("two switches") << 2 << false;
    QTest::newRow("six switches") << 6 << false;
    QTest::newRow("sound server restarted") << 0 << true;
}

void TestRecordingWorldChanges::soundStaysWithThePictureThroughDeviceChanges()
{
    QFETCH(int, switches);
    QFETCH(bool, restart);
    QVERIFY(loadHeadset());
    const auto restore = qScopeGuard([this] {
        m_pulse->pactl({ QStringLiteral("set-default-source"), QString::fromLatin1(test::PulseServer::kSourceName) });
    });

    auto window = showWindow();
    services::RecordingFacade* facade = window->recordingFacade();
    QVERIFY(facade && facade->isAvailable());
    services::RecordingService* service = facade->service();
    QSignalSpy stopped(service, &services::RecordingService::stopped);
    QSignalSpy notes(service, &services::RecordingService::audioInterrupted);
    QVERIFY(test::startFromHome(*window, kWorldWait));
    QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= 800, kWorldWait);

    // Each change is taken up (the bar tells it) and recorded from for a moment before the next.
    for (int i = 0; i < switches; ++i) {
        const QString source = i % 2 == 0 ? QStringLiteral("orvanta_headset") : QString::fromLatin1(test::PulseServer::kSourceName);
        QVERIFY(m_pulse->pactl({ QStringLiteral("set-default-source"), source }));
        QTRY_COMPARE_WITH_TIMEOUT(int(notes.size()), i + 1, kWorldWait);
        const qint64 atMs = service->effectiveElapsedMs();
        QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= atMs + 300, kWorldWait);
    }
    if (restart) {
        m_pulse->stop();
        QString error;
        QVERIFY2(m_pulse->start(&error), qPrintable(error));
        QVERIFY(loadHeadset());
        // Back on the restarted server: told as the microphone being back.
        QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && !notes.last().at(0).toString().contains(QStringLiteral("已断开")), kWorldWait);
        const qint64 atMs = service->effectiveElapsedMs();
        QTRY_VERIFY_WITH_TIMEOUT(service->effectiveElapsedMs() >= atMs + 500, kWorldWait);
    }
    QCOMPARE(facade->state(), RecordingState::Recording);
    QVERIFY(facade->stop());
    QCOMPARE(stopped.size(), 1);

    const QString path = stopped.at(0).at(0).toString();
    const double video = streamSeconds(path, QStringLiteral("v"));
    const double audio = streamSeconds(path, QStringLiteral("a"));
    QVERIFY2(video > 1 && qAbs(audio - video) <= 0.2,
        qPrintable(QStringLiteral("video %1 s, audio %2 s after %3").arg(video).arg(audio).arg(QTest::currentDataTag())));
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    // The tmpfs is mounted in a mount namespace of this process, made before any thread starts so
    // that every thread of the program sees it, and private so that nothing reaches the host.
    const bool privateMounts = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return test::runOnRecordingDesktop(argc, argv, { "Xvfb", "ffmpeg", "ffprobe", "pactl", "xdotool", "pulseaudio" },
        [privateMounts](test::TrayDesktop* desktop, bool, test::PulseServer* pulse) {
            return std::make_unique<TestRecordingWorldChanges>(desktop, pulse, privateMounts);
        });
}

#include "tst_recording_world_changes.moc"
