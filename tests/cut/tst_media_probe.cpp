#include "ExportTestMedia.h"
#include "cut/MediaProbe.h"
#include "support/MockHttpServer.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using namespace orvanta::services::cutexport;
using orvanta::test::makeSource;
using orvanta::test::runFfmpeg;

class TestMediaProbe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void describesAnMp4FromItsIndex();
    void reorderedFramesAreScannedByPacket();
    void failuresSayWhy();
    void variableRateSourceKeepsItsBaseRate();
    void containerWithoutDuration();
    void playlistNamedLikeAVideoStaysLocal();
    void cutShortFilesPlayWhatTheyHold_data();
    void cutShortFilesPlayWhatTheyHold();

private:
    QTemporaryDir m_dir;
};

void TestMediaProbe::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestMediaProbe::describesAnMp4FromItsIndex()
{
    const QString path = m_dir.filePath(QStringLiteral("a:b.mp4")); // looks like a protocol when relative
    QVERIFY(makeSource(path, 3, 30, { "-bf", "0" }));
    QDir::setCurrent(m_dir.path());
    const SourceInfo info = MediaProbe::probe(QStringLiteral("a:b.mp4"));
    QVERIFY2(info.ok, qPrintable(info.error));
    QCOMPARE(info.videoCodec, QStringLiteral("h264"));
    QCOMPARE(info.width, 320);
    QCOMPARE(info.height, 240);
    QCOMPARE(info.frameRateNum, 30);
    QCOMPARE(info.frameRateDen, 1);
    QVERIFY(info.hasAudio);
    QVERIFY(qAbs(info.durationUs - 3000000) < 100000);
    QCOMPARE(info.fileSize, QFileInfo(path).size());
    QVERIFY(info.bitRate > 0);
    QCOMPARE(info.keyframesUs, (QList<qint64> { 0, 1000000, 2000000 }));
    QVERIFY(!info.reordered);
    QVERIFY(info.keyframePackets.isEmpty());
}

void TestMediaProbe::reorderedFramesAreScannedByPacket()
{
    // With B-frames the index holds decoding times (the first keyframe before 0); the scan reads
    // presentation times.
    const QString path = m_dir.filePath(QStringLiteral("bframes.mp4"));
    QVERIFY(makeSource(path, 3, 30, { "-bf", "2", "-preset", "medium" }));
    const SourceInfo info = MediaProbe::probe(path);
    QVERIFY2(info.ok, qPrintable(info.error));
    QCOMPARE(info.keyframesUs, (QList<qint64> { 0, 1000000, 2000000 }));
    // Packets in decode order before each keyframe and in all, for exact copies between keyframes.
    QVERIFY(info.reordered);
    QCOMPARE(info.keyframePackets, (QList<qint64> { 0, 30, 60 }));
    QCOMPARE(info.videoPackets, 90);
    QCOMPARE(info.videoEndUs, 3000000);

    // Cut short as a crash leaves it, the index first: the packets end before the stated
    // duration, at a point where every picture up to it was read.
    const QString cut = m_dir.filePath(QStringLiteral("cut.mp4"));
    QVERIFY(makeSource(cut, 4, 30, { "-bf", "2", "-preset", "medium", "-movflags", "+faststart" }));
    QFile file(cut);
    QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(file.size() * 6 / 10));
    file.close();
    const SourceInfo shortened = MediaProbe::probe(cut);
    QVERIFY2(shortened.ok, qPrintable(shortened.error));
    QVERIFY(qAbs(shortened.durationUs - 4000000) < 100000);
    QVERIFY2(shortened.videoEndUs > 1000000 && shortened.videoEndUs < 3500000,
        qPrintable(QString::number(shortened.videoEndUs)));
    QCOMPARE(shortened.videoPackets, std::llround(shortened.videoEndUs * 30 / 1e6));
    QVERIFY(shortened.keyframePackets.last() < shortened.videoPackets);
}

void TestMediaProbe::failuresSayWhy()
{
    SourceInfo info = MediaProbe::probe(m_dir.filePath(QStringLiteral("missing.mp4")));
    QCOMPARE(info.error, QStringLiteral("文件不存在"));
    QCOMPARE(info.fileSize, 0);
    info = MediaProbe::probe(m_dir.path());
    QCOMPARE(info.error, QStringLiteral("文件不存在"));

    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, '\0'));
    file.close();
    info = MediaProbe::probe(text);
    QVERIFY(!info.ok);
    QCOMPARE(info.error, QStringLiteral("无法打开：不是能识别的音视频文件，或没有读取权限"));
    QCOMPARE(info.fileSize, 64);

    const QString audio = m_dir.filePath(QStringLiteral("tone.m4a"));
    QVERIFY(runFfmpeg({ "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", audio }));
    info = MediaProbe::probe(audio);
    QVERIFY(!info.ok);
    QCOMPARE(info.error, QStringLiteral("没有视频流"));
    QVERIFY(!info.hasAudio);
    QCOMPARE(info.fileSize, QFileInfo(audio).size());

    // A song's cover picture is no video stream.
    const QString song = m_dir.filePath(QStringLiteral("song.mp3"));
    QVERIFY(runFfmpeg({ "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i", "color=size=64x64:d=1", "-map", "0:a",
        "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-frames:v", "1", "-disposition:v:0", "attached_pic", song }));
    QCOMPARE(MediaProbe::probe(song).error, QStringLiteral("没有视频流"));

    // A probe told to stop reads nothing more.
    const QString video = m_dir.filePath(QStringLiteral("stopped.mp4"));
    QVERIFY(runFfmpeg({ "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", video }));
    const std::atomic<bool> stop { true };
    info = MediaProbe::probe(video, &stop);
    QVERIFY(!info.ok);
    QCOMPARE(info.error, QStringLiteral("已取消"));
    QVERIFY(MediaProbe::probe(video).ok);
}

void TestMediaProbe::variableRateSourceKeepsItsBaseRate()
{
    // A recording after a stall: 30 fps timestamps with frames missing for most of a second. The
    // average rate is lower; cuts snap to the grid the frames sit on.
    const QString path = m_dir.filePath(QStringLiteral("stall.mp4"));
    QVERIFY(runFfmpeg({ "-f", "lavfi", "-i", "color=c=black:s=64x64:r=30:d=4,select='not(between(t\\,1.1\\,1.95))'",
        "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast", path }));
    const SourceInfo info = MediaProbe::probe(path);
    QVERIFY2(info.ok, qPrintable(info.error));
    QCOMPARE(info.frameRateNum, 30);
    QCOMPARE(info.frameRateDen, 1);
}

void TestMediaProbe::containerWithoutDuration()
{
    // A live-style Matroska stream without a duration in its header or cues.
    const QString path = m_dir.filePath(QStringLiteral("live.mkv"));
    QVERIFY(runFfmpeg({ "-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=1", "-c:v", "libx264", "-live", "1", "-f",
        "matroska", path }));
    const SourceInfo info = MediaProbe::probe(path);
    QVERIFY2(info.ok, qPrintable(info.error));
    QCOMPARE(info.durationUs, 0);
    QCOMPARE(info.keyframesUs.value(0, -1), 0);
}

void TestMediaProbe::playlistNamedLikeAVideoStaysLocal()
{
    // A playlist whose entries and key point at a server: the probe reads local files only.
    orvanta::test::MockHttpServer server;
    QVERIFY(server.listen());
    const QString path = m_dir.filePath(QStringLiteral("playlist.mp4"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                              "#EXT-X-KEY:METHOD=AES-128,URI=\"%1/key\"\n#EXTINF:10,\n%1/a.ts\n"
                              "#EXTINF:10,\n%1/b.ts\n#EXT-X-ENDLIST\n")
                   .arg(server.baseUrl())
                   .toUtf8());
    file.close();
    // On a worker, so that the server answers whatever reaches it meanwhile.
    QFuture<SourceInfo> probe = QtConcurrent::run([path] { return MediaProbe::probe(path); });
    QTRY_VERIFY_WITH_TIMEOUT(probe.isFinished(), 60000);
    QVERIFY(!probe.result().ok);
    QCOMPARE(probe.result().error, QStringLiteral("无法打开：不是能识别的音视频文件，或没有读取权限"));
    QCOMPARE(MediaProbe::durationUs(path), -1);
    QVERIFY(server.requests().isEmpty());
}

void TestMediaProbe::cutShortFilesPlayWhatTheyHold_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<QString>("size"); // a big picture makes a file past the 8 MB a tail read skips to
    const QStringList h264 { "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac" };
    QTest::newRow("mkv") << "mkv" << h264 << "320x240";
    QTest::newRow("mkv, read from its tail") << "mkv" << (h264 + QStringList { "-b:v", "12M" }) << "1280x720";
    QTest::newRow("webm") << "webm"
                          << QStringList { "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "1M", "-c:a", "libopus" }
                          << "320x240";
    QTest::newRow("mpeg-ts") << "ts" << h264 << "320x240";
    QTest::newRow("flv") << "flv" << h264 << "320x240";
    QTest::newRow("avi") << "avi" << QStringList { "-c:v", "mpeg4", "-q:v", "3", "-c:a", "mp3" } << "320x240";
    QTest::newRow("mp4, index first") << "mp4" << (h264 + QStringList { "-movflags", "+faststart" }) << "320x240";
}

// A file cut off halfway, as a crash or a full disk leaves it, plays about half its length, not
// the length its header still states; the whole file plays its stated length.
void TestMediaProbe::cutShortFilesPlayWhatTheyHold()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, codecs);
    QFETCH(QString, size);
    const QString path = m_dir.filePath(QStringLiteral("whole-%1.%2").arg(QTest::currentDataTag()).arg(suffix));
    QVERIFY(runFfmpeg(QStringList { "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=30:d=10", "-f", "lavfi", "-i",
                          "sine=f=440:d=10" }
        + codecs + QStringList { "-shortest", path }));
    const qint64 whole = MediaProbe::playableUs(path);
    QVERIFY2(qAbs(whole - 10000000) < 300000, qPrintable(QString::number(whole)));

    const QString cut = m_dir.filePath(QStringLiteral("half-%1.%2").arg(QTest::currentDataTag()).arg(suffix));
    QVERIFY(QFile::copy(path, cut));
    QFile file(cut);
    QVERIFY(file.open(QIODevice::ReadWrite) && file.resize(file.size() / 2));
    file.close();
    const qint64 held = MediaProbe::playableUs(cut);
    QVERIFY2(held > 2500000 && held < 7500000, qPrintable(QString::number(held)));
}

QTEST_GUILESS_MAIN(TestMediaProbe)
#include "tst_media_probe.moc"
