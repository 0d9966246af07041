/*
 * Runs the file recogniser, which replays a WAV file over a realtime channel, against a local
 * token server and gateway. A test writes a WAV, makeProvider() points a provider at the mocks,
 * and run() starts it and waits for its single result, while gateway signals let a test inject
 * sentences or drop the connection. init() and cleanup() renew the mocks for each test and data
 * row, so connections() holds only that run's traffic. The static helpers for the WAV layout,
 * repeated sentences and error texts are checked directly, without a network.
 */
#include "speech/RealtimeFileProvider.h"

#include "speech/AliyunTokenService.h"
#include "speech/AudioExtractor.h"
#include "support/LogCapture.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using orvanta::test::LogCapture;
using orvanta::test::MockNlsGateway;
using orvanta::test::MockTokenServer;
using namespace orvanta::services::asr;

namespace
{

// Given to both the token server and the token service in init(); the two must agree.
constexpr char kReplaySecret[] = "replay-secret-0123456789";
constexpr char kReplayAppKey[] = "AppKeyReplay1234";

QByteArray le32(quint32 v)
{
    // Must be as long as the value: qToLittleEndian writes straight into the buffer. The byte
    // order is the file's, whatever the host uses.
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray fmtChunk(quint16 channels, quint32 rate, quint16 bits = 16)
{
    // A 16-byte body with format 1 (PCM), 24 bytes with its chunk header. The byte rate and block
    // size follow from the arguments: 16000 Hz mono at 16 bits gives 32000 and 2.
    return "fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
        + le16(channels * bits / 8) + le16(bits);
}

AsrSegment seg(qint64 start, qint64 end, const QString& text)
{
    AsrSegment s;
    s.startMs = start;
    s.endMs = end;
    s.text = text;
    s.isFinal = true;
    return s;
}

} // namespace

class TestRealtimeFileProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pacesFramesAndCollectsSentences();
    void speedFactorAndPartialLastFrame();
    void endWithoutCompletionIsNotSuccess();
    void stopTimeout();
    void earlyFailures_data();
    void earlyFailures();
    void cancelDropsPostedFailure();
    void parseWavLayout_data();
    void parseWavLayout();
    void dedupe();
    void classifyError_data();
    void classifyError();

private:
    QString writeWav(const QString& name, int pcmBytes);
    std::unique_ptr<RealtimeFileProvider> makeProvider();
    BatchAsrResult run(RealtimeFileProvider& provider, const QString& path, qint64 offsetMs = 0);

    QTemporaryDir m_dir;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MockTokenServer> m_tokens;
    std::unique_ptr<MockNlsGateway> m_gateway;
    std::unique_ptr<AliyunTokenService> m_tokenService;
};

void TestRealtimeFileProvider::initTestCase()
{
    qputenv("ORVANTA_DEV", "1");
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    // Done before the first spy, because results travel through QSignalSpy as QVariant values.
    registerBatchAsrMetaTypes();
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<LogCapture>(m_dir.filePath(QStringLiteral("test.log")));
}

void TestRealtimeFileProvider::init()
{
    m_tokens = std::make_unique<MockTokenServer>(QString::fromLatin1(kReplaySecret));
    // Listening comes first, since the token service is given this server's url() below.
    QVERIFY(m_tokens->listen());
    m_gateway = std::make_unique<MockNlsGateway>();
    QVERIFY(m_gateway->listen());
    m_tokenService = std::make_unique<AliyunTokenService>();
    m_tokenService->setCredentials(QStringLiteral("LTAI5tReplayKey"), kReplaySecret);
    m_tokenService->setEndpoint(m_tokens->url());
    m_log->mark();
}

void TestRealtimeFileProvider::cleanup()
{
    // Reverse order of init(): the token service goes before the servers it talks to.
    m_tokenService.reset();
    m_gateway.reset();
    m_tokens.reset();
}

QString TestRealtimeFileProvider::writeWav(const QString& name, int pcmBytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Bytes of 1 stand for the sound; the tests look at sizes and timing, and the mock gateway's
    // replies do not depend on the content.
    file.write(AudioExtractor::buildWavHeader(pcmBytes) + QByteArray(pcmBytes, '\x01'));
    return path;
}

std::unique_ptr<RealtimeFileProvider> TestRealtimeFileProvider::makeProvider()
{
    auto provider = std::make_unique<RealtimeFileProvider>(m_tokenService.get());
    provider->appKey = QString::fromLatin1(kReplayAppKey);
    provider->gatewayUrl = QUrl(m_gateway->url());
    return provider;
}

BatchAsrResult TestRealtimeFileProvider::run(RealtimeFileProvider& provider, const QString& path, qint64 offsetMs)
{
    QSignalSpy spy(&provider, &IBatchAsrProvider::finished);
    BatchAsrRequest request;
    request.wavPath = path;
    request.offsetMs = offsetMs;
    provider.recognize(request);
    // A result emitted inside recognize() is refused as well: the caller then gets a default
    // result, as it does after 10 s without one. So each test using run() also checks that
    // finished comes later, through the event loop.
    if (!spy.isEmpty() || !spy.wait(10000))
        return BatchAsrResult {};
    // Leaves time for a wrong second finished; only exactly one emission is passed on.
    QTest::qWait(30);
    return spy.size() == 1 ? spy.at(0).at(0).value<BatchAsrResult>() : BatchAsrResult {};
}

void TestRealtimeFileProvider::pacesFramesAndCollectsSentences()
{
    // The gateway recognises the same sentence twice (as after a reconnect) and a partial.
    connect(m_gateway.get(), &MockNlsGateway::audioReceived, this, [this](int index) {
        // Equality, not "at least", so the replies go out once, in the middle of the replay.
        if (m_gateway->connections()[index].audio.size() == 2) {
            m_gateway->sendResultChanged(index, QStringLiteral("你"), 100);
            m_gateway->sendSentenceEnd(index, QStringLiteral("你好，世界。"), 0, 600);
            // Repeats the sentence with other punctuation and a shifted span: 100 to 600 is
            // shared, 500 of 600 ms, so it has to be dropped.
            m_gateway->sendSentenceEnd(index, QStringLiteral("你好 世界"), 100, 700);
        }
    });
    auto provider = makeProvider();
    QSignalSpy progress(provider.get(), &IBatchAsrProvider::progressChanged);
    QElapsedTimer clock;
    clock.start();
    // 32000 bytes are one second at 16 kHz mono 16 bit, sent as ten frames of 3200 bytes, 100 ms
    // each. The 5000 is the offset added to the sentence times.
    const BatchAsrResult result = run(*provider, writeWav(QStringLiteral("one.wav"), 32000), 5000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(result.ok, qPrintable(result.detail));

    const auto& connection = m_gateway->connections().first();
    QCOMPARE(connection.audio.size(), 10);
    for (const QByteArray& frame : connection.audio)
        QCOMPARE(frame.size(), 3200);
    // Ten frames have nine gaps of 100 ms between them, so 900 ms is the least a paced replay can
    // take if the first frame goes at once.
    QVERIFY2(elapsed >= 900, qPrintable(QString::number(elapsed))); // paced at 1× in wall time
    QCOMPARE(connection.textNames.last(), QStringLiteral("StopTranscription"));
    QCOMPARE(
        connection.startFrame.value(QStringLiteral("header")).toObject().value(QStringLiteral("appkey")).toString(),
        QString::fromLatin1(kReplayAppKey));

    QCOMPARE(result.segments.size(), 1); // the repeat is gone
    QCOMPARE(result.segments[0].text, QStringLiteral("你好，世界。"));
    // Gateway times count from the start of the file: 0 and 600 become 5000 and 5600.
    QCOMPARE(result.segments[0].startMs, 5000);
    QCOMPARE(result.segments[0].endMs, 5600);
    QCOMPARE(result.segments[0].providerId, QStringLiteral("aliyun_nls_file"));
    // The length of the audio sent, 32000 bytes at 32 per millisecond, without the offset.
    QCOMPARE(result.serviceDurationMs, 1000);
    QCOMPARE(result.requestCount, 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);
    QCOMPARE(
        m_log->count(QStringLiteral("INF"), QStringLiteral("RealtimeFileProvider: 音频已送完，请求服务端收尾")), 1);
}

void TestRealtimeFileProvider::speedFactorAndPartialLastFrame()
{
    auto provider = makeProvider();
    provider->replaySpeed = 20;
    QElapsedTimer clock;
    clock.start();
    // 65000 bytes are 20 full frames and a rest of 1000, about 2030 ms of audio, or some 100 ms at
    // 20×.
    const BatchAsrResult result = run(*provider, writeWav(QStringLiteral("two.wav"), 64000 + 1000));
    QVERIFY2(result.ok, qPrintable(result.detail));
    ORVANTA_TIME_BOUND(clock.elapsed() < 1500, QString::number(clock.elapsed())); // 2 s of audio at 1× would take over 2 s
    const auto& audio = m_gateway->connections().first().audio;
    QCOMPARE(audio.size(), 21);
    // The rest goes out at its own length, neither padded to 3200 nor left out.
    QCOMPARE(audio.last().size(), 1000);
    // No sentence was recognised, and the run is still a success.
    QVERIFY(result.segments.isEmpty());
}

void TestRealtimeFileProvider::endWithoutCompletionIsNotSuccess()
{
    m_gateway->setAutoComplete(false);
    connect(m_gateway.get(), &MockNlsGateway::textFrameReceived, this, [this](int index, const QString& name) {
        // Dropped only once the provider has asked to stop, so the audio is already sent and just
        // the confirmation is lost. That must still end as an error, since the last sentences may
        // be missing.
        if (name == QLatin1String("StopTranscription"))
            m_gateway->drop(index);
    });
    auto provider = makeProvider();
    provider->replaySpeed = 20;
    const BatchAsrResult result = run(*provider, writeWav(QStringLiteral("three.wav"), 3200));
    QCOMPARE(result.error, BatchAsrError::Network);
    QCOMPARE(result.detail, QStringLiteral("实时通道：收尾时网络错误，连接被断开，结果可能不完整"));
    QVERIFY(result.segments.isEmpty());
}

void TestRealtimeFileProvider::stopTimeout()
{
    m_gateway->setAutoComplete(false);
    auto provider = makeProvider();
    provider->replaySpeed = 20;
    // Unlike the dropped connection above, this one stays open and silent, so only this limit ends
    // the run. The message gives it in seconds, 300 as 0.3.
    provider->stopTimeoutMs = 300;
    const BatchAsrResult result = run(*provider, writeWav(QStringLiteral("four.wav"), 3200));
    QCOMPARE(result.error, BatchAsrError::Timeout);
    QCOMPARE(result.detail, QStringLiteral("实时通道：停止后 0.3 秒内服务端没有返回最终结果"));
    // The provider must be free again after giving up.
    QVERIFY(!provider->isBusy());
}

void TestRealtimeFileProvider::earlyFailures_data()
{
    QTest::addColumn<QString>("appKey");
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    // The content is no WAV either, so this row also fixes the order: the key is checked before
    // the audio. A key of blanks counts as missing.
    QTest::newRow("no appkey") << " " << QByteArray("x") << int(BatchAsrError::AuthFailed) << "缺少 appKey";
    QTest::newRow("no file") << kReplayAppKey << QByteArray() << int(BatchAsrError::BadAudio) << "实时通道：音频文件不存在";
    QTest::newRow("not wav") << kReplayAppKey << QByteArray("hello world, not a wav") << int(BatchAsrError::BadAudio)
                             << "实时通道：不是 WAV 文件";
    // A valid header with nothing behind it passes the format check and fails only for having no
    // samples.
    QTest::newRow("no pcm") << kReplayAppKey << AudioExtractor::buildWavHeader(0) << int(BatchAsrError::BadAudio)
                            << "实时通道：音频为空";
}

void TestRealtimeFileProvider::earlyFailures()
{
    QFETCH(QString, appKey);
    QFETCH(QByteArray, content);
    QFETCH(int, error);
    QFETCH(QString, detail);
    const QString path = m_dir.filePath(QStringLiteral("early.wav"));
    // The rows share one path; a file left by an earlier row would spoil "no file".
    QFile::remove(path);
    if (!content.isEmpty()) {
        // The inner scope closes the file, and so flushes it, before the provider reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    auto provider = makeProvider();
    provider->appKey = appKey;
    const BatchAsrResult result = run(*provider, path);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.detail, detail);
    // These failures are found locally, before a connection to the gateway is opened.
    QVERIFY(m_gateway->connections().isEmpty());
}

void TestRealtimeFileProvider::cancelDropsPostedFailure()
{
    auto provider = makeProvider();
    // Without a key recognize() fails early, but run() has shown that such a failure is only
    // posted. cancel() therefore gets in before it is delivered.
    provider->appKey.clear();
    QSignalSpy spy(provider.get(), &IBatchAsrProvider::finished);
    BatchAsrRequest request;
    request.wavPath = writeWav(QStringLiteral("five.wav"), 3200);
    provider->recognize(request);
    provider->cancel();
    // The cancelled result is posted too, not emitted from within cancel().
    QVERIFY(spy.isEmpty());
    QTest::qWait(50);
    // One result, not two: the cancellation replaces the waiting AuthFailed instead of following
    // it.
    QCOMPARE(spy.size(), 1);
    const auto result = spy.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Cancelled);
    QCOMPARE(result.message, QStringLiteral("已取消"));
}

void TestRealtimeFileProvider::parseWavLayout_data()
{
    QTest::addColumn<QByteArray>("header");
    // The size of the whole file, given apart from the header bytes because the parser sees only
    // the beginning of the file.
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<QString>("error");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("bytes");

    // The RIFF size is left at 0 throughout, so the parser must not rely on it.
    const QByteArray riff = "RIFF" + le32(0) + "WAVE";
    const QByteArray fmt = fmtChunk(1, 16000);
    // An odd-sized LIST chunk with its pad byte before "fmt ".
    const QByteArray list = "LIST" + le32(3) + "abc" + '\0';
    // 12 bytes of RIFF, 12 of LIST with its pad, 24 of "fmt " and 8 of data header put the samples
    // at 56. Without counting the pad byte the search for "fmt " would be one byte off.
    const QByteArray withList = riff + list + fmt + "data" + le32(100);
    QTest::newRow("odd LIST skipped") << withList << qint64(withList.size() + 100) << "" << qint64(withList.size())
                                      << qint64(100);
    QTest::newRow("44.1k stereo") << (riff + fmtChunk(2, 44100) + "data" + le32(8)) << qint64(100)
                                  << "音频需要是 16kHz 单声道 16bit PCM（实际：格式 1 · 2 声道 · 44100Hz · 16bit）"
                                  << qint64(0) << qint64(0);
    // The data chunk begins at 12 + 24 + 8 + 4096 = 4140, past the 4096 bytes handed over, so it
    // is not found although the file has one.
    const QByteArray padded = riff + fmt + "JUNK" + le32(4096) + QByteArray(4096, '\0') + "data" + le32(8);
    QTest::newRow("data beyond 4096") << padded.left(4096) << qint64(padded.size() + 8) << "WAV 里找不到 data 块"
                                      << qint64(0) << qint64(0);
    // The next chunk would be at 44 + 0xFFFFFFF0. In 32 bits that wraps to 28, back inside "fmt ",
    // so the position needs a wider type.
    QTest::newRow("huge chunk size") << (riff + fmt + "JUNK" + le32(0xFFFFFFF0u)) << qint64(100000)
                                     << "WAV 里找不到 data 块" << qint64(0) << qint64(0);
    const QByteArray streaming = riff + fmt + "data" + le32(0xFFFFFFFFu);
    // 1001 bytes follow the header; the odd one is half a 16-bit sample and is cut off, leaving
    // 1000.
    QTest::newRow("size -1 runs to end, even")
        << streaming << qint64(streaming.size() + 1001) << "" << qint64(streaming.size()) << qint64(1000);
    QTest::newRow("size 0 runs to end") << (riff + fmt + "data" + le32(0)) << qint64(44 + 64) << "" << qint64(44)
                                        << qint64(64);
    // The chunk claims 1000 bytes but the file ends after 10, and the file wins.
    QTest::newRow("size capped by file") << (riff + fmt + "data" + le32(1000)) << qint64(44 + 10) << "" << qint64(44)
                                         << qint64(10);
    // Has its own message, since samples cannot be judged before their format is known.
    QTest::newRow("data before fmt") << (riff + "data" + le32(8) + fmt) << qint64(100)
                                     << "WAV 的 data 块出现在 fmt 块之前" << qint64(0) << qint64(0);
    QTest::newRow("fmt too short") << (riff + "fmt " + le32(8) + QByteArray(8, '\0')) << qint64(100)
                                   << "WAV 的 fmt 块不完整" << qint64(0) << qint64(0);
    QTest::newRow("not riff") << QByteArray("RIFX0000WAVE") << qint64(12) << "不是 WAV 文件" << qint64(0) << qint64(0);
}

void TestRealtimeFileProvider::parseWavLayout()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, fileSize);
    QFETCH(QString, error);
    QFETCH(qint64, offset);
    QFETCH(qint64, bytes);
    const RealtimeFileProvider::WavLayout layout = RealtimeFileProvider::parseWavLayout(header, fileSize);
    // A layout is good exactly when it carries no error text.
    QCOMPARE(layout.ok, error.isEmpty());
    QCOMPARE(layout.error, error);
    // Offset and length have a meaning only for a good layout, so the zeros in the failing rows
    // are not compared.
    if (layout.ok) {
        QCOMPARE(layout.dataOffset, offset);
        QCOMPARE(layout.dataBytes, bytes);
    }
}

void TestRealtimeFileProvider::dedupe()
{
    // Same text apart from a final stop, overlapping 600 of the shorter 700 ms: only the first.
    QList<AsrSegment> out = dedupeOverlappingSentences(
        { seg(1000, 2000, QStringLiteral("好的")), seg(1400, 2100, QStringLiteral("好的。")) }, 0.5);
    QCOMPARE(out.size(), 1);
    // The first sentence is kept as it was; its end is not stretched to 2100 by the repeat.
    QCOMPARE(out[0].endMs, 2000);
    // Same text without overlap, and overlapping different texts, are kept; output sorted.
    out = dedupeOverlappingSentences({ seg(5000, 6000, QStringLiteral("好的")), seg(1000, 2000, QStringLiteral("好的")),
                                         seg(1200, 1900, QStringLiteral("不好")) },
        0.5);
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0].startMs, 1000);
    // It lies wholly inside the sentence before it, so only the different text keeps it.
    QCOMPARE(out[1].text, QStringLiteral("不好"));
    // Overlap below half of the shorter span is not a repeat; case matters.
    out = dedupeOverlappingSentences({ seg(0, 1000, QStringLiteral("ok")), seg(800, 1800, QStringLiteral("ok")),
                                         seg(0, 1000, QStringLiteral("OK")) },
        0.5);
    // The two "ok" share 200 of 1000 ms, 0.2 against the limit of 0.5. "OK" covers the same span
    // as the first "ok" and stays because of its case.
    QCOMPARE(out.size(), 3);
}

void TestRealtimeFileProvider::classifyError_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    // Texts can match several kinds, so the order of the checks counts: the status code wins here
    // over the network words behind it.
    QTest::newRow("billing first") << "TaskFailed status=40000010 网络错误" << int(BatchAsrError::Billing);
    // Network is tried before the token failure, so a lost connection is not reported as bad
    // credentials; the next row has no network words and is AuthFailed.
    QTest::newRow("token network") << "Token 获取失败：网络错误" << int(BatchAsrError::Network);
    QTest::newRow("token") << "Token 获取失败：HTTP 400" << int(BatchAsrError::AuthFailed);
    QTest::newRow("reconnect") << "重连失败" << int(BatchAsrError::Network);
    QTest::newRow("rate") << "status=40000005" << int(BatchAsrError::RateLimited);
    QTest::newRow("other") << "odd" << int(BatchAsrError::Unknown);
}

void TestRealtimeFileProvider::classifyError()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(RealtimeFileProvider::classifyError(text)), kind);
}

QTEST_GUILESS_MAIN(TestRealtimeFileProvider)
#include "tst_realtimefileprovider.moc"
