/*
 * Checks that WAV files are built, parsed, measured and joined correctly. Small helpers assemble
 * RIFF bytes by hand, so the parser is fed headers that buildWav would not write, and buildWav is
 * compared with bytes it did not produce itself. Two tests also use ffprobe and ffmpeg as outside
 * judges, so both programs must be on the PATH. The error texts are compared word for word, which
 * makes them part of the contract.
 */
#include "speech/TtsWav.h"

#include <QtEndian>
#include <QtTest>

using namespace orvanta::services::tts;

namespace {

// RIFF numbers are little-endian whatever the host is. The buffer may start uninitialized because
// the conversion overwrites all four bytes.
QByteArray u32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray u16(quint16 v)
{
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

// The declared size is separate from the body so that a row can state a wrong length. No pad byte
// is added after an odd body; the caller has to append it.
QByteArray riffChunk(const QByteArray& id, const QByteArray& body, quint32 declared)
{
    return id + u32(declared) + body;
}

QByteArray riffChunk(const QByteArray& id, const QByteArray& body)
{
    return riffChunk(id, body, quint32(body.size()));
}

// Gives the 16-byte form of the chunk: 2+2+4+4+2+2. For 24000 Hz, mono, 16 bits the byte rate is
// 48000 and the block size 2. The division is on integers, so 12 bits count as one byte per
// sample.
QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits)
{
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * channels * (bits / 8)) + u16(channels * (bits / 8))
        + u16(bits);
}

QByteArray riff(const QByteArray& chunks)
{
    // The RIFF size covers everything after itself, so it includes the four bytes of "WAVE" but
    // not the first eight bytes of the file.
    return "RIFF" + u32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

// One mono sample of 16 bits takes two bytes, so 3 samples give 6 bytes of the fill character.
// Different fills show which part the joined bytes came from.
QByteArray mono24k(int samples, char fill = '\x11')
{
    WavInfo info;
    info.sampleRate = 24000;
    info.channels = 1;
    info.bitsPerSample = 16;
    info.pcm = QByteArray(samples * 2, fill);
    return buildWav(info);
}

} // namespace

class TestTtsWav : public QObject {
    Q_OBJECT
private slots:
    void builtHeaderIsCanonicalAndReadByFfprobe();
    void parsesFfmpegOutput();
    void parseCases_data();
    void parseCases();
    void durationFromByteRate();
    void concatJoinsPcmOrNamesTheBadPart();
};

void TestTtsWav::builtHeaderIsCanonicalAndReadByFfprobe()
{
    WavInfo info;
    info.sampleRate = 24000;
    info.channels = 2;
    info.bitsPerSample = 16;
    info.pcm = QByteArray(24000 * 4 / 2, '\0'); // half a second
    const QByteArray wav = buildWav(info);
    // The 44 bytes are 12 for the RIFF header, 8 + 16 for the format chunk and 8 for the data
    // header. The RIFF size is therefore the PCM size plus 36.
    QCOMPARE(wav.size(), 44 + info.pcm.size());
    QCOMPARE(wav.left(44),
        "RIFF" + u32(48000 + 36) + "WAVE" + riffChunk("fmt ", fmtBody(1, 2, 24000, 16)) + "data" + u32(48000));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("built.wav"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wav);
    // Closing flushes the buffered bytes; ffprobe could otherwise read a file that is still
    // incomplete.
    file.close();
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,sample_rate,channels,duration"), QStringLiteral("-of"),
            QStringLiteral("default=nw=1"), path });
    QVERIFY(probe.waitForFinished(20000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("codec_name=pcm_s16le")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("sample_rate=24000")));
    QVERIFY(out.contains(QStringLiteral("channels=2")));
    QVERIFY(out.contains(QStringLiteral("duration=0.500000")));
}

void TestTtsWav::parsesFfmpegOutput()
{
    // ffmpeg puts a LIST chunk between "fmt " and "data".
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=16000:duration=0.75"),
            QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-metadata"), QStringLiteral("title=x"),
            path });
    QVERIFY(ffmpeg.waitForFinished(30000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto info = parseWav(file.readAll(), &error);
    QVERIFY2(info, qPrintable(error));
    QCOMPARE(info->sampleRate, 16000);
    QCOMPARE(info->channels, 1);
    QCOMPARE(info->bitsPerSample, 16);
    // 0.75 s at 16000 Hz is 12000 samples or 24000 bytes, and at 32000 bytes per second that is
    // 750 ms again.
    QCOMPARE(info->durationMs(), 750);
}

void TestTtsWav::parseCases_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: parses
    QTest::addColumn<QByteArray>("pcm");

    const QByteArray fmt = riffChunk("fmt ", fmtBody(1, 1, 24000, 16));
    const QByteArray pcm("\x01\x02\x03\x04", 4);
    // All rows that must parse use 24000 Hz, because parseCases checks that rate for each of them.
    QTest::newRow("plain") << riff(fmt + riffChunk("data", pcm)) << QString() << pcm;
    // Chunks start at even offsets, so the 3-byte body is followed by one zero byte that its size
    // does not count. A parser that ignored the padding would look for the next chunk one byte
    // early.
    QTest::newRow("LIST before fmt, odd chunk padded")
        << riff(riffChunk("LIST", "abc") + QByteArray(1, '\0') + fmt + riffChunk("data", pcm)) << QString() << pcm;
    QTest::newRow("longer fmt body") << riff(riffChunk("fmt ", fmtBody(1, 1, 24000, 16) + u16(0)) + riffChunk("data", pcm))
                                     << QString() << pcm;
    QTest::newRow("declared size beyond the file") << riff(fmt + riffChunk("data", pcm, 1000)) << QString() << pcm;
    // Sizes 0 and 0xFFFFFFFF are placeholders left by writers that stream and cannot go back to
    // fill in the length. A literal reading of 0 would lose all the audio.
    QTest::newRow("declared size 0 means the rest") << riff(fmt + riffChunk("data", pcm, 0)) << QString() << pcm;
    QTest::newRow("declared size -1 means the rest") << riff(fmt + riffChunk("data", pcm, 0xFFFFFFFFu)) << QString() << pcm;
    QTest::newRow("shorter data than the file")
        << riff(fmt + riffChunk("data", pcm, 2) + "junk") << QString() << pcm.left(2);

    const QByteArray none;
    QTest::newRow("not riff") << QByteArray("RIFX0000WAVEfmt ") << QStringLiteral("不是 WAV（缺 RIFF/WAVE 头）")
                              << none;
    QTest::newRow("too short") << QByteArray("RIFF") << QStringLiteral("不是 WAV（缺 RIFF/WAVE 头）") << none;
    // The file ends after a chunk name with no room for its size, so the walk over the chunks has
    // to stop there instead of reading on.
    QTest::newRow("header only") << riff("fmt ") << QStringLiteral("没有 data 块") << none;
    QTest::newRow("no data chunk") << riff(fmt + riffChunk("LIST", "abcd")) << QStringLiteral("没有 data 块") << none;
    // The body starts at offset 20, and 20 + 0xFFFFFFF0 wraps around to 4 in 32 bits. Such a sum
    // would send the parser backwards; the expected result is that it finds nothing more.
    QTest::newRow("chunk size past the end")
        << riff(riffChunk("LIST", "ab", 0xFFFFFFF0u) + fmt + riffChunk("data", pcm)) << QStringLiteral("没有 data 块") << none;
    // Here the chunk honestly declares 14 bytes, while the next row declares 16 and holds 10. Both
    // are incomplete, but only the second shows when the size is compared with the file.
    QTest::newRow("fmt too small") << riff(riffChunk("fmt ", fmtBody(1, 1, 24000, 16).left(14)) + riffChunk("data", pcm))
                                   << QStringLiteral("fmt 块不完整") << none;
    QTest::newRow("fmt cut off") << riff(riffChunk("fmt ", fmtBody(1, 1, 24000, 16).left(10), 16))
                                 << QStringLiteral("fmt 块不完整") << none;
    QTest::newRow("float") << riff(riffChunk("fmt ", fmtBody(3, 1, 24000, 32)) + riffChunk("data", pcm))
                           << QStringLiteral("不是 PCM 编码（format=3）") << none;
    QTest::newRow("extensible") << riff(riffChunk("fmt ", fmtBody(0xFFFE, 1, 24000, 16)) + riffChunk("data", pcm))
                                << QStringLiteral("不是 PCM 编码（format=65534）") << none;
    QTest::newRow("data before fmt") << riff(riffChunk("data", pcm) + fmt) << QStringLiteral("data 块出现在 fmt 之前")
                                     << none;
    QTest::newRow("12 bits") << riff(riffChunk("fmt ", fmtBody(1, 1, 24000, 12)) + riffChunk("data", pcm))
                             << QStringLiteral("fmt 参数异常") << none;
    QTest::newRow("no channels") << riff(riffChunk("fmt ", fmtBody(1, 0, 24000, 16)) + riffChunk("data", pcm))
                                 << QStringLiteral("fmt 参数异常") << none;
    // 0x80000000 is one more than the largest int, so it would turn negative when stored in the
    // int sample rate.
    QTest::newRow("rate beyond int") << riff(riffChunk("fmt ", fmtBody(1, 1, 0x80000000u, 16)) + riffChunk("data", pcm))
                                     << QStringLiteral("fmt 参数异常") << none;
}

void TestTtsWav::parseCases()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QByteArray, pcm);
    // The marker shows that a failing parse really writes its error text, since no row expects
    // this value.
    QString got = QStringLiteral("untouched");
    const auto info = parseWav(bytes, &got);
    if (error.isEmpty()) {
        QVERIFY2(info, qPrintable(got));
        QCOMPARE(info->pcm, pcm);
        QCOMPARE(info->sampleRate, 24000);
    } else {
        QVERIFY(!info);
        QCOMPARE(got, error);
    }
}

void TestTtsWav::durationFromByteRate()
{
    WavInfo info;
    info.sampleRate = 24000;
    info.channels = 1;
    info.bitsPerSample = 16;
    info.pcm = QByteArray(48000, '\0');
    QCOMPARE(info.durationMs(), 1000);
    info.pcm.chop(1);
    // 47999 bytes at 48000 per second last 999.98 ms, and the result is cut down, not rounded up.
    QCOMPARE(info.durationMs(), 999);
    // 4 / 8 is 0 in whole numbers, so the byte rate is 0 and the duration must come back as 0
    // instead of dividing by it.
    info.bitsPerSample = 4; // no whole byte per sample: no byte rate
    QCOMPARE(info.durationMs(), 0);
}

void TestTtsWav::concatJoinsPcmOrNamesTheBadPart()
{
    QString error;
    QVERIFY(!concatWavs({}, &error));
    QCOMPARE(error, QStringLiteral("没有可拼接的音频"));

    const auto joined = concatWavs({ mono24k(3, 'a'), mono24k(2, 'b') }, &error);
    QVERIFY(joined);
    const auto info = parseWav(*joined);
    QVERIFY(info);
    QCOMPARE(info->pcm, QByteArray("aaaaaabbbb"));
    // The 6 and 4 bytes of PCM share a single new header. Gluing whole files together would leave
    // the second header in the audio as noise.
    QCOMPARE(joined->size(), 44 + 10);

    WavInfo other;
    other.sampleRate = 16000;
    other.channels = 1;
    other.bitsPerSample = 16;
    other.pcm = QByteArray(4, '\0');
    QVERIFY(!concatWavs({ mono24k(2), buildWav(other) }, &error));
    // Parts are numbered from 1, and each is compared with the first one.
    QCOMPARE(error, QStringLiteral("第 2 段格式与第 1 段不同（16000Hz/1ch/16bit vs 24000Hz/1ch/16bit）"));

    QVERIFY(!concatWavs({ mono24k(2), mono24k(2), QByteArray("nope") }, &error));
    QCOMPARE(error, QStringLiteral("第 3 段：不是 WAV（缺 RIFF/WAVE 头）"));
}

QTEST_GUILESS_MAIN(TestTtsWav)
#include "tst_tts_wav.moc"
