// A recording killed with SIGKILL keeps what was captured up to shortly before: the test runs
// itself as a 1080p recording child, kills it at chosen instants after its first frame (also
// confined to one CPU core) and probes the file.

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;

namespace {

constexpr const char* kChildFlag = "--record-child";
constexpr const char* kStartedMarker = "CHILD-RECORDING-STARTED";
constexpr int kSafeMs = 750;

// Child mode: records scripted frames and microphone audio into `path` until killed.
int runRecordingChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ScriptedScreenCapture screen;
    ScriptedAudioCapture mic(AudioCaptureMode::Microphone);
    screen.setAutoFrames({1920, 1080}, 30);
    for (int i = 0; i < 16; ++i)
        screen.frameFor({1920, 1080}, i);  // drawn now, not while recording
    mic.setAutoPcm(440);
    encode::FfmpegEncoder encoder;
    RecordingService service(&screen, &mic, nullptr, &encoder);
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&service] {
        std::printf("ENCODED %lld\n", static_cast<long long>(service.framesEncoded()));
        std::fflush(stdout);
    });
    QObject::connect(&service, &RecordingService::started, [&progress] {
        std::printf("%s\n", kStartedMarker);
        std::fflush(stdout);
        progress.start(50);
    });
    RecordingSpec spec;
    spec.outputPath = QString::fromLocal8Bit(argv[2]);
    spec.audioSource = RecordingSpec::AudioSource::Microphone;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 8000000;
    service.start(spec);
    return app.exec();
}

// The last "ENCODED n" the child printed.
qint64 lastEncoded(const QByteArray& output)
{
    const qsizetype at = output.lastIndexOf("ENCODED ");
    if (at < 0)
        return 0;
    const qsizetype end = output.indexOf('\n', at);
    return end < 0 ? 0 : output.mid(at + 8, end - at - 8).toLongLong();
}

}  // namespace

class TestRecordingCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sigkillKeepsTheFileReadable_data();
    void sigkillKeepsTheFileReadable();

private:
    orvanta::test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestRecordingCrash::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestRecordingCrash::sigkillKeepsTheFileReadable_data()
{
    QTest::addColumn<int>("killAfterMs");
    QTest::addColumn<bool>("oneCore");
    QTest::addColumn<double>("minSeconds");
    // Early kills may leave no frame yet, but never an empty file.
    QTest::newRow("0.3 s") << 300 << false << 0.0;
    QTest::newRow("0.8 s") << 800 << false << 0.0;
    QTest::newRow("1.2 s") << 1200 << false << 0.5;
    QTest::newRow("2.5 s") << 2500 << false << 1.5;
    QTest::newRow("2.5 s on one core") << 2500 << true << 1.5;
}

void TestRecordingCrash::sigkillKeepsTheFileReadable()
{
    QFETCH(int, killAfterMs);
    QFETCH(bool, oneCore);
    QFETCH(double, minSeconds);
    const QString out = m_dir.filePath(QStringLiteral("killed-%1%2.mp4").arg(killAfterMs).arg(oneCore ? "-1" : ""));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList args = orvanta::test::selfArguments({QString::fromLatin1(kChildFlag), out});
    if (oneCore)
        child.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), QStringLiteral("0"),
                                                           QCoreApplication::applicationFilePath()} + args);
    else
        child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // Generous: on one core shared with a busy machine the child's start alone can take long.
    while (!output.contains(kStartedMarker) && waited.elapsed() < 60000) {
        child.waitForReadyRead(20);
        output += child.readAll();
    }
    QVERIFY2(output.contains(kStartedMarker), output.constData());
    // What the child had encoded 0.75 s before the kill must be in the file: fragments are cut
    // every 250 ms and flushed at once; the rest is margin for a loaded machine.
    QElapsedTimer sinceStart;
    sinceStart.start();
    qint64 encodedBefore = 0;
    while (sinceStart.elapsed() < killAfterMs) {
        child.waitForReadyRead(10);
        output += child.readAll();
        if (sinceStart.elapsed() <= killAfterMs - kSafeMs)
            encodedBefore = lastEncoded(output);
    }
    child.kill();  // SIGKILL: no trailer, no clean-up
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QVERIFY2(QFileInfo(out).size() > 0, "the killed recording left an empty file");
    const auto info = orvanta::test::probe(out);
    QVERIFY2(info.ok && info.video, "ffprobe cannot read the file of the killed recording");
    QCOMPARE(info.video->codec, QStringLiteral("h264"));
    const double kept = info.video->frames / 30.0;
    const QString report = QStringLiteral("%1 s kept after a kill at %2 ms; %3 frames encoded 0.75 s before")
                               .arg(kept)
                               .arg(killAfterMs)
                               .arg(encodedBefore);
    // A machine too busy to encode 1080p in real time cannot keep what it never encoded, and a
    // fragment is closed only by a packet a quarter second of media later: a child that fell
    // behind may lose the open fragment (at most 8 frames at 30 fps), never more. When it kept
    // up, everything encoded 0.75 s before the kill is in the file and the time kept meets the
    // target.
    if (encodedBefore >= qint64((killAfterMs - kSafeMs) * 30 / 1000) - 3) {
        QVERIFY2(info.video->frames >= encodedBefore, qPrintable(report));
        QVERIFY2(kept >= minSeconds, qPrintable(report));
    } else {
        qWarning("the child fell behind real time: %s", qPrintable(report));
        QVERIFY2(info.video->frames >= encodedBefore - 8, qPrintable(report));
    }
}

ORVANTA_TEST_ENTRY(argc, argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return runRecordingChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecordingCrash test;
    return ::orvanta::test::runTests(&test, argc, argv);
}

#include "tst_recording_crash.moc"
