// A recording killed with SIGKILL keeps what was captured up to shortly before: the test runs
// itself as a 1080p recording child, kills it at chosen instants after its first frame (also
// confined to one CPU core) and probes the file.

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;

namespace {

constexpr const char* kChildFlag = "--record-child";
constexpr const char* kStartedMarker = "CHILD-RECORDING-STARTED";

// Child mode: records scripted frames and microphone audio into `path` until killed.
int runRecordingChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ScriptedScreenCapture screen;
    ScriptedAudioCapture mic(AudioCaptureMode::Microphone);
    screen.setAutoFrames({1920, 1080}, 30);
    mic.setAutoPcm(440);
    encode::FfmpegEncoder encoder;
    RecordingService service(&screen, &mic, nullptr, &encoder);
    QObject::connect(&service, &RecordingService::started, [] {
        std::printf("%s\n", kStartedMarker);
        std::fflush(stdout);
    });
    RecordingSpec spec;
    spec.outputPath = QString::fromLocal8Bit(argv[2]);
    spec.audioSource = RecordingSpec::AudioSource::Microphone;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 8000000;
    service.start(spec);
    return app.exec();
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
    QStringList args{QString::fromLatin1(kChildFlag), out};
    if (oneCore)
        child.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), QStringLiteral("0"),
                                                           QCoreApplication::applicationFilePath()} + args);
    else
        child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains(kStartedMarker) && waited.elapsed() < 15000) {
        child.waitForReadyRead(20);
        output += child.readAll();
    }
    QVERIFY2(output.contains(kStartedMarker), output.constData());
    QTest::qWait(killAfterMs);
    child.kill();  // SIGKILL: no trailer, no clean-up
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QVERIFY2(QFileInfo(out).size() > 0, "the killed recording left an empty file");
    const auto info = orvanta::test::probe(out);
    QVERIFY2(info.ok && info.video, "ffprobe cannot read the file of the killed recording");
    QCOMPARE(info.video->codec, QStringLiteral("h264"));
    const double kept = info.video->frames / 30.0;
    QVERIFY2(kept >= minSeconds, qPrintable(QStringLiteral("%1 s kept after a kill at %2 ms").arg(kept).arg(killAfterMs)));
}

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return runRecordingChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecordingCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording_crash.moc"
