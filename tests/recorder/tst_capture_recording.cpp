// Real recordings through RecordingFacade with the X11 and PulseAudio capturers: a private
// Xvfb with a changing window, a private PulseAudio with a null sink and a sine source.
#include "RecorderTestUtil.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "recorder/RecordingService.h"
#include "support/ChangingWindow.h"
#include "support/PulseServer.h"
#include "support/TestEnv.h"
#include "support/XvfbServer.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

using namespace orvanta::services;
using orvanta::test::ChangingWindow;
using orvanta::test::PulseServer;

namespace {

// The file's sound as mono 48 kHz float (the left channel).
QVector<float> decodeLeft(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a"),
                                       QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c0"), QStringLiteral("-ar"),
                                       QStringLiteral("48000"), QStringLiteral("-f"), QStringLiteral("f32le"),
                                       QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return {};
    const QByteArray raw = p.readAllStandardOutput();
    QVector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.constData(), size_t(samples.size()) * 4);
    return samples;
}

// Amplitude of the `hz` tone in samples [from, from + count) (Goertzel).
double toneAmplitude(const QVector<float>& samples, qsizetype from, qsizetype count, double hz)
{
    if (from < 0 || count <= 0 || from + count > samples.size())
        return 0;
    const double w = 2 * M_PI * hz / 48000;
    const double coeff = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const double s0 = samples.at(i) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(count);
}

// Mean volume in dB of the file's audio (ffmpeg volumedetect); -200 when unreadable.
double meanVolumeDb(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                                       QStringLiteral("0:a"), QStringLiteral("-af"), QStringLiteral("volumedetect"),
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return -200;
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB")).match(err);
    return m.hasMatch() ? m.captured(1).toDouble() : -200;
}

}  // namespace

class TestCaptureRecording : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void fullScreenMixedRecordingHasPictureAndSound();
    void regionRecordingHasTheEvenRoundedRegionSize();
    void forcedPlainBackendRecordsAndReportsItsStatistics();
    void closedFollowedWindowStopsTheRecording();
    void silentLoopbackStillCoversTheVideo();
    void microphoneLossKeepsTheRecordingAndItsSound();
    void suspendedMicrophoneKeepsTheSystemSound();
    void microphoneSuspendedUntilTheStopStillCoversThePicture();
    void microphoneSoundLinesUpWithThePicture_data();
    void microphoneSoundLinesUpWithThePicture();

private:
    // Records `seconds` of `request` while the changing window ticks; returns the output path.
    // `busyAfterStartMs` holds this thread that long right after the start, as a window that
    // paints while the capture comes up does, and the encoder's thread for most of that time.
    // `midway` runs midwayMs after the first frame (half the recording when negative).
    QString record(RecordingRequest request, int seconds, const QString& name,
                   const std::function<void(RecordingFacade&, QSignalSpy&)>& midway = {}, int busyAfterStartMs = 0,
                   int midwayMs = -1);

    std::unique_ptr<orvanta::test::TestEnv> m_env;
    std::unique_ptr<orvanta::test::XvfbServer> m_xvfb;
    std::unique_ptr<PulseServer> m_pulse;
    std::atomic<bool> m_changing{true};
    std::thread m_changer;  // draws on its own thread so a slow X server never stalls the GUI thread
    QString m_log;
    double m_recordedSeconds = 0;  // the duration the last recording reported
};

void TestCaptureRecording::initTestCase()
{
    m_env = std::make_unique<orvanta::test::TestEnv>();
    m_xvfb = std::make_unique<orvanta::test::XvfbServer>();
    QString error;
    QVERIFY2(m_xvfb->start(&error), qPrintable(error));
    m_pulse = std::make_unique<PulseServer>(m_env->root());
    QVERIFY2(m_pulse->start(&error), qPrintable(error));
    m_log = m_env->root() + QStringLiteral("/app.log");
    orvanta::test::captureLog(m_log);
    m_changer = std::thread([this] {
        ChangingWindow window(QRect(100, 100, 200, 150));
        while (m_changing.load() && window.isValid()) {
            window.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
}

void TestCaptureRecording::cleanupTestCase()
{
    m_changing = false;
    if (m_changer.joinable())
        m_changer.join();
}

void TestCaptureRecording::init() { qunsetenv("ORVANTA_CAPTURE_BACKEND"); }
void TestCaptureRecording::cleanup() { qunsetenv("ORVANTA_CAPTURE_BACKEND"); }

QString TestCaptureRecording::record(RecordingRequest request, int seconds, const QString& name,
                                     const std::function<void(RecordingFacade&, QSignalSpy&)>& midway,
                                     int busyAfterStartMs, int midwayMs)
{
    RecordingFacade facade;
    QSignalSpy started(&facade, &RecordingFacade::started);
    QSignalSpy stopped(&facade, &RecordingFacade::stopped);
    QSignalSpy errors(&facade, &RecordingFacade::error);
    request.outputPath = m_env->root() + QLatin1Char('/') + name;
    const FacadeVerdict verdict = facade.start(request);
    if (verdict.code != 0) {
        qWarning() << "start refused:" << verdict.message;
        return {};
    }
    if (busyAfterStartMs > 0) {
        // The encoder's thread too, for most of it: the first pictures reach it late, as on a
        // loaded machine, and before this thread has run again.
        QMetaObject::invokeMethod(facade.service()->encoder(), [busyAfterStartMs] {
            QThread::msleep(busyAfterStartMs * 3 / 4);
        });
        QThread::msleep(busyAfterStartMs);
    }
    // The stop is armed by the first frame, so the recorded time is the asked one even when a
    // loaded machine makes the test's own waits late (a precise timer: a coarse one may fire
    // up to 5% early).
    QObject::connect(&facade, &RecordingFacade::started, &facade, [&facade, seconds] {
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &facade, [&facade] {
            if (facade.state() != RecordingState::Idle)
                facade.stop();
        });
    });
    if (!QTest::qWaitFor([&] { return !started.isEmpty(); }, 15000)) {
        qWarning() << "no first frame";
        return {};
    }
    if (midway) {
        QTest::qWait(midwayMs >= 0 ? midwayMs : seconds * 1000 / 2);
        midway(facade, errors);
    }
    if (!QTest::qWaitFor([&] { return !stopped.isEmpty(); }, seconds * 1000 + 15000))
        return {};
    m_recordedSeconds = stopped.first().at(1).toLongLong() / 1000.0;
    facade.shutdown();
    return request.outputPath;
}

void TestCaptureRecording::fullScreenMixedRecordingHasPictureAndSound()
{
    QString error;
    QVERIFY2(m_pulse->playTone(660, 12, &error), qPrintable(error));
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Mixed;
    const QString path = record(r, 5, QStringLiteral("mixed.mp4"));
    QVERIFY(!path.isEmpty());
    const orvanta::test::ProbedFile f = orvanta::test::probe(path);
    QVERIFY(f.ok || f.video);
    QVERIFY(f.video && f.audio);
    QCOMPARE(f.video->codec, QStringLiteral("h264"));
    QCOMPARE(QSize(f.video->width, f.video->height), QSize(1920, 1080));
    QCOMPARE(f.audio->codec, QStringLiteral("aac"));
    QCOMPARE(f.audio->sampleRate, 48000);
    QCOMPARE(f.audio->channels, 2);
    // The file is as long as the recording (stopped 5 s after its first frame; a loaded machine
    // may stop it a little later, never earlier).
    QVERIFY2(m_recordedSeconds >= 4.95 && std::abs(f.duration - m_recordedSeconds) <= 0.3,
             qPrintable(QStringLiteral("recorded %4 s: file %1 s, video %2 s, audio %3 s")
                            .arg(f.duration)
                            .arg(orvanta::test::streamEnd(path, QStringLiteral("v")))
                            .arg(orvanta::test::streamEnd(path, QStringLiteral("a")))
                            .arg(m_recordedSeconds)));
    const double mean = meanVolumeDb(path);
    QVERIFY2(mean > -40.0, qPrintable(QString::number(mean)));
    const QString log = orvanta::test::readLog(m_log);
    QVERIFY(log.contains(QStringLiteral("屏幕采集后端：xshm")));
    QVERIFY(log.contains(QStringLiteral("RecordingFacade: 屏幕采集后端 = xshm")));
}

void TestCaptureRecording::regionRecordingHasTheEvenRoundedRegionSize()
{
    RecordingRequest r;
    r.mode = RecordingRequest::Mode::Region;
    r.region = QRect(51, 61, 301, 203);
    r.audioSource = RecordingSpec::AudioSource::None;
    const QString path = record(r, 2, QStringLiteral("region.mp4"));
    QVERIFY(!path.isEmpty());
    const orvanta::test::ProbedFile f = orvanta::test::probe(path);
    QVERIFY(f.video);
    QCOMPARE(QSize(f.video->width, f.video->height), QSize(300, 202));
    QVERIFY(!f.audio);
}

void TestCaptureRecording::forcedPlainBackendRecordsAndReportsItsStatistics()
{
    qputenv("ORVANTA_CAPTURE_BACKEND", " XIMAGE ");
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::None;
    const QString path = record(r, 2, QStringLiteral("ximage.mp4"));
    QVERIFY(!path.isEmpty());
    const orvanta::test::ProbedFile f = orvanta::test::probe(path);
    QVERIFY(f.video);
    QCOMPARE(QSize(f.video->width, f.video->height), QSize(1920, 1080));
    const QString log = orvanta::test::readLog(m_log);
    QVERIFY(log.contains(QStringLiteral("RecordingFacade: 屏幕采集后端 = ximage")));
    QVERIFY(QRegularExpression(QStringLiteral("XImage 采集结束：[0-9.]+s 发出 [0-9]+ 帧（[0-9.]+ 帧/秒），乱序丢弃 [0-9]+，"
                                              "缓冲全被占用而跳过 [0-9]+，GetImage [0-9]+ 次平均 [0-9.]+ms"))
                .match(log)
                .hasMatch());
}

void TestCaptureRecording::closedFollowedWindowStopsTheRecording()
{
    auto window = std::make_unique<ChangingWindow>(QRect(600, 300, 320, 240));
    QTimer changer;
    connect(&changer, &QTimer::timeout, this, [&] { window->tick(); });
    changer.start(40);
    RecordingFacade facade;
    QSignalSpy started(&facade, &RecordingFacade::started);
    QSignalSpy stopped(&facade, &RecordingFacade::stopped);
    QSignalSpy errors(&facade, &RecordingFacade::error);
    RecordingRequest r;
    r.mode = RecordingRequest::Mode::Window;
    r.windowHandle = window->id();
    r.audioSource = RecordingSpec::AudioSource::None;
    r.outputPath = m_env->root() + QStringLiteral("/window.mp4");
    QCOMPARE(facade.start(r).code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 15000);
    QTest::qWait(1500);
    changer.stop();
    window->destroy();
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 5000);
    QVERIFY(errors.size() >= 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("屏幕捕获错误：目标窗口已关闭，录制自动停止"));
    QCOMPARE(facade.state(), RecordingState::Idle);
    facade.shutdown();
    const orvanta::test::ProbedFile f = orvanta::test::probe(r.outputPath);
    QVERIFY(f.video);
    QCOMPARE(QSize(f.video->width, f.video->height), QSize(320, 240));
}

void TestCaptureRecording::silentLoopbackStillCoversTheVideo()
{
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Loopback;
    const QString path = record(r, 3, QStringLiteral("loopback.mp4"));
    QVERIFY(!path.isEmpty());
    const double video = orvanta::test::streamEnd(path, QStringLiteral("v"));
    const double audio = orvanta::test::streamEnd(path, QStringLiteral("a"));
    // The audio starts once its server connection is up, a little after the picture when the
    // machine is loaded; without the silence filling it would be far shorter (nothing plays).
    QVERIFY2(video >= m_recordedSeconds - 0.3 && std::abs(audio - video) <= 0.5,
             qPrintable(QStringLiteral("video %1 s, audio %2 s").arg(video).arg(audio)));
}

// The sine source hands over a burst of buffered audio when a stream starts: stamped by when
// each block was captured (the burst before the run is dropped), it neither delays the sound
// nor makes it outlast the picture. The audio the server still holds at the stop is waited for,
// so the sound does not end early either. A GUI thread that is busy while the capture comes up
// (the first pictures then reach the encoder before this thread has run again) changes none of it.
void TestCaptureRecording::microphoneSoundLinesUpWithThePicture_data()
{
    QTest::addColumn<int>("busyAfterStartMs");
    QTest::newRow("idle") << 0;
    QTest::newRow("busy as the first pictures come") << 800;
}

void TestCaptureRecording::microphoneSoundLinesUpWithThePicture()
{
    QFETCH(int, busyAfterStartMs);
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Microphone;
    const QString path = record(r, 4, QStringLiteral("mic-%1.mp4").arg(busyAfterStartMs), {}, busyAfterStartMs);
    QVERIFY(!path.isEmpty());
    const double video = orvanta::test::streamEnd(path, QStringLiteral("v"));
    const double audio = orvanta::test::streamEnd(path, QStringLiteral("a"));
    const QList<double> onsets = orvanta::test::soundOnsets(path);
    // Sound from the first picture to the last: no leading silence, no gap, no early end. The
    // picture lasts the recorded time, however long the stop waits for the last sound.
    QVERIFY2(std::abs(audio - video) <= 0.1 && std::abs(video - m_recordedSeconds) <= 0.1
                 && (onsets.isEmpty() || onsets.first() <= 0.1),
             qPrintable(QStringLiteral("recorded %1 s, video %2 s, audio %3 s, sound starts at %4 s")
                            .arg(m_recordedSeconds)
                            .arg(video)
                            .arg(audio)
                            .arg(onsets.isEmpty() ? 0.0 : onsets.first())));
}

// A microphone that stops sending without going away (suspended, as pavucontrol or a stalled
// USB input does) for 8 s, longer than a side of the mix may be late: silence stands in for it,
// the system sound is kept through the whole silence, and the sound ends with the picture. (The
// suspension begins once the system sound has settled: a monitor stream that has just connected
// to a sink playing with a long latency is stamped unevenly for its first seconds.)
void TestCaptureRecording::suspendedMicrophoneKeepsTheSystemSound()
{
    QString error;
    QVERIFY2(m_pulse->playTone(660, 30, &error), qPrintable(error));
    // The tone plays before the recording starts.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            QString sinks;
            return m_pulse->pactl({"list", "short", "sinks"}, &sinks) && sinks.contains(QStringLiteral("RUNNING"));
        }(),
        10000);
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Mixed;
    const QString before = orvanta::test::readLog(m_log);
    double suspendedAt = -1;
    double resumedAt = -1;
    int notes = 0;
    const QString path = record(
        r, 14, QStringLiteral("suspended-mic.mp4"),
        [&](RecordingFacade& facade, QSignalSpy& errors) {
            QSignalSpy told(facade.service(), &RecordingService::audioInterrupted);
            QVERIFY(m_pulse->pactl({"suspend-source", PulseServer::kSourceName, "1"}));
            suspendedAt = facade.service()->effectiveElapsedMs() / 1000.0;
            QTest::qWait(8000);
            QVERIFY(m_pulse->pactl({"suspend-source", PulseServer::kSourceName, "0"}));
            resumedAt = facade.service()->effectiveElapsedMs() / 1000.0;
            notes = int(told.size());
            QVERIFY(errors.isEmpty());
        },
        0, 4000);
    m_pulse->pactl({"suspend-source", PulseServer::kSourceName, "0"});
    QVERIFY(!path.isEmpty());
    const double video = orvanta::test::streamEnd(path, QStringLiteral("v"));
    const double audio = orvanta::test::streamEnd(path, QStringLiteral("a"));
    const QVector<float> left = decodeLeft(path);
    QStringList missing;
    for (double t = suspendedAt + 0.5; t + 0.25 <= resumedAt - 0.5; t += 0.25) {
        const double a = toneAmplitude(left, qsizetype(t * 48000), 12000, 660);
        if (a < 0.02)
            missing << QStringLiteral("%1 s: %2").arg(t, 0, 'f', 2).arg(a, 0, 'f', 4);
    }
    const QString report = QStringLiteral("recorded %1 s, video %2 s, audio %3 s, suspended %4–%5 s, %6 notes; "
                                          "system sound missing at %7")
                               .arg(m_recordedSeconds)
                               .arg(video)
                               .arg(audio)
                               .arg(suspendedAt)
                               .arg(resumedAt)
                               .arg(notes)
                               .arg(missing.join(QStringLiteral(", ")));
    QVERIFY2(suspendedAt > 0 && resumedAt - suspendedAt >= 7.5, qPrintable(report));
    QVERIFY2(std::abs(audio - video) <= 0.3 && video >= m_recordedSeconds - 0.3, qPrintable(report));
    QVERIFY2(missing.isEmpty(), qPrintable(report));
    // The silence is told once, on the bar and in the log; no flood of warnings.
    QCOMPARE(notes, 1);
    const QString log = orvanta::test::readLog(m_log).mid(before.size());
    QVERIFY2(log.count(QStringLiteral("PCM 混音")) <= 2, qPrintable(log.right(2000)));
}

// The microphone falls silent (suspended) before the stop and stays so: the sound is padded to
// the picture's end, as the picture is to the recorded time.
void TestCaptureRecording::microphoneSuspendedUntilTheStopStillCoversThePicture()
{
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Microphone;
    QString note;
    const QString path = record(
        r, 7, QStringLiteral("mic-suspended-at-stop.mp4"),
        [&](RecordingFacade& facade, QSignalSpy&) {
            QSignalSpy told(facade.service(), &RecordingService::audioInterrupted);
            QVERIFY(m_pulse->pactl({"suspend-source", PulseServer::kSourceName, "1"}));
            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 4000);
            note = told.first().at(0).toString();
        },
        0, 1500);
    m_pulse->pactl({"suspend-source", PulseServer::kSourceName, "0"});
    QVERIFY(!path.isEmpty());
    const double video = orvanta::test::streamEnd(path, QStringLiteral("v"));
    const double audio = orvanta::test::streamEnd(path, QStringLiteral("a"));
    QVERIFY2(std::abs(audio - video) <= 0.3 && video >= m_recordedSeconds - 0.3,
             qPrintable(QStringLiteral("recorded %1 s, video %2 s, audio %3 s")
                            .arg(m_recordedSeconds)
                            .arg(video)
                            .arg(audio)));
    QVERIFY2(note.startsWith(QStringLiteral("麦克风")), qPrintable(note));
}

void TestCaptureRecording::microphoneLossKeepsTheRecordingAndItsSound()
{
    RecordingRequest r;
    r.audioSource = RecordingSpec::AudioSource::Microphone;
    QString note;
    const QString path = record(r, 4, QStringLiteral("micloss.mp4"), [this, &note](RecordingFacade& facade, QSignalSpy& errors) {
        QSignalSpy notes(facade.service(), &RecordingService::audioInterrupted);
        QVERIFY(m_pulse->unloadModule(QStringLiteral("module-sine-source")));
        QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty(), 5000);
        note = notes.first().at(0).toString();
        QVERIFY(errors.isEmpty());
        QCOMPARE(facade.state(), RecordingState::Recording);
    });
    QVERIFY(!path.isEmpty());
    // The default microphone went: the recording follows the server's new default, or records
    // silence when there is none.
    QVERIFY2(note.startsWith(QStringLiteral("麦克风已切换到「")) || note == QStringLiteral("麦克风已断开，录制继续，断开期间为静音"),
             qPrintable(note));
    const orvanta::test::ProbedFile f = orvanta::test::probe(path);
    QVERIFY(f.video && f.audio);
    QVERIFY2(m_recordedSeconds >= 3.95 && std::abs(f.duration - m_recordedSeconds) <= 0.3,
             qPrintable(QStringLiteral("recorded %1 s, file %2 s").arg(m_recordedSeconds).arg(f.duration)));
    QVERIFY2(orvanta::test::streamEnd(path, QStringLiteral("v")) >= m_recordedSeconds - 0.3,
             "the video should cover the whole recording");
    QVERIFY2(orvanta::test::streamEnd(path, QStringLiteral("a")) >= m_recordedSeconds - 0.3,
             "the sound should go on after the microphone went");
    QVERIFY(m_pulse->pactl({"load-module", "module-sine-source", "source_name=orvanta_sine", "rate=48000"}));
}

QTEST_MAIN(TestCaptureRecording)
#include "tst_capture_recording.moc"
