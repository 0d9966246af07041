// A recording killed with SIGKILL keeps what was captured up to shortly before: the test runs
// itself as a recording child, kills it 2 s into the recording and probes the file.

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
    screen.setAutoFrames({640, 360}, 30);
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
    spec.videoBitrate = 2000000;
    service.start(spec);
    return app.exec();
}

}  // namespace

class TestRecordingCrash : public QObject {
    Q_OBJECT
private slots:
    void sigkillKeepsTheFileReadable();
};

void TestRecordingCrash::sigkillKeepsTheFileReadable()
{
    orvanta::test::TestEnv env;
    QVERIFY(env.isValid());
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("killed.mp4"));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), out});
    QVERIFY(child.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains(kStartedMarker) && waited.elapsed() < 15000) {
        child.waitForReadyRead(200);
        output += child.readAll();
    }
    QVERIFY2(output.contains(kStartedMarker), output.constData());
    QTest::qWait(2000);
    child.kill();  // SIGKILL: no trailer, no clean-up
    QVERIFY(child.waitForFinished(5000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const auto info = orvanta::test::probe(out);
    QVERIFY2(info.ok && info.video, "ffprobe cannot read the file of the killed recording");
    QCOMPARE(info.video->codec, QStringLiteral("h264"));
    QVERIFY2(info.video->frames >= 30, qPrintable(QStringLiteral("%1 frames").arg(info.video->frames)));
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
