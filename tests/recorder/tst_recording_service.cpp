/*
 * Drives RecordingService with scripted screen and sound capturers and a real FfmpegEncoder, then
 * checks its signals, its counters and the finished files. A start leaves the service in Starting;
 * the first picture opens the encoder and brings the started signal, so tests that push frames by
 * hand wait for the capturer's own start first. Frame stamps are microseconds from that start, and
 * they decide where a picture lands in the file. stop() finishes the file before it returns, which
 * is why the files are probed after it. Temporary folder and log are shared by all the tests, so
 * output names must differ.
 */
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QTimer>
#include <QThread>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <thread>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::platform::AudioCaptureSpec;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;
using AudioSource = RecordingSpec::AudioSource;

namespace {

// One service over scripted capturers and a real encoder; destroyed service first.
struct Rig {
    ScriptedScreenCapture screen;
    ScriptedAudioCapture mic{AudioCaptureMode::Microphone};
    ScriptedAudioCapture loopback{AudioCaptureMode::Loopback};
    std::unique_ptr<encode::FfmpegEncoder> encoder = std::make_unique<encode::FfmpegEncoder>();
    // The service works with plain pointers to the four members above, so it has to stay declared
    // after them: members are destroyed in reverse order, and the service must be gone before the
    // capturers and the encoder are.
    std::unique_ptr<RecordingService> service =
        std::make_unique<RecordingService>(&screen, &mic, &loopback, encoder.get());
};

// Builds a spec with the settings these tests share. Sample format 1 goes with the 32-bit float
// blocks fed below; rate and channels keep their defaults. A frame rate of 0 is passed on as it
// is, which one test uses to make the encoder fail to open.
RecordingSpec specFor(const QString& path, AudioSource audio, int fps = 30)
{
    RecordingSpec spec;
    spec.outputPath = path;
    spec.screen.fps = fps;
    spec.audioSource = audio;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 1000000;
    return spec;
}

const QSize kSmall(320, 240);

}  // namespace

class TestRecordingService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsThreeSecondsWithMicrophone();
    void stillScreenIsPadded();
    void pauseCreditTable_data();
    void pauseCreditTable();
    void pauseAndMarksLeavePausedTimeOut();
    void busyGuiThreadCostsNoFrames();
    void backToBackRunsStayApart();
    void encoderOpenFailureAbortsWithoutFile();
    void encoderErrorWhilePausedKeepsRecording();
    void captureEndsTheRecording_data();
    void captureEndsTheRecording();
    void fatalErrorStopsFirstAndReportsOnce_data();
    void fatalErrorStopsFirstAndReportsOnce();
    void lostMicrophoneLeavesTheMixGoing();
    void refusesStartOutsideIdle();
    void convertsAndMixesOtherAudioFormats();
    void mixingScalesClampsAndPadsASilentSide();
    void followedWindowResizeKeepsTheFirstSize();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    orvanta::test::TestEnv m_env;
    QTemporaryDir m_dir;
    // One log for all the tests, never emptied between them. A check has to look for a line with
    // its own output path, or for a message that other tests do not cause.
    QString m_log;
};

void TestRecordingService::initTestCase()
{
    QVERIFY(m_env.isValid());
    m_log = m_dir.filePath(QStringLiteral("app.log"));
    orvanta::test::captureLog(m_log);
}

void TestRecordingService::recordsThreeSecondsWithMicrophone()
{
    Rig rig;
    rig.screen.setAutoFrames({1920, 1080}, 30);
    rig.mic.setAutoPcm(440);
    const QString out = path(QStringLiteral("three.mp4"));
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    rig.service->start(specFor(out, AudioSource::Microphone));
    // start() returns before a frame has come; Recording is reached later, through the event loop.
    QCOMPARE(rig.service->state(), RecordingState::Starting);
    QVERIFY(started.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.service->effectiveElapsedMs() >= 3000, 8000);
    rig.service->stop();
    // No waiting here: stop() closes the file and emits the signal before it returns.
    QCOMPARE(stopped.size(), 1);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
    QCOMPARE(stopped.at(0).at(0).toString(), out);
    QVERIFY(rig.service->framesEncoded() > 0);

    const auto info = orvanta::test::probe(out);
    QVERIFY(info.ok && info.video && info.audio);
    QCOMPARE(info.video->codec, QStringLiteral("h264"));
    QCOMPARE(info.video->width, 1920);
    QCOMPARE(info.video->height, 1080);
    // Constant rate: every packet lasts exactly one frame at 30 fps.
    const QList<double> durations = orvanta::test::videoPacketDurations(out);
    // Three seconds at 30 fps are 90 packets; one fewer is accepted.
    QVERIFY(durations.size() >= 89);
    for (const double d : durations)
        QVERIFY2(qAbs(d - 1.0 / 30) < 1e-4, qPrintable(QString::number(d)));
    QCOMPARE(info.audio->codec, QStringLiteral("aac"));
    QCOMPARE(info.audio->sampleRate, 48000);
    QCOMPARE(info.audio->channels, 2);
    // The file lasts as long as the recording, 3.0 ± 0.1 s; on a loaded machine the stop itself
    // may come a little late, so the file is held to the recorded time.
    const qint64 durationMs = stopped.at(0).at(1).toLongLong();
    QVERIFY2(durationMs >= 3000, qPrintable(QString::number(durationMs)));
    ORVANTA_TIME_BOUND(durationMs <= 3300, QString::number(durationMs));
    // The probe gives seconds and the signal milliseconds, hence the factor 1000. The 100 ms
    // allowed are three frames at 30 fps.
    QVERIFY2(qAbs(info.duration * 1000 - durationMs) <= 100,
             qPrintable(QStringLiteral("%1 s for %2 ms").arg(info.duration).arg(durationMs)));
    const QString log = orvanta::test::readLog(m_log);
    QVERIFY(log.contains(QStringLiteral("FfmpegEncoder opened: %1 (1920x1080@30fps, audio=on").arg(out)));
    QVERIFY(log.contains(QStringLiteral("FfmpegEncoder closed: %1 (size=").arg(out)));
    QVERIFY(log.contains(QStringLiteral("Encoder lazy opened: 1920x1080@30fps")));
}

void TestRecordingService::stillScreenIsPadded()
{
    Rig rig;
    const QString out = path(QStringLiteral("still.mp4"));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    rig.service->start(specFor(out, AudioSource::None));
    // sinceStartUs() counts from the capturer's start, so the frame must not be stamped before
    // that start has been seen.
    QVERIFY(backend.wait(2000));
    // The only picture of this recording. What follows in the file has to come from the encoder
    // repeating it.
    rig.screen.emitFrame(kSmall, rig.screen.sinceStartUs());
    QVERIFY(started.wait(2000));
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    QTRY_VERIFY_WITH_TIMEOUT(rig.service->effectiveElapsedMs() >= 2000, 5000);
    rig.service->stop();
    const qint64 durationMs = stopped.at(0).at(1).toLongLong();
    const auto info = orvanta::test::probe(out);
    QVERIFY(info.video);
    QVERIFY(!info.audio);
    // One frame, then repeats for the whole recorded time: about 60 frames for 2 s.
    QVERIFY(info.video->frames >= 58);
    // Expected frames are worked out from the reported length: 2000 ms x 30 / 1000 = 60, give or
    // take 2.
    QVERIFY2(qAbs(info.video->frames - durationMs * 30 / 1000) <= 2,
             qPrintable(QStringLiteral("%1 frames for %2 ms").arg(info.video->frames).arg(durationMs)));
    QVERIFY(qAbs(info.duration * 1000 - durationMs) <= 100);
}

void TestRecordingService::pauseCreditTable_data()
{
    QTest::addColumn<qint64>("pauseUs");
    QTest::addColumn<int>("fps");
    QTest::addColumn<qint64>("credit");
    // The credit is the pause less one frame, with the frame length rounded down: 1000000 / 30 =
    // 33333, and 2000000 - 33333 = 1966667. At 60 fps the frame is 16666, which leaves 983334 of
    // one second.
    QTest::newRow("2 s at 30 fps") << qint64(2000000) << 30 << qint64(1966667);
    QTest::newRow("1 s at 60 fps") << qint64(1000000) << 60 << qint64(983334);
    // 20000 us is less than the 33333 of one frame; the credit stops at 0 and does not go
    // negative, which would lengthen the recorded time.
    QTest::newRow("shorter than a frame") << qint64(20000) << 30 << qint64(0);
    // A rate of 0 must not be divided by; the frame length of 30 fps stands in for it.
    QTest::newRow("no frame rate counts 33333") << qint64(2000000) << 0 << qint64(1966667);
}

void TestRecordingService::pauseCreditTable()
{
    QFETCH(qint64, pauseUs);
    QFETCH(int, fps);
    QFETCH(qint64, credit);
    QCOMPARE(pauseCreditUs(pauseUs, fps), credit);
}

void TestRecordingService::pauseAndMarksLeavePausedTimeOut()
{
    Rig rig;
    // Atomic, so the service may read the clock from another thread while the test moves it
    // forward.
    std::atomic<qint64> fakeNow{1000000000};
    rig.service->setClock([&fakeNow] { return fakeNow.load(); });
    // With an interval of 1 the first frame already gives a preview, so a frame let through during
    // the pause would show up as a second one.
    rig.service->setPreviewInterval(1, 480);
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy marks(rig.service.get(), &RecordingService::markAdded);
    QSignalSpy previews(rig.service.get(), &RecordingService::previewFrame);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    rig.service->start(specFor(path(QStringLiteral("pause.mp4")), AudioSource::None));
    QVERIFY(backend.wait(2000));
    // The fake clock runs on the capture stamps' time base, from the capturer's origin.
    fakeNow = backend.at(0).at(0).toLongLong();
    rig.screen.emitFrame(kSmall, 0);
    QVERIFY(started.wait(2000));
    QCOMPARE(previews.size(), 1);
    QCOMPARE(previews.at(0).at(1).value<orvanta::platform::FrameInfo>().width, 320);

    // The clock now stands at 1.0 s of recording. The first mark gets 1000 ms and the pause begins
    // at the same instant.
    fakeNow += 1000000;
    rig.service->mark(MarkKind::Highlight);
    rig.service->pause();
    QCOMPARE(rig.service->state(), RecordingState::Paused);
    fakeNow += 1000000;
    // Set one second into the pause. Recorded time stands still there, so this mark also gets 1000
    // ms.
    rig.service->mark(MarkKind::Cut);
    // Stamped 1.5 s, inside the pause that runs from 1.0 to 3.0 s. The wait after it gives a
    // wrongly accepted frame time to show.
    rig.screen.emitFrame(kSmall, 1500000);
    QTest::qWait(50);
    QCOMPARE(previews.size(), 1);  // nothing previewed or encoded while paused
    fakeNow += 1000000;
    rig.service->resume();
    // The pause lasted 2 s and is credited less one frame, as in the table above.
    QCOMPARE(rig.service->pausedTotalUs(), qint64(1966667));
    fakeNow += 500000;
    rig.service->mark();

    QCOMPARE(marks.size(), 3);
    QCOMPARE(marks.at(0).at(0).toLongLong(), qint64(1000));
    QCOMPARE(marks.at(1).at(0).toLongLong(), qint64(1000));
    // The clock is at 3.5 s: 3500000 - 1966667 = 1533333 us, reported as 1534 ms, so part of a
    // millisecond counts as a whole one.
    QCOMPARE(marks.at(2).at(0).toLongLong(), qint64(1534));
    QCOMPARE(marks.at(2).at(1).toInt(), 3);
    const QList<RecordedMark> recorded = rig.service->marks();
    QCOMPARE(recorded.at(0).kind, MarkKind::Highlight);
    QCOMPARE(recorded.at(1).kind, MarkKind::Cut);

    // Stopping from Paused is a case of its own, as no resume() has closed this pause. All 700 ms
    // have to go: with the usual credit, one frame short, the length would come out near 1567 ms.
    rig.service->pause();
    fakeNow += 700000;
    rig.service->stop();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.at(0).at(1).toLongLong(), qint64(1534));  // the running pause is left out
    // The frame captured during the pause never reached the file; the video lasts 1534 ms.
    QCOMPARE(rig.encoder->timelineStats().nextFrameIndex, qint64(46));
}

void TestRecordingService::busyGuiThreadCostsNoFrames()
{
    // Frames go from the capture thread to the encoder thread: a GUI thread that does not come
    // back to its event loop for a second neither holds them up nor loses them.
    Rig rig;
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    rig.service->start(specFor(path(QStringLiteral("stall.mp4")), AudioSource::None));
    QVERIFY(backend.wait(2000));
    rig.screen.emitFrame(kSmall, 0);
    QVERIFY(started.wait(2000));
    // The pictures are made before the thread starts, so the thread only wraps finished bytes and
    // keeps its pace. Sixteen are enough, as they are used in turn.
    QList<QByteArray> pictures;
    for (int i = 0; i < 16; ++i)
        pictures.append(rig.screen.frameFor(kSmall, i));
    // Emitting from a plain thread makes the signal arrive as it would from a real capture thread,
    // not from the thread that owns the service.
    std::thread capture([&] {
        for (int i = 1; i <= 30; ++i) {
            const orvanta::platform::FrameInfo info{kSmall.width(), kSmall.height(), kSmall.width() * 4,
                                                    rig.screen.sinceStartUs(), 0};
            emit rig.screen.frameReady(orvanta::platform::CapturedFrame::fromBytes(pictures.at(i % 16), info));
            std::this_thread::sleep_for(std::chrono::microseconds(33333));
        }
    });
    // Thirty frames 33.3 ms apart take about 1.0 s, so 1.2 s without an event loop covers them all
    // and leaves 200 ms for encoding.
    QThread::msleep(1200);  // the GUI thread is busy
    // The first frame plus thirty. It is read before the event loop runs again, so a count that
    // depended on events queued to this thread would still be at 1.
    QCOMPARE(rig.service->framesEncoded(), qint64(31));
    // The thread uses rig and pictures by reference, so it must have ended before the recording is
    // stopped and they go away.
    capture.join();
    rig.service->stop();
}

void TestRecordingService::backToBackRunsStayApart()
{
    // Frames, results and counts of a stopped run never reach the one started right after it.
    Rig rig;
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    const QString first = path(QStringLiteral("first.mp4"));
    const QString second = path(QStringLiteral("second.mp4"));
    rig.service->start(specFor(first, AudioSource::None));
    QVERIFY(backend.wait(2000));
    // The first run is 640x360 and the second 320x240, so a picture or an encoder size carried
    // over would be visible in the second file.
    rig.screen.emitFrame({640, 360}, 0);
    QVERIFY(started.wait(2000));
    for (int i = 1; i <= 3; ++i)
        rig.screen.emitFrame({640, 360}, i * 33333, i);
    rig.service->setPreviewInterval(1, 480);
    rig.service->stop();
    // Started with no event loop in between: results of the first run that are still queued for
    // this thread are delivered during the second one.
    rig.service->start(specFor(second, AudioSource::None));
    QCOMPARE(rig.service->framesEncoded(), qint64(0));
    QVERIFY(backend.wait(2000));
    // The wait above has let those late results in, and the count must still be 0; the check
    // before it shows only that start() resets it.
    QCOMPARE(rig.service->framesEncoded(), qint64(0));
    for (int i = 0; i < 30; ++i)
        rig.screen.emitFrame(kSmall, qint64(i) * 33333, i);
    QTRY_COMPARE(rig.service->framesEncoded(), qint64(30));
    // One for each run: the first run must not announce itself again after the second has begun.
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(1).at(0).toString(), second);
    rig.service->stop();
    QCOMPARE(stopped.size(), 2);
    QCOMPARE(stopped.at(1).at(0).toString(), second);
    const auto info = orvanta::test::probe(second);
    QVERIFY(info.video);
    QCOMPARE(info.video->width, 320);
    QCOMPARE(info.video->height, 240);
    // Each picture of the file is one of this run's thirty or a repeat its own timeline asked
    // for (as many as the stop came late): none came from the run before.
    QCOMPARE(info.video->frames, 30 + rig.encoder->timelineStats().paddedFrames);
    QVERIFY(orvanta::test::probe(first).video->width == 640);
}

void TestRecordingService::encoderOpenFailureAbortsWithoutFile()
{
    Rig rig;
    const QString out = path(QStringLiteral("openfails.mp4"));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy aborted(rig.service.get(), &RecordingService::aborted);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    rig.service->start(specFor(out, AudioSource::None, 0));  // no frame rate: no encoder opens
    QVERIFY(QFileInfo::exists(out));  // made exclusively at start
    QVERIFY(backend.wait(2000));
    rig.screen.emitFrame(kSmall, 0);
    // The encoder is opened by the first frame and not by start(), so the bad frame rate comes to
    // light only now. Nothing was recorded, and the run ends with aborted instead of stopped.
    QTRY_COMPARE(aborted.size(), 1);
    QCOMPARE(rig.service->state(), RecordingState::Idle);
    QVERIFY(stopped.isEmpty());
    QVERIFY(errors.value(0).value(0).toString().startsWith(QStringLiteral("Encoder open 失败：")));
    // The file made at start has to be removed again, or each failed try would leave an empty
    // recording behind.
    QVERIFY(!QFileInfo::exists(out));
}

void TestRecordingService::encoderErrorWhilePausedKeepsRecording()
{
    Rig rig;
    const QString out = path(QStringLiteral("pausederror.mp4"));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    rig.service->start(specFor(out, AudioSource::None));
    QVERIFY(backend.wait(2000));
    rig.screen.emitFrame(kSmall, 0);
    QVERIFY(started.wait(2000));
    // Until the first frame is counted it could still be on its way, and the count of 4 at the end
    // would not show which frames were taken.
    QTRY_COMPARE(rig.service->framesEncoded(), qint64(1));
    // A frame captured before the pause that the encoder refuses, reported while paused. Its
    // capture time is a real instant before the pause and in a later frame slot than the first.
    QTest::qWait(50);
    // The stride says 320 x 4 = 1280 bytes a row, 307200 for 240 rows, while the frame sent below
    // holds 64 bytes. That mismatch is what the encoder refuses.
    const orvanta::platform::FrameInfo bad{
        kSmall.width(), kSmall.height(), kSmall.width() * 4, rig.screen.sinceStartUs(), 0};
    emit rig.screen.frameReady(orvanta::platform::CapturedFrame::fromBytes(QByteArray(64, '\0'), bad));
    // Puts the pause clearly after the capture stamp. A frame stamped inside the pause would be
    // left out unseen, and no error would come.
    QTest::qWait(5);
    rig.service->pause();
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("视频编码失败：")));
    // The same kind of frame ends a recording that is running, as the fatal error test shows;
    // during a pause it is reported and the recording can go on.
    QCOMPARE(rig.service->state(), RecordingState::Paused);
    rig.service->resume();
    // The stamps are taken after resume(), so these frames lie outside the pause.
    for (int i = 2; i <= 4; ++i)
        rig.screen.emitFrame(kSmall, rig.screen.sinceStartUs(), i);
    // The first frame plus these three; the refused one is not counted.
    QTRY_COMPARE(rig.service->framesEncoded(), qint64(4));
    rig.service->stop();
    QVERIFY(orvanta::test::probe(out).video);
}

void TestRecordingService::captureEndsTheRecording_data()
{
    // The rows combine the phase in which the recording ends with who ends it: a stop() call, a
    // capturer that fails, or a capturer that just finishes. Only rows with afterFirstFrame set
    // have something to keep.
    QTest::addColumn<bool>("afterFirstFrame");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("how");
    QTest::newRow("stop while starting") << false << false << QStringLiteral("stop");
    QTest::newRow("error while starting") << false << false << QStringLiteral("error");
    QTest::newRow("capturer ends while starting") << false << false << QStringLiteral("self");
    QTest::newRow("error while recording") << true << false << QStringLiteral("error");
    QTest::newRow("capturer ends while paused") << true << true << QStringLiteral("self");
}

void TestRecordingService::captureEndsTheRecording()
{
    QFETCH(bool, afterFirstFrame);
    QFETCH(bool, paused);
    QFETCH(QString, how);
    Rig rig;
    // Named after the data row, with hyphens for the spaces, so that no row finds the file of
    // another.
    const QString out = path(QStringLiteral("ends-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    QSignalSpy aborted(rig.service.get(), &RecordingService::aborted);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    QSignalSpy states(rig.service.get(), &RecordingService::stateChanged);
    rig.service->start(specFor(out, AudioSource::None));
    QVERIFY(backend.wait(2000));
    if (afterFirstFrame) {
        rig.screen.emitFrame(kSmall, 0);
        QVERIFY(started.wait(2000));
    }
    if (paused)
        rig.service->pause();

    if (how == QLatin1String("stop"))
        rig.service->stop();
    else if (how == QLatin1String("error"))
        rig.screen.failAndStop(QStringLiteral("显示器已断开"));
    else
        rig.screen.stopByItself();
    // An end that comes from the capturer may reach the service through the event loop, so the
    // state is waited for.
    QTRY_COMPARE(rig.service->state(), RecordingState::Idle);

    if (how == QLatin1String("error"))
        QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("屏幕捕获错误：显示器已断开"));
    // The last state is Idle; the one before it must be Stopping, also when the recording never
    // got past Starting.
    QCOMPARE(states.at(states.size() - 2).at(0).value<RecordingState>(), RecordingState::Stopping);
    // The first frame decides the outcome: with it there is a finished file and stopped, without
    // it aborted and no file. The two signals never come together.
    if (afterFirstFrame) {
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(aborted.size(), 0);
        QVERIFY(orvanta::test::probe(out).video);
    } else {
        QCOMPARE(aborted.size(), 1);
        QCOMPARE(aborted.at(0).at(0).toString(), QStringLiteral("首帧到达前已停止，没有产生文件"));
        QCOMPARE(stopped.size(), 0);
        QVERIFY(!QFileInfo::exists(out));
    }
    // A second stop does nothing.
    const int signalCount = int(states.size());
    rig.service->stop();
    QCOMPARE(int(states.size()), signalCount);
}

void TestRecordingService::fatalErrorStopsFirstAndReportsOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("frames the encoder refuses") << QStringLiteral("encoder");
    QTest::newRow("the capture fails, then the encoder") << QStringLiteral("capture");
}

void TestRecordingService::fatalErrorStopsFirstAndReportsOnce()
{
    QFETCH(QString, how);
    Rig rig;
    const QString out = path(QStringLiteral("fatal-%1.mp4").arg(how));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy stopped(rig.service.get(), &RecordingService::stopped);
    QSignalSpy aborted(rig.service.get(), &RecordingService::aborted);
    // What the receiver of the report finds, while it waits in an event loop of its own as a
    // message box would: the later errors of the run are delivered meanwhile.
    QStringList reports;
    QList<RecordingState> statesAtReport;
    QList<qsizetype> stopsAtReport;
    QStringList stopErrorsAtStopping;
    // The reason has to be readable as soon as the state turns to Stopping, before the error
    // itself is reported.
    connect(rig.service.get(), &RecordingService::stateChanged, this, [&](RecordingState state) {
        if (state == RecordingState::Stopping)
            stopErrorsAtStopping << rig.service->stopError();
    });
    // Notes the state and the number of stops at the moment of the report, then runs a nested
    // event loop for 300 ms. A second report delivered meanwhile would enter this handler again
    // and lengthen the lists.
    connect(rig.service.get(), &RecordingService::errorOccurred, this, [&](const QString& message) {
        reports << message;
        statesAtReport << rig.service->state();
        stopsAtReport << stopped.size();
        QEventLoop nested;
        QTimer::singleShot(300, &nested, &QEventLoop::quit);
        nested.exec();
    });
    rig.service->start(specFor(out, AudioSource::None));
    QVERIFY(backend.wait(2000));
    // The stamps are 40 ms apart, more than the 33.3 ms of a frame, so the three pictures fall
    // into slots 0, 1 and 2 and none replaces another.
    for (int i = 0; i < 3; ++i)
        rig.screen.emitFrame(kSmall, i * 40000, i);
    QVERIFY(started.wait(2000));
    QTRY_COMPARE(rig.service->framesEncoded(), qint64(3));

    // Three frames of a size the encoder refuses: three errors on their way at once.
    const orvanta::platform::FrameInfo bad{ kSmall.width(), kSmall.height(), kSmall.width() * 4, 0, 0 };
    // The capture fails before the bad frames are sent, so in this row its message has to win over
    // the encoder errors that follow.
    if (how == QLatin1String("capture"))
        rig.screen.failAndStop(QStringLiteral("显示器已断开"));
    for (int i = 0; i < 3; ++i)
        emit rig.screen.frameReady(orvanta::platform::CapturedFrame::fromBytes(QByteArray(64, '\0'), bad));
    QTRY_COMPARE(rig.service->state(), RecordingState::Idle);
    // Longer than the 300 ms of the nested loop, so that a late second report would have arrived
    // before the lists are checked.
    QTest::qWait(500);

    QCOMPARE(reports.size(), 1);
    // The service is already idle and stopped has been emitted once when the error is reported, so
    // a receiver that blocks in a dialog does not hold up the closing of the file.
    QCOMPARE(statesAtReport, QList<RecordingState> { RecordingState::Idle });
    QCOMPARE(stopsAtReport, QList<qsizetype> { 1 });
    QCOMPARE(aborted.size(), 0);
    // The encoder's full text is not fixed here, so for that row the report itself is the expected
    // value and its beginning is checked next. The comparisons with stopError() then show that
    // both carry the same text.
    const QString expected = how == QLatin1String("capture") ? QStringLiteral("屏幕捕获错误：显示器已断开")
                                                              : reports.value(0);
    QVERIFY2(how == QLatin1String("capture") || expected.startsWith(QStringLiteral("视频编码失败：")), qPrintable(expected));
    QCOMPARE(reports.value(0), expected);
    QCOMPARE(stopErrorsAtStopping, QStringList { expected });
    QCOMPARE(rig.service->stopError(), expected);
    // What was recorded before the error is a finished file.
    const auto info = orvanta::test::probe(out);
    QVERIFY(info.ok && info.video);
    QVERIFY(info.video->frames >= 3);

    // The next recording starts clean.
    rig.service->start(specFor(path(QStringLiteral("fatal-%1-next.mp4").arg(how)), AudioSource::None));
    // The reason belongs to one run; left over, it would make the next recording look as if it had
    // failed.
    QVERIFY(rig.service->stopError().isEmpty());
    rig.service->stop();
}

void TestRecordingService::lostMicrophoneLeavesTheMixGoing()
{
    Rig rig;
    rig.screen.setAutoFrames(kSmall, 30);
    rig.mic.setAutoPcm(440);
    rig.loopback.setAutoPcm(660);
    const QString out = path(QStringLiteral("lostmic.mp4"));
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    QSignalSpy notes(rig.service.get(), &RecordingService::audioInterrupted);
    rig.service->start(specFor(out, AudioSource::Mixed));
    QVERIFY(started.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.service->effectiveElapsedMs() >= 1000, 8000);
    // The microphone is pulled out: its capturer reports and ends.
    emit rig.mic.errorOccurred(QStringLiteral("设备已拔出"), 0);
    // Reporting an error does not end the scripted capturer, so its end is played separately.
    rig.mic.stop();
    // Losing one of two sound sources is a note, not an error: it comes through audioInterrupted,
    // and errorOccurred has to stay silent to the end.
    QTRY_COMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).at(0).toString().contains(QStringLiteral("麦克风")), qPrintable(notes.at(0).at(0).toString()));
    // Two more seconds without the microphone. Had the mix ended with it, the sound would last
    // about 1 s beside 3 s of picture, far outside the 0.3 s allowed.
    QTRY_VERIFY_WITH_TIMEOUT(rig.service->effectiveElapsedMs() >= 3000, 8000);
    QCOMPARE(rig.service->state(), RecordingState::Recording);
    rig.service->stop();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
    // The system sound goes on in the mix, the microphone's part silent: the sound lasts as
    // long as the picture.
    const auto info = orvanta::test::probe(out);
    QVERIFY(info.ok && info.video && info.audio);
    QVERIFY2(info.audio->duration >= info.video->duration - 0.3,
        qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(info.audio->duration).arg(info.video->duration)));
}

void TestRecordingService::refusesStartOutsideIdle()
{
    Rig rig;
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    // An empty path is refused before the state changes, so the service is still idle for the
    // start that follows.
    rig.service->start(specFor(QString(), AudioSource::None));
    QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("RecordingSpec.outputPath 不能为空"));
    QCOMPARE(rig.service->state(), RecordingState::Idle);
    rig.service->start(specFor(path(QStringLiteral("busy.mp4")), AudioSource::None));
    // The second call comes while the first is still in Starting. It must change nothing: the
    // output path checked below remains that of the first.
    rig.service->start(specFor(path(QStringLiteral("busy2.mp4")), AudioSource::None));
    QCOMPARE(errors.value(1).value(0).toString(), QStringLiteral("RecordingService::start 失败：当前状态 Starting，要求 Idle"));
    QCOMPARE(rig.service->currentOutputPath(), path(QStringLiteral("busy.mp4")));
    rig.service->stop();

    // Without an encoder the service cannot record; start() has to say so instead of using the
    // null pointer. The missing sound capturers are not part of the complaint.
    RecordingService bare(&rig.screen, nullptr, nullptr, nullptr);
    QSignalSpy bareErrors(&bare, &RecordingService::errorOccurred);
    bare.start(specFor(path(QStringLiteral("bare.mp4")), AudioSource::None));
    QCOMPARE(bareErrors.value(0).value(0).toString(), QStringLiteral("RecordingService 未注入 screen / encoder"));
}

void TestRecordingService::convertsAndMixesOtherAudioFormats()
{
    Rig rig;
    rig.screen.setAutoFrames(kSmall, 30);
    rig.mic.setAutoPcm(440);
    rig.loopback.setAutoPcm(660);
    // The system sound arrives as 44100 Hz mono in 16 bits although something else was asked for.
    // That is 88200 bytes a second, against 48000 x 2 x 4 = 384000 for the mix.
    AudioCaptureSpec mono16;
    mono16.sampleRate = 44100;
    mono16.channels = 1;
    mono16.sampleFormat = 0;
    rig.loopback.setDeliveredFormat(mono16);
    const QString out = path(QStringLiteral("mixed.mp4"));
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy asr(rig.service.get(), &RecordingService::micPcmForAsr);
    rig.service->start(specFor(out, AudioSource::Mixed));
    // The service asks both capturers for its own format; what the loopback really delivers shows
    // only in its blocks and has to be converted.
    QCOMPARE(rig.mic.lastSpec().sampleRate, 48000);
    QCOMPARE(rig.loopback.lastSpec().sampleFormat, 1);
    QVERIFY(started.wait(3000));
    QTest::qWait(2000);
    rig.service->stop();

    QVERIFY(!asr.isEmpty());
    // The microphone's blocks are passed on at 48000 Hz in two channels, untouched by the format
    // of the other side.
    QCOMPARE(asr.at(0).at(2).toInt(), 48000);
    QCOMPARE(asr.at(0).at(3).toInt(), 2);
    QCOMPARE(asr.at(0).at(4).toBool(), true);
    const auto info = orvanta::test::probe(out);
    QVERIFY(info.audio && info.video);
    QCOMPARE(info.audio->sampleRate, 48000);
    QCOMPARE(info.audio->channels, 2);
    // Read without conversion, the mono 16-bit stream would fill the mix at a quarter speed.
    QVERIFY2(info.audio->duration > info.video->duration - 0.3,
             qPrintable(QStringLiteral("%1 vs %2").arg(info.audio->duration).arg(info.video->duration)));
}

void TestRecordingService::mixingScalesClampsAndPadsASilentSide()
{
    Rig rig;
    rig.screen.setAutoFrames(kSmall, 30);
    const QString out = path(QStringLiteral("mixnumbers.mp4"));
    QSignalSpy micStarted(&rig.mic, &ScriptedAudioCapture::started);
    QSignalSpy loopStarted(&rig.loopback, &ScriptedAudioCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    rig.service->start(specFor(out, AudioSource::Mixed));
    QVERIFY(started.wait(3000));
    // Each capturer counts from its own start, so both origins must be known before a block can be
    // stamped.
    QTRY_VERIFY(!micStarted.isEmpty() && !loopStarted.isEmpty());
    const qint64 micOrigin = micStarted.at(0).at(0).toLongLong();
    const qint64 loopOrigin = loopStarted.at(0).at(0).toLongLong();

    // Makes a 440 Hz tone, the same on both channels: two 4-byte floats for each frame, hence 8
    // bytes a frame.
    auto tone = [](int frames, float amplitude) {
        QByteArray pcm(qsizetype(frames) * 8, Qt::Uninitialized);
        auto* p = reinterpret_cast<float*>(pcm.data());
        for (int i = 0; i < frames; ++i)
            p[2 * i] = p[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * 440.0 * i / 48000));
        return pcm;
    };
    // Blocks are stamped when read, at their end: these start 100 ms from now, one after another.
    const qint64 at = orvanta::test::scriptedNowUs() + 100000;
    // Takes the end of a block as an absolute time and turns it into an offset for each capturer;
    // with one shared origin the sides would be shifted against each other. An empty loop block is
    // not sent at all, unlike a block of zeros, which counts as sound that has arrived.
    auto emitBoth = [&](qint64 endUs, const QByteArray& mic, const QByteArray& loop) {
        rig.mic.emitPcm(mic, int(mic.size() / 8), endUs - micOrigin);
        if (!loop.isEmpty())
            rig.loopback.emitPcm(loop, int(loop.size() / 8), endUs - loopOrigin);
    };
    emitBoth(at + 1000000, tone(48000, 0.5f), QByteArray(48000 * 8, '\0'));          // 0.5 × 0.7 = 0.35
    emitBoth(at + 2000000, tone(48000, 0.9f), tone(48000, 0.9f));                    // 1.26, held to 1.0
    // No system sound for 3 s, longer than a side may be late: its side is padded with silence,
    // the microphone's 3 s are kept, and that is said once. (The stop waits until they were
    // captured: what is captured after a stop is not recorded.)
    for (int i = 0; i < 30; ++i)
        emitBoth(at + 2100000 + i * 100000, tone(4800, 0.1f), {});
    // The last block ends at 5.0 s (2.1 s + 29 x 0.1 s); the extra 0.3 s puts the stop safely
    // after it.
    QTRY_VERIFY_WITH_TIMEOUT(orvanta::test::scriptedNowUs() > at + 5300000, 10000);
    rig.service->stop();
    QCOMPARE(orvanta::test::readLog(m_log).count(QStringLiteral("PCM 混音: loopback 迟迟没有声音，以静音补齐，另一路照常保留")), 1);

    // The left channel of the file, decoded.
    QProcess decode;
    // ffmpeg writes the left channel as bare 32-bit floats without a header, so the output can be
    // read as an array of samples. Mixing the channels down would blur the levels checked below.
    decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-i"), out, QStringLiteral("-map"), QStringLiteral("0:a"),
                                            QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c0"), QStringLiteral("-f"),
                                            QStringLiteral("f32le"), QStringLiteral("-")});
    QVERIFY(decode.waitForFinished(60000));
    const QByteArray raw = decode.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype count = raw.size() / 4;
    int scaledWindows = 0;
    int micOnlyWindows = 0;
    float peak = 0;
    // Windows of 4800 samples are 0.1 s at 48000 Hz and hold 44 full waves of 440 Hz, so each
    // window inside a tone reaches its full height. A shorter rest at the end is left out.
    for (qsizetype w = 0; w + 4800 <= count; w += 4800) {
        float windowPeak = 0;
        for (qsizetype i = w; i < w + 4800; ++i)
            windowPeak = std::max(windowPeak, std::fabs(samples[i]));
        // Around 0.5 x 0.7 = 0.35. The first second gives ten such windows; eight are asked for,
        // as the compressed sound is not exact at the edges.
        if (windowPeak > 0.32f && windowPeak < 0.38f)
            ++scaledWindows;
        // Around 0.1 x 0.7 = 0.07. Three seconds give thirty windows, of which 28 must be there,
        // so hardly a tenth of a second may be lost while the other side is missing.
        if (windowPeak > 0.06f && windowPeak < 0.08f)
            ++micOnlyWindows;
        peak = std::max(peak, windowPeak);
    }
    QVERIFY2(scaledWindows >= 8, qPrintable(QString::number(scaledWindows)));     // the first second
    // The sum 2 x 0.9 x 0.7 = 1.26 is held to 1.0 before encoding. AAC may overshoot a little when
    // decoded, so the limit is 1.15, still clearly below the unheld sum.
    QVERIFY2(peak > 0.9f && peak < 1.15f, qPrintable(QString::number(peak)));  // held, not 1.26
    QVERIFY2(micOnlyWindows >= 28, qPrintable(QString::number(micOnlyWindows)));  // 0.1 × 0.7, 3 s
}

void TestRecordingService::followedWindowResizeKeepsTheFirstSize()
{
    Rig rig;
    const QString out = path(QStringLiteral("window.mp4"));
    QSignalSpy backend(&rig.screen, &ScriptedScreenCapture::started);
    QSignalSpy started(rig.service.get(), &RecordingService::started);
    QSignalSpy errors(rig.service.get(), &RecordingService::errorOccurred);
    rig.service->start(specFor(out, AudioSource::None));
    QVERIFY(backend.wait(2000));
    // The window first grows beyond the recorded size and then shrinks below it to another shape,
    // so both directions of fitting are used.
    const QList<QSize> sizes{kSmall, kSmall, {400, 300}, {400, 300}, {250, 120}, {250, 120}};
    for (int i = 0; i < sizes.size(); ++i) {
        rig.screen.emitFrame(sizes.at(i), i * 33333, i);
        // Waiting after each frame shows that the very frame that brings a new size is encoded and
        // not dropped.
        QTRY_COMPARE(rig.service->framesEncoded(), qint64(i + 1));
    }
    QCOMPARE(rig.service->state(), RecordingState::Recording);
    rig.service->stop();
    QVERIFY(errors.isEmpty());
    const auto info = orvanta::test::probe(out);
    QVERIFY(info.video);
    // The size of the file is set by the first frame, since the encoder is opened with it; later
    // sizes are fitted into it without an error.
    QCOMPARE(info.video->width, 320);
    QCOMPARE(info.video->height, 240);
}

// Needs no window system, but still provides the application object whose event loop the waits and
// queued signals depend on.
QTEST_GUILESS_MAIN(TestRecordingService)
#include "tst_recording_service.moc"
