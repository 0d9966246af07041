// What a recording keeps when its disk fills up: the cut-back after the failed write touches only
// the file the encoder wrote (one renamed away meanwhile, with another file put at its name,
// leaves that other file as it was), and the length the stop reports (and the library stores) is
// what the kept file holds, not how long the recording ran.

#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingService.h"

#include "RecorderTestUtil.h"
#include "support/FileSizeLimit.h"
#include "support/MediaChecks.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using namespace orvanta::services;
using orvanta::platform::AudioCaptureMode;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;

namespace keptfile {

constexpr int kKeptW = 320;
constexpr int kKeptH = 240;

}  // namespace keptfile

class TestRecordingKeptFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cutBackTouchesOnlyTheFileTheEncoderWrote();
    void storedLengthIsWhatTheFileKeeps();

private:
    orvanta::test::TestEnv m_env;
    QTemporaryDir m_dir;
};

void TestRecordingKeptFile::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_dir.isValid());
    orvanta::test::captureLog(m_dir.filePath(QStringLiteral("app.log")));
}

void TestRecordingKeptFile::cutBackTouchesOnlyTheFileTheEncoderWrote()
{
    using namespace keptfile;
    encode::FfmpegEncoder encoder;
    encode::EncoderSpec spec;
    spec.outputPath = m_dir.filePath(QStringLiteral("renamed-away.mp4"));
    spec.sourceWidth = kKeptW;
    spec.sourceHeight = kKeptH;
    spec.fps = 30;
    spec.videoBitrate = 500000;
    spec.hasAudio = true;
    QString error;
    QVERIFY(encoder.open(spec, &error));
    orvanta::platform::AudioCaptureSpec f;
    f.sampleFormat = 1;
    const QByteArray tone = ScriptedAudioCapture::sine(f, 0, 1600, 440);
    ScriptedScreenCapture frames;
    int i = 0;
    auto push = [&] {
        const qint64 t = i * 1000000LL / 30;
        const bool ok = encoder.pushVideoFrame(frames.frameFor({kKeptW, kKeptH}, i), kKeptW, kKeptH, kKeptW * 4, t, &error)
                        && encoder.pushAudioFrame(tone, 1600, t, &error);
        ++i;
        return ok;
    };
    // A second of fragments on disk.
    while (i < 30)
        QVERIFY2(push(), qPrintable(error));

    // The user renames the recording while it runs, and another file comes to stand at its name,
    // larger than what the recording has written whole.
    const QString moved = m_dir.filePath(QStringLiteral("renamed-away-moved.mp4"));
    QVERIFY(QFile::rename(spec.outputPath, moved));
    {
        QFile other(spec.outputPath);
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QByteArray filler(1024 * 1024, 'x');
        for (int k = 0; k < 4; ++k)
            QVERIFY(other.write(filler) == filler.size());
    }
    const qint64 otherSize = QFileInfo(spec.outputPath).size();
    const QByteArray otherDigest = orvanta::test::fileSha256(spec.outputPath);

    // The recording's disk fills up.
    bool failed = false;
    {
        const orvanta::test::FileSizeLimit full(rlim_t(QFileInfo(moved).size() + 20000));
        QVERIFY(full.isActive());
        while (!failed && i < 600)
            failed = !push();
        encoder.close(&error);
    }
    QVERIFY2(failed, "the file never outgrew its room");
    QVERIFY(!encoder.closedEmpty());

    // The other file is as it was; the recording's own file was cut back and plays to its end.
    QCOMPARE(QFileInfo(spec.outputPath).size(), otherSize);
    QCOMPARE(orvanta::test::fileSha256(spec.outputPath), otherDigest);
    QCOMPARE(orvanta::test::decodeComplaints(moved), QString());
    const auto info = orvanta::test::probe(moved);
    QVERIFY(info.ok && info.video && info.audio);
    QVERIFY2(info.video->frames >= 15, qPrintable(QString::number(info.video->frames)));
    // What it kept, measured, is what the file holds.
    QVERIFY2(std::abs(encoder.keptLengthMs() - orvanta::test::fileLengthMs(moved)) <= 50,
        qPrintable(QStringLiteral("kept %1 ms, file %2 ms")
                       .arg(encoder.keptLengthMs())
                       .arg(orvanta::test::fileLengthMs(moved))));
}

void TestRecordingKeptFile::storedLengthIsWhatTheFileKeeps()
{
    using namespace keptfile;
    ScriptedScreenCapture screen;
    ScriptedAudioCapture mic(AudioCaptureMode::Microphone);
    screen.setAutoFrames({640, 360}, 30);
    mic.setAutoPcm(440);
    encode::FfmpegEncoder encoder;
    RecordingService service(&screen, &mic, nullptr, &encoder);
    QSignalSpy stopped(&service, &RecordingService::stopped);
    RecordingSpec spec;
    spec.outputPath = m_dir.filePath(QStringLiteral("disk-fills.mp4"));
    spec.screen.fps = 30;
    spec.audioSource = RecordingSpec::AudioSource::Microphone;
    spec.audio.sampleFormat = 1;
    spec.videoBitrate = 1000000;
    service.start(spec);
    QTRY_VERIFY_WITH_TIMEOUT(service.state() == RecordingState::Recording, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(service.effectiveElapsedMs() >= 1500 && QFileInfo(spec.outputPath).size() > 40000, 20000);

    {
        // The disk fills up while the program is busy for a while: the recording runs on until
        // the stop, the file keeps what was written whole before.
        const orvanta::test::FileSizeLimit full(rlim_t(QFileInfo(spec.outputPath).size() + 4096));
        QVERIFY(full.isActive());
        QThread::msleep(1500);
        QTRY_VERIFY_WITH_TIMEOUT(service.state() == RecordingState::Idle, 20000);
    }
    QCOMPARE(stopped.size(), 1);
    const qint64 storedMs = stopped.at(0).at(1).toLongLong();
    const qint64 fileMs = orvanta::test::fileLengthMs(spec.outputPath);
    QCOMPARE(orvanta::test::decodeComplaints(spec.outputPath), QString());
    QVERIFY2(fileMs > 1000, qPrintable(QString::number(fileMs)));
    QVERIFY2(std::abs(storedMs - fileMs) <= 150,
             qPrintable(QStringLiteral("stored %1 ms for a file of %2 ms").arg(storedMs).arg(fileMs)));
}

QTEST_GUILESS_MAIN(TestRecordingKeptFile)
#include "tst_recording_kept_file.moc"
