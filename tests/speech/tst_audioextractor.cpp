#include "fs/FolderMark.h"
#include "fs/Leftovers.h"
#include "speech/AudioExtractor.h"
#include "support/GuiHeartbeat.h"
#include "support/MediaFixture.h"
#include "support/MockHttpServer.h"
#include "support/TimeBound.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <utime.h>

using namespace orvanta::services::asr;
using orvanta::test::GuiHeartbeat;
using orvanta::test::makeLavfiAudio;
using orvanta::test::makeMedia;
using orvanta::test::MockHttpServer;

namespace
{

// Writes the first half of `source` to `target`: a recording cut off while it was written.
bool writeFirstHalf(const QString& source, const QString& target)
{
    QFile whole(source);
    QFile half(target);
    if (!whole.open(QIODevice::ReadOnly) || !half.open(QIODevice::WriteOnly))
        return false;
    return half.write(whole.read(whole.size() / 2)) > 0;
}

// 20 s of a 440 Hz tone under a still picture, as MP4 with the given muxer options.
bool makeRecording(const QString& path, const QStringList& movflags)
{
    const QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=20"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("color=size=64x48:rate=10:duration=20"), QStringLiteral("-c:v"),
        QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-c:a"),
        QStringLiteral("aac") };
    return makeMedia(args + movflags, path);
}

// Where the first loud sample of an extracted WAV lies, in ms; -1 when it is silent throughout.
qint64 firstSoundMs(const QString& wavPath)
{
    QFile wav(wavPath);
    if (!wav.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = wav.readAll().mid(44);
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        if (qAbs(qFromLittleEndian<qint16>(data.constData() + i)) > 2000)
            return i / 2 / 16;
    }
    return -1;
}

// A picture and a 1 kHz beep in otherwise silent sound, from the given inputs (picture first).
bool makeBeepVideo(const QString& path, const QStringList& inputs)
{
    return makeMedia(inputs
            + QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                QStringLiteral("aac") },
        path);
}

// Where each beep of an extracted WAV starts, in ms: a loud sample after at least 200 ms of quiet.
QList<qint64> beepStartsMs(const QString& wavPath)
{
    QFile wav(wavPath);
    if (!wav.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = wav.readAll().mid(44);
    QList<qint64> starts;
    qint64 lastLoud = -16000;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        if (qAbs(qFromLittleEndian<qint16>(data.constData() + i)) <= 2000)
            continue;
        if (i / 2 - lastLoud > 16 * 200)
            starts << i / 2 / 16;
        lastLoud = i / 2;
    }
    return starts;
}

int countTempFolders(const QString& root)
{
    return QDir(root).entryList({ QStringLiteral("orvanta-asr-*") }, QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// A folder `name` in `dir` with `files` empty files in a subfolder, last modified `ageMs` ago;
// `marked` as an extraction of this program that ended without cleaning up leaves it.
bool makeAgedFolder(const QDir& dir, const QString& name, qint64 ageMs, int files = 1, bool marked = true)
{
    if (!dir.mkpath(name + QStringLiteral("/inner")))
        return false;
    if (marked && !QFile(dir.filePath(name + QLatin1Char('/') + orvanta::fs::folderMarkName())).open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < files; ++i) {
        QFile file(dir.filePath(name + QStringLiteral("/inner/seg_%1.wav").arg(i)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    const time_t when = time_t(QDateTime::currentDateTime().addMSecs(-ageMs).toSecsSinceEpoch());
    const utimbuf times { when, when };
    return ::utime(QFile::encodeName(dir.filePath(name)).constData(), &times) == 0;
}

} // namespace

class TestAudioExtractor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void extractsOneSecondOfStereo();
    void partialWindowOfSilence();
    void soundFollowsThePicture_data();
    void soundFollowsThePicture();
    void transportStreamWithAGap();
    void wholeRecordingsPass_data();
    void wholeRecordingsPass();
    void playlistReachesNoServer();
    void failures_data();
    void failures();
    void cancelRemovesTheFolder();
    void asyncRunsOneAtATime();
    void slices_data();
    void slices();
    void sweepsOnlyStaleFolders();
    void defaultFolderIsPrivate();
    void sweepGoesOffTheWindowThread();

private:
    QString fixture(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    AudioExtractor::Control control() const
    {
        AudioExtractor::Control c;
        c.tempRoot = m_root.path();
        return c;
    }
    QTemporaryDir m_dir;
    QTemporaryDir m_root; // temporary root of the extractions, checked for leftovers
};

void TestAudioExtractor::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_root.isValid());
    const QStringList pcm { QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
    QVERIFY(makeLavfiAudio(QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1"), fixture("sine.wav"),
                           QStringList { QStringLiteral("-ac"), QStringLiteral("2") } + pcm));
    QVERIFY(makeLavfiAudio(QStringLiteral("anullsrc=r=16000:cl=mono:d=0.07"), fixture("silence70.wav"), pcm));
    QVERIFY(makeLavfiAudio(QStringLiteral("sine=frequency=300:sample_rate=44100:duration=30"), fixture("long.wav"), pcm));
    QVERIFY(makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=64x48:rate=10:duration=0.5"), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p") },
                      fixture("video.mp4")));
    // A recording cut off while it was written: half of an MP4 file.
    QVERIFY(makeLavfiAudio(QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3"), fixture("whole.mp4"),
                           { QStringLiteral("-c:a"), QStringLiteral("aac") }));
    QVERIFY(writeFirstHalf(fixture("whole.mp4"), fixture("truncated.mp4")));
    // The same cut with the index at the front: once as a player-ready file, once in the
    // fragmented form the recorder writes. Both open and decode up to the cut.
    QVERIFY(makeRecording(fixture("faststart.mp4"), { QStringLiteral("-movflags"), QStringLiteral("+faststart") }));
    QVERIFY(writeFirstHalf(fixture("faststart.mp4"), fixture("faststart-half.mp4")));
    QVERIFY(makeRecording(fixture("fragmented.mp4"),
        { QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
            QStringLiteral("-frag_duration"), QStringLiteral("250000") }));
    QVERIFY(writeFirstHalf(fixture("fragmented.mp4"), fixture("fragmented-half.mp4")));
    // 1000 samples at 1 Hz: 2 KB that would expand into 32 MB of 16 kHz audio.
    QFile slow(fixture("onehertz.wav"));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    QByteArray header = AudioExtractor::buildWavHeader(2000);
    qToLittleEndian<quint32>(1, header.data() + 24); // sample rate
    qToLittleEndian<quint32>(2, header.data() + 28); // bytes per second
    QVERIFY(slow.write(header + QByteArray(2000, '\x10')) == 2044);
}

void TestAudioExtractor::extractsOneSecondOfStereo()
{
    QList<double> reports;
    AudioExtractor::Control c = control();
    c.progress = [&reports](double f) { reports << f; };
    AudioExtractResult r = AudioExtractor::extract(fixture("sine.wav"), c);
    QCOMPARE(r.status, int(AudioExtractResult::Ok));
    QVERIFY(r.message.isEmpty());
    QCOMPARE(r.durationMs, 1000);
    QCOMPARE(r.envelopeDb.size(), 20);
    QVERIFY(r.envelopeDb.at(10) > -30.0 && r.envelopeDb.at(10) < -10.0);
    const QFileInfo info(r.wavPath);
    QCOMPARE(info.fileName(), QStringLiteral("audio.wav"));
    QVERIFY(info.dir().dirName().startsWith(QLatin1String("orvanta-asr-")));
    QCOMPARE(info.absolutePath(), QFileInfo(r.tempDir->path()).absoluteFilePath());

    QFile wav(r.wavPath);
    QVERIFY(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    QCOMPARE(bytes.size(), 32044);
    const QByteArray header = QByteArray::fromHex(
        "52494646247d000057415645666d74201000000001000100803e0000007d0000020010006461746100" "7d0000");
    QCOMPARE(bytes.left(44), header);
    QCOMPARE(AudioExtractor::buildWavHeader(32000), header);

    // Progress rises by whole percents, stays at most 0.99 and ends with exactly 1.0.
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.last(), 1.0);
    for (int i = 0; i + 1 < reports.size(); ++i) {
        QVERIFY(reports[i] <= 0.99);
        if (i > 0)
            QVERIFY(int(reports[i] * 100) > int(reports[i - 1] * 100));
    }
    const QString folder = info.absolutePath();
    r = AudioExtractResult();
    QTRY_VERIFY(!QFileInfo::exists(folder)); // the last holder of the result has the folder removed
}

void TestAudioExtractor::soundFollowsThePicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("beepMs"); // picture time of the beep
    QTest::addColumn<int>("lengthMs"); // of the extracted audio
    const QString lavfi = QStringLiteral("lavfi");
    auto picture = [&](double seconds) {
        return QStringList { QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
            QStringLiteral("color=size=64x48:rate=10:duration=%1").arg(seconds) };
    };
    // A beep from `from` to `from` + 0.2 s of the sound, silence around it; `more` follows the
    // sound's filters (e.g. its timestamps).
    auto sound = [&](double seconds, double from, const QString& more) {
        return QStringList { QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
            QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1,"
                           "volume=enable='lt(t,%2)+gt(t,%3)':volume=0%4")
                .arg(seconds)
                .arg(from)
                .arg(from + 0.2)
                .arg(more) };
    };
    const QStringList lateBy2 { QStringLiteral("-itsoffset"), QStringLiteral("2") };
    for (const char* suffix : { "mkv", "ts", "mp4" }) {
        const QString path = m_dir.filePath(QStringLiteral("late.") + QLatin1String(suffix));
        QVERIFY(makeBeepVideo(path, picture(5) + lateBy2 + sound(3, 0.5, QString())));
        QTest::newRow(qPrintable(QStringLiteral("sound 2 s late, ") + QLatin1String(suffix))) << path << 2500 << 5000;
    }
    // The picture starts 1 s after the sound: the sound before it is left out.
    const QString early = m_dir.filePath(QStringLiteral("early.mkv"));
    QVERIFY(makeBeepVideo(early, QStringList { QStringLiteral("-itsoffset"), QStringLiteral("1") } + picture(4)
                                     + sound(5, 2.5, QString())));
    QTest::newRow("picture 1 s late") << early << 1500 << 4000;
    // The sound's clock jumps 2 s ahead after 1 s (a gap in the track): the beep stays with its time.
    const QString gap = m_dir.filePath(QStringLiteral("gap.mkv"));
    QVERIFY(makeBeepVideo(gap, picture(5) + sound(3, 1.5, QStringLiteral(",asetpts='if(gte(T,1),PTS+2/TB,PTS)'"))));
    QTest::newRow("gap in the sound") << gap << 3500 << 5000;
}

// Sample n of the extracted audio is picture time n / 16 000 s, wherever the sound starts.
void TestAudioExtractor::soundFollowsThePicture()
{
    QFETCH(QString, path);
    QFETCH(int, beepMs);
    QFETCH(int, lengthMs);
    const AudioExtractResult r = AudioExtractor::extract(path, control());
    QVERIFY2(r.status == AudioExtractResult::Ok, qPrintable(r.message));
    const qint64 heard = firstSoundMs(r.wavPath);
    QVERIFY2(qAbs(heard - beepMs) <= 20, qPrintable(QString::number(heard)));
    QVERIFY2(qAbs(r.durationMs - lengthMs) <= 100, qPrintable(QString::number(r.durationMs)));
}

// A transport stream whose clock jumps 10 s ahead after 5 s (two recordings of 5 s joined with a
// 10 s pause between their times), a beep at 1 s into each: the recognition audio holds the beeps
// at their picture times, the pause as silence, and is no damaged file.
void TestAudioExtractor::transportStreamWithAGap()
{
    const QStringList inputs { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=size=64x48:rate=10:duration=5"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=5,volume=enable='lt(t,1)+gt(t,1.2)':volume=0") };
    const QString first = m_dir.filePath(QStringLiteral("gap-a.ts"));
    const QString second = m_dir.filePath(QStringLiteral("gap-b.ts"));
    QVERIFY(makeBeepVideo(first, inputs));
    QVERIFY(makeBeepVideo(second, inputs + QStringList { QStringLiteral("-output_ts_offset"), QStringLiteral("15") }));
    const QString joined = m_dir.filePath(QStringLiteral("gap.ts"));
    QFile out(joined);
    QFile a(first);
    QFile b(second);
    QVERIFY(out.open(QIODevice::WriteOnly) && a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(out.write(a.readAll() + b.readAll()) > 0);
    out.close();

    const AudioExtractResult r = AudioExtractor::extract(joined, control());
    QVERIFY2(r.status == AudioExtractResult::Ok, qPrintable(r.message));
    const QList<qint64> beeps = beepStartsMs(r.wavPath);
    QString heard;
    for (const qint64 ms : beeps)
        heard += QString::number(ms) + QLatin1Char(' ');
    QVERIFY2(beeps.size() == 2 && qAbs(beeps.at(0) - 1000) <= 50 && qAbs(beeps.at(1) - 16000) <= 50, qPrintable(heard));
    QVERIFY2(qAbs(r.durationMs - 20000) <= 300, qPrintable(QString::number(r.durationMs)));
}

void TestAudioExtractor::wholeRecordingsPass_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("faststart") << fixture("faststart.mp4");
    QTest::newRow("fragmented") << fixture("fragmented.mp4");
}

// The checks against cut-off files leave whole ones alone.
void TestAudioExtractor::wholeRecordingsPass()
{
    QFETCH(QString, path);
    const AudioExtractResult r = AudioExtractor::extract(path, control());
    QVERIFY2(r.status == AudioExtractResult::Ok, qPrintable(r.message));
    QVERIFY(qAbs(r.durationMs - 20000) < 100);
}

// Only local files are read: a playlist whose segment lives on a server makes no request.
void TestAudioExtractor::playlistReachesNoServer()
{
    MockHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([this](const MockHttpServer::Request&) {
        QFile wav(fixture("sine.wav"));
        MockHttpServer::Reply reply;
        reply.contentType = "audio/wav";
        if (wav.open(QIODevice::ReadOnly))
            reply.body = wav.readAll();
        return reply;
    });
    const QString playlist = fixture("remote.m3u8");
    QFile file(playlist);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n%1/segment.wav\n#EXT-X-ENDLIST\n")
                   .arg(server.baseUrl())
                   .toUtf8());
    file.close();
    // On a worker thread, so that this thread's loop would serve a request that got through.
    AudioExtractor extractor;
    extractor.tempRoot = m_root.path();
    QSignalSpy finished(&extractor, &AudioExtractor::finished);
    QVERIFY(extractor.extractAsync(playlist));
    QVERIFY(finished.wait(20000));
    const AudioExtractResult r = finished.at(0).at(0).value<AudioExtractResult>();
    QCOMPARE(r.status, int(AudioExtractResult::Failed));
    QCOMPARE(server.requests().size(), 0);
}

void TestAudioExtractor::partialWindowOfSilence()
{
    const AudioExtractResult r = AudioExtractor::extract(fixture("silence70.wav"), control());
    QCOMPARE(r.status, int(AudioExtractResult::Ok));
    QCOMPARE(r.durationMs, 70);
    QCOMPARE(r.envelopeDb, (QList<double> { -100.0, -100.0 })); // one full window, one partial
}

void TestAudioExtractor::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const int failed = AudioExtractResult::Failed;
    QTest::newRow("no audio") << fixture("video.mp4") << int(AudioExtractResult::NoAudio) << "无音轨";
    QTest::newRow("missing") << fixture("none.mp4") << failed << "无法打开媒体文件";
    QTest::newRow("index lost in the cut") << fixture("truncated.mp4") << failed << "";
    QTest::newRow("faststart cut in half") << fixture("faststart-half.mp4") << failed << "媒体文件不完整";
    QTest::newRow("fragmented cut in half") << fixture("fragmented-half.mp4") << failed << "媒体文件不完整";
    QTest::newRow("1 Hz") << fixture("onehertz.wav") << failed << "音轨采样率过低：1 Hz";
    // A stored path is a file, never a protocol such as "concat:" that reads other files.
    QTest::newRow("protocol") << QStringLiteral("concat:%1|%1").arg(fixture("sine.wav")) << failed
                              << "无法打开媒体文件";
}

void TestAudioExtractor::failures()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, message);
    const AudioExtractResult r = AudioExtractor::extract(path, control());
    QCOMPARE(r.status, status);
    QVERIFY(!r.message.isEmpty());
    QVERIFY2(r.message.startsWith(message), qPrintable(r.message));
    QVERIFY(r.wavPath.isEmpty());
    QVERIFY(!r.tempDir);
    QCOMPARE(countTempFolders(m_root.path()), 0);
}

void TestAudioExtractor::cancelRemovesTheFolder()
{
    std::atomic_int flag { 0 };
    AudioExtractor::Control c = control();
    c.cancelFlag = &flag;
    c.progress = [&flag](double f) {
        if (f > 0.1)
            flag.store(1);
    };
    const AudioExtractResult r = AudioExtractor::extract(fixture("long.wav"), c);
    QCOMPARE(r.status, int(AudioExtractResult::Cancelled));
    QCOMPARE(r.message, QStringLiteral("已取消"));
    QCOMPARE(countTempFolders(m_root.path()), 0);
}

void TestAudioExtractor::asyncRunsOneAtATime()
{
    AudioExtractor extractor;
    extractor.tempRoot = m_root.path();
    QSignalSpy finished(&extractor, &AudioExtractor::finished);
    QSignalSpy progress(&extractor, &AudioExtractor::progressChanged);
    QVERIFY(extractor.extractAsync(fixture("long.wav")));
    QVERIFY(!extractor.extractAsync(fixture("sine.wav")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const auto r = finished.at(0).at(0).value<AudioExtractResult>();
    QCOMPARE(r.status, int(AudioExtractResult::Ok));
    QCOMPARE(r.durationMs, 30000);
    QTRY_VERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);

    // A second run, cancelled: it still ends with exactly one finished.
    QVERIFY(extractor.extractAsync(fixture("long.wav")));
    extractor.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    QCOMPARE(finished.at(1).at(0).value<AudioExtractResult>().status, int(AudioExtractResult::Cancelled));
}

void TestAudioExtractor::slices_data()
{
    QTest::addColumn<QByteArray>("source"); // empty: a 3 s extracted WAV
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<qint64>("dataBytes"); // -1: fails
    QTest::addColumn<QString>("error");

    QTest::newRow("range") << QByteArray() << qint64(1000) << qint64(2500) << qint64(48000) << "";
    QTest::newRow("end capped") << QByteArray() << qint64(2500) << qint64(9000) << qint64(16000) << "";
    QTest::newRow("negative start") << QByteArray() << qint64(-50) << qint64(10) << qint64(320) << "";
    QTest::newRow("beyond the end") << QByteArray() << qint64(5000) << qint64(6000) << qint64(-1) << "切段范围为空";
    QTest::newRow("43 bytes") << QByteArray(43, 'x') << qint64(0) << qint64(10) << qint64(-1) << "音频文件过短";
    QTest::newRow("not RIFF") << QByteArray(100, 'x') << qint64(0) << qint64(10) << qint64(-1)
                              << "不是本模块产出的 WAV 文件";
}

void TestAudioExtractor::slices()
{
    QFETCH(QByteArray, source);
    QFETCH(qint64, startMs);
    QFETCH(qint64, endMs);
    QFETCH(qint64, dataBytes);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QString sourcePath = dir.filePath(QStringLiteral("source.wav"));
    QByteArray pcm;
    if (source.isEmpty()) {
        for (int i = 0; i < 3 * 16000; ++i) {
            const qint16 v = qint16(i); // sample i holds i, so the copied range shows
            pcm.append(reinterpret_cast<const char*>(&v), 2);
        }
        source = AudioExtractor::buildWavHeader(pcm.size()) + pcm;
    }
    QFile file(sourcePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(source);
    file.close();

    const QString out = dir.filePath(QStringLiteral("seg_000.wav"));
    QString actual;
    const bool ok = AudioExtractor::sliceWav(sourcePath, startMs, endMs, out, &actual);
    if (dataBytes < 0) {
        QVERIFY(!ok);
        QCOMPARE(actual, error);
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    QVERIFY2(ok, qPrintable(actual));
    QFile slice(out);
    QVERIFY(slice.open(QIODevice::ReadOnly));
    const QByteArray bytes = slice.readAll();
    QCOMPARE(bytes.left(44), AudioExtractor::buildWavHeader(dataBytes));
    const qint64 startByte = qMax<qint64>(0, startMs) * 32;
    QCOMPARE(bytes.mid(44), pcm.mid(startByte, dataBytes));
}

void TestAudioExtractor::sweepsOnlyStaleFolders()
{
    QTemporaryDir root;
    QDir dir(root.path());
    QVERIFY(makeAgedFolder(dir, QStringLiteral("orvanta-asr-old111"), 3 * 86400000LL));
    QVERIFY(makeAgedFolder(dir, QStringLiteral("orvanta-asr-new222"), 1000));
    QVERIFY(makeAgedFolder(dir, QStringLiteral("other-old333"), 3 * 86400000LL));
    // Named like ours but without the program's mark: someone else's, kept whatever its age.
    QVERIFY(makeAgedFolder(dir, QStringLiteral("orvanta-asr-foreign"), 3 * 86400000LL, 1, false));
    // Ours, old, and still held by a running extraction.
    QVERIFY(makeAgedFolder(dir, QStringLiteral("orvanta-asr-held55"), 3 * 86400000LL, 1, false));
    orvanta::fs::FolderMark held;
    QVERIFY(held.place(dir.filePath(QStringLiteral("orvanta-asr-held55"))));
    // The removal of one that a kill cut short: finished.
    const QString cutShort = QStringLiteral(".purging_orvanta-asr-cut666_%1").arg(orvanta::fs::processStartMs() - 1000);
    QVERIFY(makeAgedFolder(dir, cutShort, 1000, 3, false));
    // A link named like ours must not lead the sweep into the folder it points at.
    QTemporaryDir outside;
    QFile keep(outside.filePath(QStringLiteral("keep.txt")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("orvanta-asr-link44"))));

    AudioExtractor::sweepStaleTempDirs(86400000, root.path());
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000)); // the sweep has ended
    QVERIFY(!dir.exists(QStringLiteral("orvanta-asr-old111")));
    QVERIFY(dir.exists(QStringLiteral("orvanta-asr-new222")));
    QVERIFY(dir.exists(QStringLiteral("other-old333")));
    QVERIFY(dir.exists(QStringLiteral("orvanta-asr-foreign/inner")));
    QVERIFY(dir.exists(QStringLiteral("orvanta-asr-held55/inner")));
    QVERIFY(!dir.exists(cutShort));
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))));
}

// Without a chosen root, extractions work in this user's own owner-only folder, never in the
// shared temporary folder, and the start-up sweep looks only there: another user's (or another
// program's) "orvanta-asr-" folder in the temporary folder stays.
void TestAudioExtractor::defaultFolderIsPrivate()
{
    QTemporaryDir sharedTemp;
    QTemporaryDir cache;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", sharedTemp.path().toUtf8());
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    const auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", oldTmp);
        oldCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", oldCache);
    });
    QVERIFY(makeAgedFolder(QDir(sharedTemp.path()), QStringLiteral("orvanta-asr-theirs"), 3 * 86400000LL, 1, false));
    QVERIFY(makeAgedFolder(QDir(sharedTemp.path()), QStringLiteral("orvanta-asr-marked"), 3 * 86400000LL));

    AudioExtractResult r = AudioExtractor::extract(fixture("sine.wav"), AudioExtractor::Control());
    QCOMPARE(r.status, int(AudioExtractResult::Ok));
    const QString privateRoot = AudioExtractor::defaultTempRoot();
    QVERIFY(privateRoot.startsWith(cache.path() + QLatin1Char('/')));
    QCOMPARE(QFileInfo(r.tempDir->path()).absolutePath(), privateRoot);
    QCOMPARE(QFileInfo(privateRoot).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QFileInfo::exists(r.tempDir->path() + QLatin1Char('/') + orvanta::fs::folderMarkName()));
    QVERIFY(makeAgedFolder(QDir(privateRoot), QStringLiteral("orvanta-asr-left00"), 3 * 86400000LL));

    AudioExtractor::sweepStaleTempDirs(86400000);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QVERIFY(QFileInfo::exists(sharedTemp.filePath(QStringLiteral("orvanta-asr-theirs/inner"))));
    QVERIFY(QFileInfo::exists(sharedTemp.filePath(QStringLiteral("orvanta-asr-marked/inner"))));
    QVERIFY(!QFileInfo::exists(privateRoot + QStringLiteral("/orvanta-asr-left00")));
    QVERIFY(QFileInfo::exists(r.wavPath)); // in use: its mark is held
    const QString folder = r.tempDir->path();
    r = AudioExtractResult();
    QTRY_VERIFY(!QFileInfo::exists(folder));
}

// The start-up sweep comes before the window shows. What a crashed batch left may be a lot of
// disk work (here 20000 files; a disk busy with other writes makes even one big file's removal
// wait): the window must not wait for it.
void TestAudioExtractor::sweepGoesOffTheWindowThread()
{
    QTemporaryDir root;
    QDir dir(root.path());
    for (const QString& name : { QStringLiteral("orvanta-asr-aaa111"), QStringLiteral("orvanta-asr-bbb222") })
        QVERIFY(makeAgedFolder(dir, name, 3 * 86400000LL, 10000));
    GuiHeartbeat heartbeat;
    heartbeat.start();
    AudioExtractor::sweepStaleTempDirs(86400000, root.path());
    QTRY_VERIFY_WITH_TIMEOUT(countTempFolders(root.path()) == 0, 60000);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

QTEST_GUILESS_MAIN(TestAudioExtractor)
#include "tst_audioextractor.moc"
