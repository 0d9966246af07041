/*
 * Takes the streaming speech provider through its session states, using a real token service and
 * local mocks for the token server and the gateway. A session fetches a token, opens a socket,
 * sends a start frame and streams once the task is confirmed; audio pushed before that is buffered
 * and replayed. Cases steer this by telling the mock gateway when to confirm, complete, fail or
 * drop a numbered connection, and then check the provider's state, signals, log lines and the
 * frames received. Each session case builds its own Rig, so connections and token numbers start
 * afresh, while the log file is shared and searched for credentials at the end.
 */
#include "speech/AliyunNlsProvider.h"
#include "speech/AliyunTokenService.h"

#include "support/LogCapture.h"
#include "support/MockHttpServer.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta::services::asr;
using orvanta::test::MockNlsGateway;
using orvanta::test::MockTokenServer;
using State = AliyunNlsProvider::State;

namespace
{

const QString kKeyId = QStringLiteral("LTAI5tKeyIdForNls");
const QString kSecret = QStringLiteral("SecretForNlsTests0123");
const QString kAppKey = QStringLiteral("ApbDvqAdhIzhll51");

// The key reaches the provider as JSON text, so kAppKey must not contain characters that JSON
// would need escaped.
AsrSpec appKeySpec()
{
    return AsrSpec { QStringLiteral(R"({"appKey":"%1"})").arg(kAppKey) };
}

// 100 ms of 16 kHz mono s16 whose bytes name the chunk.
QByteArray chunk(int n)
{
    // 16000 samples/s * 2 bytes * 0.1 s = 3200 bytes. The letter repeats after 26 chunks:
    // chunk(20) is filled with u and chunk(70) with s, so a match tells neighbours apart but not
    // chunks 26 apart.
    return QByteArray(3200, char('a' + n % 26));
}

bool isHex32(const QString& id)
{
    // The anchored pattern must match the whole string, so a longer id or one with capitals fails.
    // Being static, it is compiled once.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return hex.match(id).hasMatch();
}

} // namespace

// Token server, token service, gateway and provider wired together for one case.
struct Rig {
    MockTokenServer tokens { kSecret };
    MockNlsGateway gateway;
    AliyunTokenService service;
    // Declared last and so destroyed first: it was given a pointer to service, which must still
    // exist while the provider shuts down.
    std::unique_ptr<AliyunNlsProvider> provider;

    // Must succeed before provider is used, which is null until then. The servers listen first
    // because their URLs are needed for the service and the provider.
    bool setUp()
    {
        if (!tokens.listen() || !gateway.listen())
            return false;
        service.setCredentials(kKeyId, kSecret);
        service.setEndpoint(tokens.url());
        provider = std::make_unique<AliyunNlsProvider>(&service);
        provider->gatewayUrl = QUrl(gateway.url());
        return true;
    }
};

class TestAliyunNlsProvider : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void startWithoutAppKeyFails();
    void audioWhileConnectingIsReplayedOnTheOrigin();
    void dropsReconnectThreeTimesThenFail();
    void stopWhileStreamingDrainsFinals();
    void stopDuringHandshakeNeverStreams();
    void stopWhileConnectingEndsAtOnce();
    void rejectedTokenIsRenewedOnce();
    void handshakeTimeoutCountsAsDrop();
    void bufferCapsDropOldestUnsentAudio();
    void tokenFailureAndTaskFailureEndSession();
    void abortIsSilent();
    void tokenWithLineBreakNeverReachesTheGateway();
    void framesParse();

private:
    // Declared before m_log so that the folder is removed only after the log capture is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<orvanta::test::LogCapture> m_log;
};

void TestAliyunNlsProvider::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain ws/http to the loopback mocks
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_log = std::make_unique<orvanta::test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
}

void TestAliyunNlsProvider::init()
{
    // Log counts in a case refer to lines after this mark, so the same message from an earlier
    // case does not disturb them.
    m_log->mark();
}

// Searches the complete log of the run. The check for the provider's name guards against a log
// that is clean because nothing was written.
void TestAliyunNlsProvider::cleanupTestCase()
{
    QFile file(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    QVERIFY(all.contains(QStringLiteral("AliyunNlsProvider")));
    for (const QString& secret : { kKeyId, kSecret, kAppKey, QStringLiteral("mock-token-") })
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

void TestAliyunNlsProvider::startWithoutAppKeyFails()
{
    Rig rig;
    QVERIFY(rig.setUp());
    QSignalSpy errors(rig.provider.get(), &IAsrProvider::errorOccurred);
    // No key, text that is not JSON, and a null string must end alike: an error at once, within
    // start, and a provider that is idle and can be started again.
    for (const QString& config : { QStringLiteral("{}"), QStringLiteral("not json"), QString() }) {
        rig.provider->start(AsrSpec { config });
        QVERIFY(!rig.provider->isActive());
        QCOMPARE(rig.provider->state(), State::Idle);
    }
    QCOMPARE(errors.size(), 3);
    QCOMPARE(
        errors.first().first().toString(), QStringLiteral("AliyunNlsProvider: spec.providerConfigJson 缺少 appKey"));
    // Gives a wrongly sent token request time to arrive: without a key the session must not even
    // ask for a token.
    QTest::qWait(100);
    QCOMPARE(rig.tokens.received().size(), 0);
}

void TestAliyunNlsProvider::audioWhileConnectingIsReplayedOnTheOrigin()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // Confirmation is sent by hand further down, which keeps the handshake open long enough to
    // push audio into it.
    rig.gateway.setAutoStart(false);
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy started(&p, &IAsrProvider::started);
    QSignalSpy segments(&p, &IAsrProvider::segmentReceived);

    // If this chunk were kept, the replay would begin with it and the time origin would be 9000
    // instead of 10000.
    p.pushPcm(chunk(9), 9000); // before start: dropped
    p.start(appKeySpec());
    QCOMPARE(p.state(), State::Connecting);
    p.start(appKeySpec()); // ignored with a warning
    QCOMPARE(
        m_log->count(QStringLiteral("WRN"), QStringLiteral("AliyunNlsProvider::start: 已在运行 (state=1), 忽略")), 1);
    for (int i = 0; i < 3; ++i)
        p.pushPcm(chunk(i), 10000 + 100 * i);
    QTRY_COMPARE(rig.gateway.connections().size(), 1);
    QTRY_VERIFY(!rig.gateway.connections()[0].startFrame.isEmpty());
    QCOMPARE(p.state(), State::Handshaking);
    // The start frame is out but not confirmed, so this chunk joins the three in the buffer: 4 *
    // 3200 = 12800 bytes, the figure expected in the log.
    p.pushPcm(chunk(3), 10300);

    const MockNlsGateway::Connection& c = rig.gateway.connections()[0];
    QCOMPARE(c.token, QStringLiteral("mock-token-1"));
    QCOMPARE(c.path, QStringLiteral("/ws/v1"));
    const QJsonObject header = c.startFrame.value("header").toObject();
    const QJsonObject payload = c.startFrame.value("payload").toObject();
    QCOMPARE(header.value("namespace").toString(), QStringLiteral("SpeechTranscriber"));
    QCOMPARE(header.value("name").toString(), QStringLiteral("StartTranscription"));
    QCOMPARE(header.value("appkey").toString(), kAppKey);
    QVERIFY(isHex32(header.value("task_id").toString()));
    QVERIFY(isHex32(header.value("message_id").toString()));
    QCOMPARE(payload.value("format").toString(), QStringLiteral("pcm"));
    QCOMPARE(payload.value("sample_rate").toInt(), 16000);
    QVERIFY(payload.value("enable_intermediate_result").toBool());
    QVERIFY(payload.value("enable_punctuation_prediction").toBool());
    QVERIFY(payload.value("enable_inverse_text_normalization").toBool());
    QTest::qWait(50);
    QVERIFY(c.audio.isEmpty()); // nothing before the task runs

    // The first argument of the send calls is the index of the connection, in the order the
    // gateway accepted them.
    rig.gateway.sendStarted(0);
    QTRY_COMPARE(rig.gateway.connections()[0].audio.size(), 4);
    QCOMPARE(started.size(), 1);
    QCOMPARE(p.state(), State::Streaming);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(rig.gateway.connections()[0].audio[i], chunk(i));
    QCOMPARE(m_log->count(
                 QStringLiteral("INF"), QStringLiteral("AliyunNlsProvider: 会话开始时补发缓冲 PCM 4 块 / 12800 字节")),
        1);
    p.pushPcm(chunk(4), 10400); // live while streaming
    QTRY_COMPARE(rig.gateway.connections()[0].audio.size(), 5);

    // Server times count from the first audio of the task: recording time 10000.
    rig.gateway.sendSentenceBegin(0, 500);
    // Server times are relative, so 800 becomes 10000 + 800 = 10800, and the sentence from 500 to
    // 1500 becomes 10500 to 11500. The partial result starts at 10000: the 500 of the sentence
    // begin before it is not applied.
    rig.gateway.sendResultChanged(0, QStringLiteral("你好"), 800);
    rig.gateway.sendSentenceEnd(0, QStringLiteral("你好世界。"), 500, 1500);
    // Neither frame may end the session or yield a segment; each leaves a debug line. Text that is
    // not JSON has no name, so its length is logged, 8 characters here.
    rig.gateway.sendRaw(0, QStringLiteral("not json"));
    rig.gateway.sendRaw(0, QStringLiteral(R"({"header":{"name":"MysteryEvent"}})"));
    // Two segments from five frames: the sentence begin alone yields none.
    QTRY_COMPARE(segments.size(), 2);
    QTest::qWait(50);
    QCOMPARE(segments.size(), 2);
    const AsrSegment partial = segments[0].first().value<AsrSegment>();
    QCOMPARE(partial.startMs, 10000);
    QCOMPARE(partial.endMs, 10800);
    QCOMPARE(partial.text, QStringLiteral("你好"));
    QVERIFY(!partial.isFinal);
    const AsrSegment final = segments[1].first().value<AsrSegment>();
    QCOMPARE(final.startMs, 10500);
    QCOMPARE(final.endMs, 11500);
    QCOMPARE(final.text, QStringLiteral("你好世界。"));
    QVERIFY(final.isFinal);
    QCOMPARE(final.providerId, QStringLiteral("aliyun_nls"));
    QCOMPARE(m_log->count(QStringLiteral("DBG"), QStringLiteral("未识别的服务端帧 · name=MysteryEvent")), 1);
    QCOMPARE(m_log->count(QStringLiteral("DBG"), QStringLiteral("未识别的服务端帧 · name= · 8 字符")), 1);
    p.abort();
}

// Covers the whole reconnect budget of one session: three new connections after 1000, 2000 and
// 4000 ms, and an error at the fourth drop. Successful reconnects do not refill the budget.
void TestAliyunNlsProvider::dropsReconnectThreeTimesThenFail()
{
    Rig rig;
    QVERIFY(rig.setUp());
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy started(&p, &IAsrProvider::started);
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    QTRY_COMPARE(p.state(), State::Streaming);
    // 7 s of audio while streaming: the last 5 s stay for a replay.
    for (int i = 0; i < 70; ++i)
        p.pushPcm(chunk(i), 20000 + 100 * i);
    QTRY_COMPARE(rig.gateway.connections()[0].audio.size(), 70);
    QVERIFY(p.pendingBytes() <= AliyunNlsProvider::kStreamingBufferCap);
    // Trimming audio that was already sent is routine and must not be logged as an overflow.
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("PCM 缓冲溢出")), 0); // sent audio is not lost

    QElapsedTimer clock;
    clock.start();
    rig.gateway.drop(0);
    QTRY_COMPARE(p.state(), State::Reconnecting);
    // Pushed while no connection exists; it must follow the replayed audio and not overtake it.
    p.pushPcm(chunk(70), 27000); // queued for the new task
    QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.connections().size(), 2, 4000);
    // The bound lies 50 ms below the nominal delay of 1000 ms to allow for timer tolerance.
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(p.state(), State::Streaming);
    const MockNlsGateway::Connection& second = rig.gateway.connections()[1];
    QVERIFY(second.taskId() != rig.gateway.connections()[0].taskId());
    // 70 chunks of 100 ms went out and the last 5 s are kept, which is chunks 20 to 69. With chunk
    // 70 from the gap that makes 51.
    QTRY_COMPARE(rig.gateway.connections()[1].audio.size(), 51);
    QCOMPARE(rig.gateway.connections()[1].audio.first(), chunk(20)); // the last 5 s, then the new audio
    QCOMPARE(rig.gateway.connections()[1].audio.last(), chunk(70));
    // A reconnect stays inside the session, so started is not emitted again.
    QCOMPARE(started.size(), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProvider: 重连后补发缓冲 PCM 51 块")), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProvider: 1000ms 后重连 (1/3)")), 1);
    // A segment of the new task counts from its first audio.
    rig.gateway.sendSentenceEnd(1, QStringLiteral("接上了"), 0, 300);
    QSignalSpy segments(&p, &IAsrProvider::segmentReceived);
    QTRY_COMPARE(segments.size(), 1);
    // The first audio of the new task is chunk 20, recorded at 20000 + 20 * 100 = 22000. Keeping
    // the old origin would give 20000.
    QCOMPARE(segments[0].first().value<AsrSegment>().startMs, 22000);

    // Drops after successful reconnects still count: 2000 ms, 4000 ms, then the end.
    rig.gateway.drop(1);
    // The limits here and below leave room for the delays of 2000 and 4000 ms plus the handshake.
    QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.connections().size(), 3, 5000);
    QTRY_COMPARE(p.state(), State::Streaming);
    rig.gateway.drop(2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.connections().size(), 4, 7000);
    QTRY_COMPARE(p.state(), State::Streaming);
    rig.gateway.drop(3);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 3000);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("WebSocket 断开后重连失败,会话终止"));
    QCOMPARE(p.state(), State::Idle);
    QCOMPARE(p.pendingBytes(), 0);
    // A session that fails ends with errorOccurred alone; stopped is kept for sessions the user
    // ended.
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(started.size(), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProvider: 2000ms 后重连 (2/3)")), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProvider: 4000ms 后重连 (3/3)")), 1);
    QCOMPARE(m_log->count(QStringLiteral("ERR"), QStringLiteral("AliyunNlsProvider: 重连次数已达上限 (3), 放弃")), 1);
    // The token was reused from the cache for every attempt.
    QCOMPARE(rig.tokens.received().size(), 1);
}

void TestAliyunNlsProvider::stopWhileStreamingDrainsFinals()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // The gateway will not confirm the stop by itself, which leaves the provider in Stopping until
    // sendCompleted and lets late results be tested.
    rig.gateway.setAutoComplete(false);
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    QSignalSpy segments(&p, &IAsrProvider::segmentReceived);
    p.start(appKeySpec());
    QTRY_COMPARE(p.state(), State::Streaming);
    p.pushPcm(chunk(0), 0);
    p.stop();
    QCOMPARE(p.state(), State::Stopping);
    // isActive turns false as soon as stop is called, although the socket stays open to collect
    // the last results.
    QVERIFY(!p.isActive());
    p.pushPcm(chunk(1), 100); // after stop: dropped
    QTRY_VERIFY(!rig.gateway.connections()[0].stopFrame.isEmpty());
    const QJsonObject stopHeader = rig.gateway.connections()[0].stopFrame.value("header").toObject();
    QCOMPARE(stopHeader.value("task_id").toString(), rig.gateway.connections()[0].taskId());
    QCOMPARE(stopHeader.value("appkey").toString(), kAppKey);
    QVERIFY(!rig.gateway.connections()[0].stopFrame.contains("payload"));
    rig.gateway.sendSentenceEnd(0, QStringLiteral("最后一句"), 0, 100);
    QTRY_COMPARE(segments.size(), 1);
    QVERIFY(segments[0].first().value<AsrSegment>().isFinal);
    // The final sentence alone does not finish the session; stopped waits for the server's
    // completion.
    QCOMPARE(stopped.size(), 0);
    rig.gateway.sendCompleted(0);
    QTRY_COMPARE(stopped.size(), 1);
    // Tells a session the server completed from one that merely broke off, as in
    // stopDuringHandshakeNeverStreams.
    QVERIFY(p.serverCompleted());
    QCOMPARE(p.state(), State::Idle);
    // Just the chunk pushed before stop arrived; the one pushed afterwards was dropped.
    QCOMPARE(rig.gateway.connections()[0].audio.size(), 1);
    // The socket is closed normally.
    QTRY_COMPARE(rig.gateway.openCount(), 0);
}

void TestAliyunNlsProvider::stopDuringHandshakeNeverStreams()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // With both automatic answers off, the stop lands between the start frame and its
    // confirmation.
    rig.gateway.setAutoStart(false);
    rig.gateway.setAutoComplete(false);
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy started(&p, &IAsrProvider::started);
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    p.pushPcm(chunk(0), 0);
    QTRY_COMPARE(p.state(), State::Handshaking);
    p.stop();
    QTRY_VERIFY(!rig.gateway.connections()[0].stopFrame.isEmpty());
    // The task confirmation arrives after the user stopped: no streaming, no audio, no started().
    rig.gateway.sendStarted(0);
    QTest::qWait(100);
    QCOMPARE(p.state(), State::Stopping);
    QCOMPARE(started.size(), 0);
    QVERIFY(rig.gateway.connections()[0].audio.isEmpty());
    // The connection then breaks: the session ends with stopped(), without a reconnect.
    rig.gateway.drop(0);
    QTRY_COMPARE(stopped.size(), 1);
    QCOMPARE(p.state(), State::Idle);
    QVERIFY(!p.serverCompleted());
    // Longer than the first reconnect delay of 1000 ms, so a wrongly scheduled reconnect would
    // have shown up as a second connection.
    QTest::qWait(1300);
    QCOMPARE(rig.gateway.connections().size(), 1);
    QCOMPARE(errors.size(), 0);
}

void TestAliyunNlsProvider::stopWhileConnectingEndsAtOnce()
{
    Rig rig;
    QVERIFY(rig.setUp());
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    p.start(appKeySpec());
    // No socket exists yet, so there is nothing to drain and stopped is emitted within the call,
    // without running the event loop.
    p.stop();
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(p.state(), State::Idle);
    // The token arrives later and is ignored.
    QTRY_COMPARE(rig.tokens.received().size(), 1);
    QTest::qWait(300);
    QCOMPARE(rig.gateway.connections().size(), 0);
    QCOMPARE(stopped.size(), 1);
}

void TestAliyunNlsProvider::rejectedTokenIsRenewedOnce()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // The first token issued is mock-token-1, so the gateway refuses it; the renewed one is
    // mock-token-2 and passes.
    rig.gateway.setValidTokens({ QStringLiteral("mock-token-2") });
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy started(&p, &IAsrProvider::started);
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    // Reaching Streaming took two connections but just one started signal, and no error was shown
    // to the user.
    QTRY_COMPARE(p.state(), State::Streaming);
    QCOMPARE(started.size(), 1);
    QCOMPARE(rig.tokens.received().size(), 2); // the cache was dropped for the renewal
    QCOMPARE(rig.gateway.connections().size(), 2);
    QCOMPARE(rig.gateway.connections()[1].token, QStringLiteral("mock-token-2"));
    QVERIFY(rig.gateway.connections()[0].taskId() != rig.gateway.connections()[1].taskId());
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("AliyunNlsProvider: 服务端判 Token 无效,强制续期后重连 · status=40000001")),
        1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("后重连 (1/3)")), 0); // no reconnect attempt used

    // A renewed token that is rejected again before the task runs ends the session, masked.
    rig.gateway.setValidTokens({ QStringLiteral("never") });
    // This failure hits a running task, so a renewal is allowed again and leads to the third
    // connection. That one is refused before its task runs, which ends the session.
    rig.gateway.sendTaskFailed(1, 40000001, QStringLiteral("token mock-token-2 expired"));
    QTRY_COMPARE(rig.gateway.connections().size(), 3);
    QTRY_COMPARE(errors.size(), 1);
    // Masking keeps the first four characters and adds the length: mock-token- and one digit make
    // 12.
    QCOMPARE(errors.first().first().toString(),
        QStringLiteral("status=40000001 · Gateway:ACCESS_DENIED:The token 'mock***(12)' is invalid!"));
    QCOMPARE(p.state(), State::Idle);
}

void TestAliyunNlsProvider::handshakeTimeoutCountsAsDrop()
{
    Rig rig;
    QVERIFY(rig.setUp());
    rig.gateway.setAutoStart(false);
    AliyunNlsProvider& p = *rig.provider;
    // Must be set before start. The gateway accepts the socket but never confirms the task, so
    // this limit runs out.
    p.handshakeTimeoutMs = 300;
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    p.start(appKeySpec());
    QTRY_COMPARE(p.state(), State::Reconnecting);
    // state=2 is Handshaking: the time-out struck after the connection was up. It is then treated
    // like a lost connection, with a reconnect and not an error.
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("AliyunNlsProvider: 300ms 内未建立识别会话,按断线处理 · state=2")),
        1);
    QTRY_COMPARE(rig.gateway.openCount(), 0); // the stalled socket was dropped
    p.stop(); // while reconnecting: at once
    QCOMPARE(stopped.size(), 1);
    // Outlasts the reconnect delay of 1000 ms, so the unchanged connection count shows that stop
    // cancelled the pending attempt.
    QTest::qWait(1300);
    QCOMPARE(rig.gateway.connections().size(), 1);
}

void TestAliyunNlsProvider::bufferCapsDropOldestUnsentAudio()
{
    Rig rig;
    QVERIFY(rig.setUp());
    rig.gateway.setAutoStart(false);
    AliyunNlsProvider& p = *rig.provider;
    p.start(appKeySpec());
    // 50 s while connecting: 6 s of the oldest audio are lost.
    const QByteArray second(32000, 's');
    // The loop never returns to the event loop, so no token can arrive and the provider stays in
    // Connecting, which the log shows as state=1.
    for (int i = 0; i < 50; ++i)
        p.pushPcm(second, i * 1000);
    // Each push is 32000 bytes, one second. The buffer holds 44 of them, so pushes 45 to 50 each
    // drop the oldest second, 6000 ms in total.
    QCOMPARE(p.pendingBytes(), AliyunNlsProvider::kConnectingBufferCap);
    QCOMPARE(p.droppedMsTotal(), 6000);
    // Each overflow adds 1000 ms to the running total, so only the sixth push over the limit logs
    // 6000, hence the count of 1.
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("AliyunNlsProvider: PCM 缓冲溢出,丢弃未送出的音频 1000ms (本会话累计 6000ms,state=1)")),
        1);
    QTRY_VERIFY(!rig.gateway.connections().isEmpty() && !rig.gateway.connections()[0].startFrame.isEmpty());
    rig.gateway.sendStarted(0);
    // The 44 seconds that were kept are replayed in the blocks they were pushed in.
    QTRY_COMPARE(rig.gateway.connections()[0].audio.size(), 44);
    p.abort();
}

void TestAliyunNlsProvider::tokenFailureAndTaskFailureEndSession()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // Just one failure is scripted, so the second start below gets a normal token.
    rig.tokens.scriptStatuses({ 403 });
    rig.tokens.setFailureBody(QStringLiteral("Forbidden"), QStringLiteral("AccessKey %1 denied").arg(kKeyId));
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    QTRY_COMPARE(errors.size(), 1);
    // The server repeats the key id in its message. The error shows its first four characters and
    // its length, 17, which is enough to recognise it without exposing it.
    QCOMPARE(
        errors.first().first().toString(), QStringLiteral("Token 获取失败: Forbidden: AccessKey LTAI***(17) denied"));
    QCOMPARE(p.state(), State::Idle);

    // A task failure that is not a token renewal ends the session with the masked status text.
    p.start(appKeySpec());
    QTRY_COMPARE(p.state(), State::Streaming);
    rig.gateway.sendTaskFailed(0, 40270002, QStringLiteral("Gateway:BAD_REQUEST:appkey %1 not allowed").arg(kAppKey));
    QTRY_COMPARE(errors.size(), 2);
    QCOMPARE(errors.last().first().toString(),
        QStringLiteral("status=40270002 · Gateway:BAD_REQUEST:appkey AppK***(16) not allowed"));
    QCOMPARE(p.state(), State::Idle);
    QTRY_COMPARE(rig.gateway.openCount(), 0);
}

// A token is sent as a handshake header: one with a line break would add a header of the
// token server's choosing.
void TestAliyunNlsProvider::tokenWithLineBreakNeverReachesTheGateway()
{
    Rig rig;
    QVERIFY(rig.setUp());
    // Takes the place of the Rig's token server, because the reply body has to be written by hand.
    orvanta::test::MockHttpServer tokens;
    QVERIFY(tokens.listen());
    tokens.setHandler([](const orvanta::test::MockHttpServer::Request&) {
        orvanta::test::MockHttpServer::Reply reply;
        // The raw string literal spans two source lines, so Token.Id holds a real line feed and
        // not an escape. Joining the lines would remove what is being tested.
        reply.body = R"({"Token":{"Id":"tok
X-Injected: 1","ExpireTime":4102444800}})";
        return reply;
    });
    rig.service.setEndpoint(tokens.baseUrl() + QStringLiteral("/"));
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
        QStringLiteral("Token 获取失败: 响应 Token.Id 含控制字符或非 ASCII 字符"));
    QCOMPARE(p.state(), State::Idle);
    // Refused before a connection is opened, so the text never gets into a handshake.
    QCOMPARE(rig.gateway.connections().size(), 0);
    QCOMPARE(tokens.requests().size(), 1); // a refused token is no transient failure
}

void TestAliyunNlsProvider::abortIsSilent()
{
    Rig rig;
    QVERIFY(rig.setUp());
    AliyunNlsProvider& p = *rig.provider;
    QSignalSpy stopped(&p, &IAsrProvider::stopped);
    QSignalSpy errors(&p, &IAsrProvider::errorOccurred);
    p.start(appKeySpec());
    // The request is already under way and still reaches the server; the answer then meets an idle
    // provider and must not open a connection.
    p.abort(); // while the token is on its way
    QCOMPARE(p.state(), State::Idle);
    QTRY_COMPARE(rig.tokens.received().size(), 1);
    QTest::qWait(200);
    QCOMPARE(rig.gateway.connections().size(), 0);
    p.start(appKeySpec());
    QTRY_COMPARE(p.state(), State::Streaming);
    p.abort();
    // Unlike stop, abort closes a streaming session without waiting for last results, and neither
    // stopped nor errorOccurred is emitted.
    QTRY_COMPARE(rig.gateway.openCount(), 0);
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(errors.size(), 0);
}

void TestAliyunNlsProvider::framesParse()
{
    using P = AliyunNlsProvider::ParsedResponse;
    // The status text contains a bearer value of 12 characters, which parsing must mask before the
    // text can reach a log or an error signal.
    const P failed = AliyunNlsProvider::parseServerFrame(QStringLiteral(
        R"({"header":{"name":"TaskFailed","status":40000001,"status_text":"bad Bearer abcdefghijkl"}})"));
    QCOMPARE(failed.kind, P::TaskFailed);
    QCOMPARE(failed.status, 40000001);
    QCOMPARE(failed.error, QStringLiteral("status=40000001 · bad Bearer abcd***(12)"));
    const P end = AliyunNlsProvider::parseServerFrame(
        QStringLiteral(R"({"header":{"name":"SentenceEnd"},"payload":{"begin_time":10.9,"time":20,"result":""}})"));
    QCOMPARE(end.kind, P::SentenceEnd);
    // The fraction is cut off, not rounded: 10.9 becomes 10. The empty result does not stop the
    // frame from counting as a sentence end.
    QCOMPARE(end.beginMs, 10);
    QCOMPARE(end.timeMs, 20);
    // Valid JSON, but an array and not an object, so there is no header to read.
    QCOMPARE(AliyunNlsProvider::parseServerFrame(QStringLiteral("[1]")).kind, P::Unknown);
    // A time no recording can hold, or a sentence ending before it begins, makes the frame one
    // not understood, never a wrapped time or a negative duration.
    for (const char* frame : { R"({"header":{"name":"SentenceEnd"},"payload":{"begin_time":1e300,"time":2}})",
             R"({"header":{"name":"SentenceEnd"},"payload":{"begin_time":0,"time":-1e300}})",
             R"({"header":{"name":"SentenceEnd"},"payload":{"begin_time":30,"time":20}})",
             R"({"header":{"name":"TranscriptionResultChanged"},"payload":{"time":-1,"result":"x"}})",
             R"({"header":{"name":"SentenceBegin"},"payload":{"time":"12"}})" })
        QCOMPARE(AliyunNlsProvider::parseServerFrame(QString::fromLatin1(frame)).kind, P::Unknown);
    // The name is kept exactly as the server spelled it, so that a log line about an unfamiliar
    // frame shows what really arrived.
    QCOMPARE(AliyunNlsProvider::parseServerFrame(QStringLiteral(R"({"header":{"name":"sentenceend"}})")).name,
        QStringLiteral("sentenceend"));
}

QTEST_GUILESS_MAIN(TestAliyunNlsProvider)
#include "tst_aliyunnlsprovider.moc"
