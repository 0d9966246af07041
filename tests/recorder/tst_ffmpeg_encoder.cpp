/*
 * Drives FfmpegEncoder end to end with scripted pictures and sine audio, then checks its counters,
 * its error texts, its log lines and the files it leaves on disk. Each test builds its own encoder
 * and takes it through open, pushes with µs stamps, and close; stats and written counts are read
 * between pushes, finished files after close. smallSpec supplies the common 320×240, 30 fps
 * settings, so the expected slot numbers and lengths in the tables hold for that rate alone. The
 * output folder, the log path and the picture source are shared by the whole class. Some tests
 * decode the result with the ffmpeg program, which must be on the PATH.
 */
#include "recorder/FfmpegEncoder.h"

#include "RecorderTestUtil.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using namespace orvanta::services::encode;
using orvanta::test::ScriptedAudioCapture;
using orvanta::test::ScriptedScreenCapture;

namespace {
constexpr int kW = 320;
constexpr int kH = 240;
}  // namespace

// Qt Test runs the private slots in declaration order, initTestCase first, and pairs a slot with
// the one of the same name plus _data, running it once per row. The members live across all of
// these runs, so a test that uses one file name for several rows writes over the file of the row
// before.
class TestFfmpegEncoder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fitOutputSizeTable_data();
    void fitOutputSizeTable();
    void timelinePlacement_data();
    void timelinePlacement();
    void paddingRepeatsOrJumps_data();
    void paddingRepeatsOrJumps();
    void audioBuffersWholeAacFrames();
    void audioIsPlacedByItsStamps();
    void headerIsOnDiskAtOnce();
    void failedWriteKeepsTheWholeFragments_data();
    void failedWriteKeepsTheWholeFragments();
    void refusesBadInputAndReopen();
    void fallsBackToDefaultH264WithVeryfast();
    void resizedFramesKeepTheFirstSize();
    void conversionKeepsColours();
    void containerFollowsExtension_data();
    void containerFollowsExtension();

private:
    // The name's extension matters: open picks the container from it. Without the second argument
    // the spec has no audio stream.
    EncoderSpec smallSpec(const QString& name, bool audio = false) const;
    orvanta::test::TestEnv m_env;
    // Removed with its contents when the test object is destroyed, so nothing written here
    // outlasts the run.
    QTemporaryDir m_dir;
    // Set in initTestCase and read back by the fallback test, which looks for the encoder's
    // messages in it.
    QString m_log;
    ScriptedScreenCapture m_frames;
};

void TestFfmpegEncoder::initTestCase()
{
    // A failure here ends the run before any test starts, since Qt Test skips the remaining slots
    // when initTestCase fails.
    QVERIFY(m_env.isValid());
    m_log = m_dir.filePath(QStringLiteral("app.log"));
    orvanta::test::captureLog(m_log);
}

EncoderSpec TestFfmpegEncoder::smallSpec(const QString& name, bool audio) const
{
    EncoderSpec spec;
    spec.outputPath = m_dir.filePath(name);
    spec.sourceWidth = kW;
    spec.sourceHeight = kH;
    // One slot of the timeline is 1/30 s, about 33333.3 µs. The expected indices, pads, jumps and
    // lengths in this class are worked out from it and must be recalculated if it changes.
    spec.fps = 30;
    spec.videoBitrate = 500000;
    spec.hasAudio = audio;
    return spec;
}

void TestFfmpegEncoder::fitOutputSizeTable_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QSize>("expected");
    const QSize hd(1920, 1080);
    QTest::newRow("1440p") << QSize(2560, 1440) << hd << QSize(1920, 1080);
    // The tighter side sets the scale: 1920/3440 gives a height of 803.7, which must come out as
    // 804. Cutting to 803 and then down to even would give 802.
    QTest::newRow("ultrawide") << QSize(3440, 1440) << hd << QSize(1920, 804);
    // Here the height is the tighter side: 1080/1600 = 0.675, and 2560 × 0.675 = 1728.
    QTest::newRow("16:10") << QSize(2560, 1600) << hd << QSize(1728, 1080);
    QTest::newRow("4k") << QSize(3840, 2160) << hd << QSize(1920, 1080);
    // Already within the limit, so there is no scaling, but both sides drop to the even number
    // below, as 4:2:0 chroma needs.
    QTest::newRow("odd fits") << QSize(1367, 769) << hd << QSize(1366, 768);
    // Rounding 1 down to even would give 0, so each side has a floor of 2.
    QTest::newRow("tiny") << QSize(1, 1) << hd << QSize(2, 2);
    // A maximum of -1 × -1 means unlimited; the even rule still applies.
    QTest::newRow("no limit") << QSize(1921, 1081) << QSize(-1, -1) << QSize(1920, 1080);
    // A source with an empty side comes back unchanged, without a division by zero or a lift to
    // the minimum of 2.
    QTest::newRow("bad source") << QSize(0, 500) << hd << QSize(0, 500);
}

void TestFfmpegEncoder::fitOutputSizeTable()
{
    QFETCH(QSize, source);
    QFETCH(QSize, maximum);
    QFETCH(QSize, expected);
    QCOMPARE(fitOutputSize(source, maximum), expected);
}

// Stamps count from the first picture, and each goes to the nearest 1/30 s slot. An offset of
// 33333 µs is 0.99999 slots, so it must round to slot 1; cutting it off would put it in slot 0
// over the first picture. The expected next index is the last filled slot plus one.
void TestFfmpegEncoder::timelinePlacement_data()
{
    QTest::addColumn<QList<qint64>>("stamps");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<qint64>("padded");
    QTest::addColumn<qint64>("jumps");
    // written: the pictures handed to the encoder and the length of the timeline they cover (µs).
    QTest::addColumn<qint64>("written");
    // Equals next × 1000000 / 30 with the fraction dropped: 4 slots give 133333, 61 slots give
    // 2033333.
    QTest::addColumn<qint64>("lengthUs");
    QTest::newRow("first frame at any time") << QList<qint64>{5000000} << qint64(1) << qint64(0) << qint64(0) << qint64(1) << qint64(33333);
    QTest::newRow("one interval later") << QList<qint64>{5000000, 5033333} << qint64(2) << qint64(0) << qint64(0) << qint64(2) << qint64(66666);
    // 100 ms is slot 3. Slots 1 and 2 are filled by repeating the earlier picture, so 2 are padded
    // and 4 written.
    QTest::newRow("100 ms gap repeats twice") << QList<qint64>{0, 100000} << qint64(4) << qint64(2) << qint64(0) << qint64(4) << qint64(133333);
    // Two pictures over the 61 slots up to the second.
    QTest::newRow("2 s gap jumps") << QList<qint64>{0, 2000000} << qint64(61) << qint64(0) << qint64(1) << qint64(2) << qint64(2033333);
    // 10 ms is 0.3 of a slot and rounds to slot 0, which is taken: the push succeeds, yet neither
    // the index nor the written count moves.
    QTest::newRow("same slot replaces") << QList<qint64>{0, 10000} << qint64(1) << qint64(0) << qint64(0) << qint64(1) << qint64(33333);
    // The offset is -500 ms. It is held at the first slot instead of giving a negative index.
    QTest::newRow("before the first replaces") << QList<qint64>{1000000, 500000} << qint64(1) << qint64(0) << qint64(0) << qint64(1) << qint64(33333);
}

void TestFfmpegEncoder::timelinePlacement()
{
    QFETCH(QList<qint64>, stamps);
    QFETCH(qint64, next);
    QFETCH(qint64, padded);
    QFETCH(qint64, jumps);
    QFETCH(qint64, written);
    QFETCH(qint64, lengthUs);
    FfmpegEncoder encoder;
    QString error;
    QVERIFY2(encoder.open(smallSpec(QStringLiteral("timeline.mp4")), &error), qPrintable(error));
    int seed = 0;
    for (qint64 t : stamps)
        QVERIFY2(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, seed++), kW, kH, kW * 4, t, &error), qPrintable(error));
    const VideoTimelineStats s = encoder.timelineStats();
    QCOMPARE(s.nextFrameIndex, next);
    QCOMPARE(s.paddedFrames, padded);
    QCOMPARE(s.vfrJumps, jumps);
    QCOMPARE(encoder.writtenVideo().frames, written);
    QCOMPARE(encoder.writtenVideo().lengthUs, lengthUs);
    // The encoder has to be closed before it is used again, because open refuses while a file is
    // open.
    QVERIFY(encoder.close(&error));
    // Counted again from the next open.
    QVERIFY2(encoder.open(smallSpec(QStringLiteral("timeline-again.mp4")), &error), qPrintable(error));
    QCOMPARE(encoder.writtenVideo().frames, qint64(0));
    QCOMPARE(encoder.writtenVideo().lengthUs, qint64(0));
    QVERIFY(encoder.close(&error));
}

void TestFfmpegEncoder::paddingRepeatsOrJumps_data()
{
    QTest::addColumn<bool>("withFrame");
    QTest::addColumn<qint64>("untilUs");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<qint64>("padded");
    QTest::addColumn<qint64>("jumps");
    // With no picture to repeat there is nothing to pad with: the call succeeds and the timeline
    // stays empty.
    QTest::newRow("before any frame") << false << qint64(1000000) << qint64(0) << qint64(0) << qint64(0);
    // The end is exclusive. Slot 30 starts at exactly 1 s, so slots 1 to 29 are filled and next
    // becomes 30.
    QTest::newRow("1 s of repeats") << true << qint64(1000000) << qint64(30) << qint64(29) << qint64(0);
    // Slots 1 to 44 are empty, too many to repeat one by one. A single repeat is written at slot
    // 44, which counts as one padded frame and one jump and still brings the end to 45 slots, or
    // 1.5 s.
    QTest::newRow("1.5 s jumps") << true << qint64(1500000) << qint64(45) << qint64(1) << qint64(1);
}

void TestFfmpegEncoder::paddingRepeatsOrJumps()
{
    QFETCH(bool, withFrame);
    QFETCH(qint64, untilUs);
    QFETCH(qint64, next);
    QFETCH(qint64, padded);
    QFETCH(qint64, jumps);
    FfmpegEncoder encoder;
    QString error;
    QVERIFY(encoder.open(smallSpec(QStringLiteral("pad.mp4")), &error));
    if (withFrame)
        QVERIFY(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, 1), kW, kH, kW * 4, 0, &error));
    QVERIFY(encoder.padVideoUntil(untilUs, &error));
    const VideoTimelineStats s = encoder.timelineStats();
    QCOMPARE(s.nextFrameIndex, next);
    QCOMPARE(s.paddedFrames, padded);
    QCOMPARE(s.vfrJumps, jumps);
    // A null error pointer is accepted where the message is of no interest.
    encoder.close(nullptr);
}

// audioSamples counts what has gone to the AAC encoder, not what was pushed. AAC takes 1024
// samples at a time, so the rest waits in a buffer for the next push.
void TestFfmpegEncoder::audioBuffersWholeAacFrames()
{
    FfmpegEncoder encoder;
    QString error;
    QVERIFY(encoder.open(smallSpec(QStringLiteral("audio.mp4"), true), &error));
    orvanta::platform::AudioCaptureSpec f;
    f.sampleFormat = 1;
    const QByteArray block = ScriptedAudioCapture::sine(f, 0, 1000, 440);

    // A block shorter than its frame count claims is refused before anything is buffered. Had its
    // 1000 samples been kept, the next push would reach 2000 and the count would no longer be 0.
    QVERIFY(!encoder.pushAudioFrame(block.left(100), 1000, 0, &error));
    QCOMPARE(error, QStringLiteral("PCM 大小 100 < 期望 8000 (1000 frames × 8 bytes/frame)"));
    QCOMPARE(encoder.timelineStats().audioSamples, qint64(0));

    QVERIFY(encoder.pushAudioFrame(block, 1000, 0, &error));
    QCOMPARE(encoder.timelineStats().audioSamples, qint64(0));
    // 1000 + 1000 samples make one frame of 1024 and leave 976 waiting. The repeated stamp puts
    // this block 1000 samples behind, less than one AAC frame, so it is not cut as an overlap.
    QVERIFY(encoder.pushAudioFrame(block, 1000, 0, &error));
    QCOMPARE(encoder.timelineStats().audioSamples, qint64(1024));
    encoder.close(nullptr);
}

void TestFfmpegEncoder::audioIsPlacedByItsStamps()
{
    FfmpegEncoder encoder;
    QString error;
    QVERIFY(encoder.open(smallSpec(QStringLiteral("placed.mp4"), true), &error));
    orvanta::platform::AudioCaptureSpec f;
    f.sampleFormat = 1;
    const QByteArray block = ScriptedAudioCapture::sine(f, 0, 4800, 440);  // 100 ms
    const qint64 base = 5000000;
    // The first picture fixes time zero for both streams, so it is pushed before the audio that is
    // measured against it.
    QVERIFY(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, 0), kW, kH, kW * 4, base, &error));

    // Audio from before the first picture is cut; from the picture on it follows its stamps.
    QVERIFY(encoder.pushAudioFrame(block, 4800, base - 50000, &error));
    QCOMPARE(encoder.timelineStats().trimmedSamples, qint64(2400));
    QVERIFY(encoder.pushAudioFrame(block, 4800, base + 50000, &error));
    QCOMPARE(encoder.timelineStats().silenceSamples, qint64(0));
    // Half a second missing: silence in its place.
    QVERIFY(encoder.pushAudioFrame(block, 4800, base + 650000, &error));
    QCOMPARE(encoder.timelineStats().silenceSamples, qint64(24000));
    // The same span again: cut, not played twice.
    QVERIFY(encoder.pushAudioFrame(block, 4800, base + 650000, &error));
    QCOMPARE(encoder.timelineStats().trimmedSamples, qint64(2400 + 4800));
    // A stamp jitter smaller than one AAC frame changes nothing.
    QVERIFY(encoder.pushAudioFrame(block, 4800, base + 750000 + 10000, &error));
    QCOMPARE(encoder.timelineStats().silenceSamples, qint64(24000));
    QCOMPARE(encoder.timelineStats().trimmedSamples, qint64(2400 + 4800));
    QVERIFY(encoder.close(&error));
}

void TestFfmpegEncoder::headerIsOnDiskAtOnce()
{
    // A recording killed right after the open must leave a file players can read.
    FfmpegEncoder encoder;
    QString error;
    const EncoderSpec spec = smallSpec(QStringLiteral("header.mp4"), true);
    QVERIFY(encoder.open(spec, &error));
    QVERIFY(QFileInfo(spec.outputPath).size() > 0);
    // Probed while the encoder is still open and before any picture or sound is pushed, so both
    // streams must already be described by what open wrote.
    const auto info = orvanta::test::probe(spec.outputPath);
    QVERIFY(info.ok && info.video && info.audio);
    QVERIFY(encoder.close(&error));
}

void TestFfmpegEncoder::failedWriteKeepsTheWholeFragments_data()
{
    QTest::addColumn<qint64>("room");  // bytes the file may grow to, as on a disk that fills
    QTest::addColumn<bool>("keeps");
    // Well past the header, so some fragments fit before the limit is hit.
    QTest::newRow("full after some fragments") << qint64(150000) << true;
    // Enough for the header but not for a fragment, so nothing playable can be kept.
    QTest::newRow("full before the first fragment") << qint64(4096) << false;
}

// Simulates a full disk with a process-wide file size limit, pushes until a write fails, then
// checks that close leaves a file that ends on a whole fragment, or reports it as empty when none
// was completed.
void TestFfmpegEncoder::failedWriteKeepsTheWholeFragments()
{
    QFETCH(qint64, room);
    QFETCH(bool, keeps);
    FfmpegEncoder encoder;
    QString error;
    const EncoderSpec spec = smallSpec(QStringLiteral("full-%1.mp4").arg(keeps), true);
    QVERIFY(encoder.open(spec, &error));
    // The header has to fit, or the failure would come from the open and not from a fragment.
    QVERIFY(QFileInfo(spec.outputPath).size() < room);
    orvanta::platform::AudioCaptureSpec f;
    f.sampleFormat = 1;
    const QByteArray tone = ScriptedAudioCapture::sine(f, 0, 1600, 440);  // one frame interval

    // Writes past `room` fail as on a full disk (EFBIG in place of ENOSPC, no signal).
    rlimit before {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // encoder can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without extra privileges.
    limited.rlim_cur = rlim_t(room);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    // QVERIFY and QCOMPARE return from the function on failure. The guard makes sure the limit and
    // the signal handler do not leak into later tests on such an early return.
    const auto unlimit = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    });
    bool failed = false;
    // Up to 10 s of material: at 500 kbit/s that is nominally about 625000 bytes of video, several
    // times the larger room. The loop stops at the first failed push, and if the picture fails the
    // audio of that step is not pushed.
    for (int i = 0; i < 300 && !failed; ++i) {
        const qint64 t = i * 1000000LL / 30;
        failed = !encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, i), kW, kH, kW * 4, t, &error)
            || !encoder.pushAudioFrame(tone, 1600, t, &error);
    }
    QVERIFY2(failed, "the file never outgrew its room");
    // The result is not checked, since writing has already failed; what matters is the file left
    // behind and closedEmpty.
    encoder.close(&error);
    // Lifted before ffmpeg is started, because a child process inherits the limit. The guard sets
    // the same value again later, which does no harm.
    setrlimit(RLIMIT_FSIZE, &before);

    // What is kept ends with the last fragment written whole, and plays to its end.
    QCOMPARE(encoder.closedEmpty(), !keeps);
    if (keeps) {
        // Strictly smaller than the room: the partly written fragment that ran into the limit has
        // been cut off.
        QVERIFY(QFileInfo(spec.outputPath).size() < room);
        QProcess decode;
        decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                QStringLiteral("-i"), spec.outputPath, QStringLiteral("-f"),
                                                QStringLiteral("null"), QStringLiteral("-")});
        QVERIFY(decode.waitForFinished(60000));
        // With -v error ffmpeg prints nothing but errors, so empty output means the file decoded
        // to its end without a complaint.
        QCOMPARE(QString::fromUtf8(decode.readAllStandardError()), QString());
        const auto info = orvanta::test::probe(spec.outputPath);
        QVERIFY(info.ok && info.video && info.audio);
        QVERIFY2(info.video->frames >= 8, qPrintable(QString::number(info.video->frames)));
    }
}

// One encoder goes through every case, which also shows that a failed open leaves it closed and
// ready for another try.
void TestFfmpegEncoder::refusesBadInputAndReopen()
{
    FfmpegEncoder encoder;
    QString error;
    QVERIFY(!encoder.open(smallSpec(QStringLiteral("x.notacontainer")), &error));
    QVERIFY2(error.startsWith(QStringLiteral("avformat_alloc_output_context2 失败: ")), qPrintable(error));
    QVERIFY(error.endsWith(QStringLiteral("(扩展名不被支持？)")));
    QVERIFY(!encoder.isOpen());

    EncoderSpec missing = smallSpec(QStringLiteral("x.mp4"));
    missing.outputPath = m_dir.filePath(QStringLiteral("no/such/folder/x.mp4"));
    QVERIFY(!encoder.open(missing, &error));
    QVERIFY2(error.startsWith(QStringLiteral("avio_open 失败: ")), qPrintable(error));

    // The buffer has the full size, so the refusal can come from nothing but the missing open.
    QVERIFY(!encoder.pushVideoFrame(QByteArray(kW * kH * 4, 0), kW, kH, kW * 4, 0, &error));
    QCOMPARE(error, QStringLiteral("Encoder 未打开"));
    // Unlike a push, padding a closed encoder succeeds and does nothing.
    QVERIFY(encoder.padVideoUntil(1000000, &error));

    QVERIFY(encoder.open(smallSpec(QStringLiteral("twice.mp4")), &error));
    // The refused open must leave the running session alone: the encoder stays open on twice.mp4,
    // and other.mp4 is not created.
    QVERIFY(!encoder.open(smallSpec(QStringLiteral("other.mp4")), &error));
    QCOMPARE(error, QStringLiteral("Encoder 已打开"));
    QVERIFY(encoder.isOpen());
    QVERIFY(!encoder.pushVideoFrame(QByteArray(10, 0), kW, kH, kW * 4, 0, &error));
    // The expected size is 320 × 240 × 4 = 307200 bytes.
    QCOMPARE(error, QStringLiteral("BGRA frame 大小 10 < 期望 %1").arg(kW * kH * 4));

    QSignalSpy closed(&encoder, &FfmpegEncoder::closed);
    QVERIFY(encoder.close(&error));
    // A second close succeeds but does not emit closed again, so listeners see one signal per
    // session.
    QVERIFY(encoder.close(&error));
    QCOMPARE(closed.size(), 1);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("other.mp4"))));
}

void TestFfmpegEncoder::fallsBackToDefaultH264WithVeryfast()
{
    FfmpegEncoder encoder;
    EncoderSpec spec = smallSpec(QStringLiteral("fallback.mp4"));
    spec.videoEncoder = VideoEncoder::NvencHevc;
    QString error;
    QVERIFY2(encoder.open(spec, &error), qPrintable(error));
    // The fallback can be observed only where no hardware encoder opens, so the test is skipped
    // elsewhere.
    if (encoder.activeEncoderName() != QLatin1String("libx264"))
        QSKIP("a hardware encoder opened on this machine");
    // libx264 is reported under the OpenH264 value; the enum names the choice, activeEncoderName
    // the codec that really runs.
    QCOMPARE(encoder.activeVideoEncoder(), VideoEncoder::OpenH264);
    for (int i = 0; i < 3; ++i)
        QVERIFY(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, i), kW, kH, kW * 4, i * 33333, &error));
    // Closing flushes the pending pictures and completes the file before it is read below.
    encoder.close(nullptr);
    // x264 writes its settings into the stream: "veryfast" is subme 2, one reference, hex
    // search; no look-ahead, and frame threads (not sliced ones, which cost a third of the
    // throughput) bounded so that the first fragment stays early.
    QFile file(spec.outputPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("x264 - core");
    QVERIFY2(at >= 0, "no x264 settings in the stream");
    // The settings are plain text ended by a zero byte; the cut there keeps stream data out of the
    // searches.
    const QByteArray settings = bytes.mid(at, bytes.indexOf('\0', at) - at);
    // The spaces around each option make the match exact: " ref=1 " does not match "ref=16", nor a
    // longer name that ends in "ref".
    for (const char* option : {" subme=2 ", " ref=1 ", " me=hex ", " sliced_threads=0 ", " mbtree=0 "})
        QVERIFY2(settings.contains(option), qPrintable(QStringLiteral("%1 not in %2").arg(option, settings)));
    QVERIFY2(!settings.contains("rc_lookahead="), settings.constData());  // x264 names it only when used
    // At 30 fps at most 1 + 0.15 s × 30 = 5 frame threads, never more than the processor threads.
    const QRegularExpressionMatch threads = QRegularExpression(QStringLiteral(" threads=(\\d+) ")).match(QString::fromLatin1(settings));
    QVERIFY2(threads.hasMatch(), settings.constData());
    QVERIFY(threads.captured(1).toInt() >= 1);
    // On a machine with 2 processor threads the bound is 2, on one with 16 it is 5.
    QVERIFY(threads.captured(1).toInt() <= std::min(5, QThread::idealThreadCount()));
    const QString log = orvanta::test::readLog(m_log);
    // The failed open is expected in the log only where the encoder is available to be tried. The
    // fallback message below is required in both cases.
    if (isVideoEncoderAvailable(VideoEncoder::NvencHevc))
        QVERIFY(log.contains(QStringLiteral("视频编码器 hevc_nvenc 打开失败（")));
    QVERIFY(log.contains(QStringLiteral("视频编码器已回退：选择 NVIDIA NVENC H.265/HEVC (硬编)，实际 libx264")));
    QVERIFY(log.contains(QStringLiteral("video=libx264")));
}

// The output size is fixed at open. Later pictures of another size, larger or smaller and even of
// another shape, are scaled to 320×240 and not refused, as when a captured window is resized.
void TestFfmpegEncoder::resizedFramesKeepTheFirstSize()
{
    FfmpegEncoder encoder;
    QString error;
    const EncoderSpec spec = smallSpec(QStringLiteral("resize.mp4"));
    QVERIFY(encoder.open(spec, &error));
    QVERIFY(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, 0), kW, kH, kW * 4, 0, &error));
    // The stride follows the picture's own width: 400 × 4 = 1600, and 200 × 4 = 800 for the next
    // one.
    QVERIFY2(encoder.pushVideoFrame(m_frames.frameFor({400, 300}, 1), 400, 300, 1600, 33333, &error), qPrintable(error));
    QVERIFY2(encoder.pushVideoFrame(m_frames.frameFor({200, 100}, 2), 200, 100, 800, 66667, &error), qPrintable(error));
    QVERIFY(encoder.close(&error));
    const auto info = orvanta::test::probe(spec.outputPath);
    QVERIFY(info.video);
    QCOMPARE(info.video->width, kW);
    QCOMPARE(info.video->height, kH);
    // The stamps 0, 33333 and 66667 round to slots 0, 1 and 2, so no picture is repeated or
    // replaced.
    QCOMPARE(info.video->frames, qint64(3));
}

// Four flat quadrants (red, green, blue, white) come back in their colours: the B,G,R,x input
// is read in that order and the chroma lands where its block is.
void TestFfmpegEncoder::conversionKeepsColours()
{
    const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    QByteArray frame(kW * kH * 4, '\0');
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The index runs row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
            // The check below uses the same order.
            const QRgb c = colours.at((y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0));
            uchar* p = reinterpret_cast<uchar*>(frame.data()) + (y * kW + x) * 4;
            // Bytes go in as blue, green, red; the fourth stays 0. Swapped channels would turn the
            // red quadrant blue.
            p[0] = uchar(qBlue(c));
            p[1] = uchar(qGreen(c));
            p[2] = uchar(qRed(c));
        }
    }
    FfmpegEncoder encoder;
    QString error;
    const EncoderSpec spec = smallSpec(QStringLiteral("colours.mp4"));
    QVERIFY(encoder.open(spec, &error));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(encoder.pushVideoFrame(frame, kW, kH, kW * 4, i * 33333, &error), qPrintable(error));
    QVERIFY(encoder.close(&error));

    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                            spec.outputPath, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("rgb24"), QStringLiteral("-")});
    QVERIFY(decode.waitForFinished(30000));
    const QByteArray rgb = decode.readAllStandardOutput();
    // One picture of three bytes per pixel, 230400 bytes. The check also protects the pointer
    // reads below from a short or empty output.
    QCOMPARE(rgb.size(), kW * kH * 3);
    for (int q = 0; q < 4; ++q) {
        // Samples the middle of each quadrant, away from the edges where shared chroma mixes
        // neighbours. For q = 3, x = 160 + 80 = 240 and y = 120 + 60 = 180.
        const int x = (q % 2) * kW / 2 + kW / 4;
        const int y = (q / 2) * kH / 2 + kH / 4;
        const auto* p = reinterpret_cast<const uchar*>(rgb.constData()) + (y * kW + x) * 3;
        const QRgb want = colours.at(q);
        const QString got = QStringLiteral("quadrant %1: got %2,%3,%4").arg(q).arg(p[0]).arg(p[1]).arg(p[2]);
        // The allowance of 12 per channel covers the losses of the YUV round trip and of the
        // compression, while a swapped channel or misplaced chroma would be off by far more.
        QVERIFY2(qAbs(p[0] - qRed(want)) <= 12 && qAbs(p[1] - qGreen(want)) <= 12 && qAbs(p[2] - qBlue(want)) <= 12,
                 qPrintable(got));
    }
}

void TestFfmpegEncoder::containerFollowsExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    // FFmpeg's demuxers for these families report the whole list of names they handle, so the full
    // string is compared.
    QTest::newRow("mp4") << QStringLiteral("c.mp4") << QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    QTest::newRow("mkv") << QStringLiteral("c.mkv") << QStringLiteral("matroska,webm");
}

void TestFfmpegEncoder::containerFollowsExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, format);
    FfmpegEncoder encoder;
    QString error;
    const EncoderSpec spec = smallSpec(name, true);
    QVERIFY2(encoder.open(spec, &error), qPrintable(error));
    for (int i = 0; i < 15; ++i)
        QVERIFY(encoder.pushVideoFrame(m_frames.frameFor({kW, kH}, i), kW, kH, kW * 4, i * 33333, &error));
    QVERIFY(encoder.close(&error));
    const auto info = orvanta::test::probe(spec.outputPath);
    QCOMPARE(info.formatName, format);
    QVERIFY(info.audio);
    // Fifteen pictures one slot apart must come back as fifteen, which shows that close also
    // writes those still held in the encoder.
    QCOMPARE(info.video->frames, qint64(15));
}

// Starts a QCoreApplication without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestFfmpegEncoder)
#include "tst_ffmpeg_encoder.moc"
