#include "speech/FlashRecognizerClient.h"

#include "speech/AliyunTokenService.h"
#include "speech/AudioExtractor.h"
#include "support/LogCapture.h"
#include "support/MockHttpServer.h"
#include "support/MockTokenServer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using orvanta::test::LogCapture;
using orvanta::test::MockHttpServer;
using orvanta::test::MockTokenServer;
using namespace orvanta::services::asr;

namespace
{

constexpr char kFlashKeyId[] = "LTAI5tFlashKeyId";
constexpr char kFlashSecret[] = "flash-secret-0123456789";
constexpr char kFlashAppKey[] = "AppKeyFlash12345";

// Fields other than status and body keep their defaults, so a caller can still adjust the reply
// before returning it, as noHttpResponseIsRetried() does with silent.
MockHttpServer::Reply json(int status, const QByteArray& body)
{
    MockHttpServer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Parses the raw request target as a relative URL and reads the token from its query. A request
// without the parameter gives an empty string, which fails the comparison with an expected token.
QString tokenOf(const MockHttpServer::Request& request)
{
    return QUrlQuery(QUrl(QString::fromLatin1(request.target))).queryItemValue(QStringLiteral("token"));
}

} // namespace

// Members are destroyed in reverse order of declaration, so the log capture, whose file lies
// inside m_dir, goes before the temporary directory is removed. Keep m_dir declared first.
class TestFlashRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsWholeFileAndParsesSentences();
    void rateLimitedRetriesThenFails();
    void idleTimeoutRetriedTwice();
    void rejectedTokenRenewedOnce();
    void failuresBeforeAnyRequest_data();
    void failuresBeforeAnyRequest();
    void noHttpResponseIsRetried();
    void cancelWhileTokenIsFetched();
    void parseResponse_data();
    void parseResponse();
    void secretsMasked();

private:
    // Needs init() to have run, because it reads the token service and the address of the
    // listening recognition server.
    std::unique_ptr<FlashRecognizerClient> makeClient();
    BatchAsrResult run(FlashRecognizerClient& client, qint64 offsetMs = 0, const QString& path = QString());

    // Holds the shared WAV, the log file and the files that single data rows create, and deletes
    // whatever is left when the test object dies.
    QTemporaryDir m_dir;
    QString m_wav;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MockTokenServer> m_tokens;
    std::unique_ptr<MockHttpServer> m_flash;
    std::unique_ptr<AliyunTokenService> m_tokenService;
};

void TestFlashRecognizer::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mocks
    // A value inherited from the calling shell would otherwise reach the code under test.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    // QSignalSpy stores signal arguments as QVariants, so the result type has to be known to the
    // meta-type system before the first spy is made.
    registerBatchAsrMetaTypes();
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<LogCapture>(m_dir.filePath(QStringLiteral("test.log")));
    m_wav = m_dir.filePath(QStringLiteral("audio.wav"));
    QFile file(m_wav);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The samples follow a pattern instead of staying zero, so a shifted or reordered upload would
    // differ from the file. Values wrap at 256: index 20 gives 260, stored as 4.
    QByteArray pcm(16000, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 13);
    // The file is flushed and closed when the local QFile goes out of scope, so it is complete
    // before the first test reads it.
    file.write(AudioExtractor::buildWavHeader(pcm.size()) + pcm);
}

// Qt Test calls this before each test function and also before each data row, so rows cannot see
// each other's requests, tokens or changed credentials. Both servers listen before their addresses
// are handed out, here for the token service and in makeClient() for the recognizer.
void TestFlashRecognizer::init()
{
    // The mock gets the same secret that the token service is given below; the two must stay
    // equal.
    m_tokens = std::make_unique<MockTokenServer>(QString::fromLatin1(kFlashSecret));
    QVERIFY(m_tokens->listen());
    m_flash = std::make_unique<MockHttpServer>();
    QVERIFY(m_flash->listen());
    m_tokenService = std::make_unique<AliyunTokenService>();
    m_tokenService->setCredentials(kFlashKeyId, kFlashSecret);
    m_tokenService->setEndpoint(m_tokens->url());
    m_log->mark();
}

// Runs after failed tests too. The token service goes first because it is configured with the
// address of the token server, which is released last.
void TestFlashRecognizer::cleanup()
{
    m_tokenService.reset();
    m_flash.reset();
    m_tokens.reset();
}

std::unique_ptr<FlashRecognizerClient> TestFlashRecognizer::makeClient()
{
    auto client = std::make_unique<FlashRecognizerClient>(m_tokenService.get());
    client->appKey = QString::fromLatin1(kFlashAppKey);
    // The endpoint already carries a query, so the client has to append its parameters to it;
    // sendsWholeFileAndParsesSentences() checks that x=1 survives in front of them.
    client->endpoint = QUrl(m_flash->baseUrl() + QStringLiteral("/stream/v1/FlashRecognizer?x=1"));
    // A 20 ms base keeps tests with retries short. Only rateLimitedRetriesThenFails() raises it,
    // to measure the delays.
    client->retryBaseMs = 20;
    return client;
}

// Runs one recognition to its end and returns the result carried by finished. An empty path
// selects the shared WAV. A default-constructed result comes back if the signal fires inside
// recognize(), does not arrive within 15 seconds, or arrives more than once, so callers notice
// through their own comparisons.
BatchAsrResult TestFlashRecognizer::run(FlashRecognizerClient& client, qint64 offsetMs, const QString& path)
{
    QSignalSpy spy(&client, &IBatchAsrProvider::finished);
    BatchAsrRequest request;
    request.wavPath = path.isEmpty() ? m_wav : path;
    request.offsetMs = offsetMs;
    client.recognize(request);
    // A spy that is already filled means finished was emitted before recognize() returned, which
    // counts as a failure here: callers must be able to rely on an asynchronous signal. The limit
    // leaves room for the longest test, whose retry delays add up to 1000 + 2000 + 4000 = 7000 ms.
    if (!spy.isEmpty() || !spy.wait(15000))
        return BatchAsrResult {};
    // Keeps the event loop turning a little longer so that a second, unwanted finished would be
    // recorded and caught by the size check.
    QTest::qWait(30);
    return spy.size() == 1 ? spy.at(0).at(0).value<BatchAsrResult>() : BatchAsrResult {};
}

// The reply lists its sentences out of order and mixes in a blank one, an end before its start, a
// fractional time and two equal starts, so one request covers all the clean-up of segments.
void TestFlashRecognizer::sendsWholeFileAndParsesSentences()
{
    m_flash->setHandler([](const MockHttpServer::Request&) {
        return json(200,
            R"({"status":20000000,"message":"SUCCESS","task_id":"t-1","flash_result":{"duration":1500,"completed":true,)"
            R"("sentences":[{"text":"第二句","begin_time":800,"end_time":700},{"text":"  ","begin_time":0,"end_time":10},)"
            R"({"text":" 第一句 ","begin_time":100.9,"end_time":600},{"text":"同时","begin_time":800,"end_time":900}]}})");
    });
    auto client = makeClient();
    // The offset of 60000 ms is added to each sentence time, as for a file that starts one minute
    // into a longer recording.
    const BatchAsrResult result = run(*client, 60000);
    QVERIFY2(result.ok, qPrintable(result.detail));

    QCOMPARE(m_flash->requests().size(), 1);
    const MockHttpServer::Request& request = m_flash->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    // Compares the whole target, so adding, renaming or reordering a query parameter in the client
    // breaks this test.
    QCOMPARE(request.target,
        QByteArray("/stream/v1/FlashRecognizer?x=1&appkey=AppKeyFlash12345&token=mock-token-1&format=wav"
                   "&sample_rate=16000&enable_inverse_text_normalization=true"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/octet-stream"));
    // The token travels in the query only, not in a header.
    QVERIFY(!request.headers.contains("authorization"));
    QFile wav(m_wav);
    QVERIFY(wav.open(QIODevice::ReadOnly));
    // The body must equal the file byte for byte, WAV header included, with no form or JSON
    // wrapping.
    QCOMPARE(request.body, wav.readAll());

    // Blank sentences dropped, times truncated and shifted, ends raised to starts, sorted stably.
    QCOMPARE(result.segments.size(), 3);
    QCOMPARE(result.segments[0].text, QStringLiteral("第一句"));
    // 100.9 is cut to 100, and 60000 + 100 gives 60100. Rounding would give 60101.
    QCOMPARE(result.segments[0].startMs, 60100);
    QCOMPARE(result.segments[1].text, QStringLiteral("第二句"));
    // This sentence runs from 800 to 700, so its end is raised to 800 and becomes 60800 after the
    // shift. The next one also starts at 800 and stays behind it because it came later in the
    // reply.
    QCOMPARE(result.segments[1].endMs, 60800);
    QCOMPARE(result.segments[2].text, QStringLiteral("同时"));
    for (const AsrSegment& s : result.segments) {
        QVERIFY(s.isFinal && s.words.isEmpty());
        QCOMPARE(s.providerId, QStringLiteral("aliyun_flash"));
    }
    // The duration is the service's own figure and is not shifted by the offset.
    QCOMPARE(result.serviceDurationMs, 1500);
    QCOMPARE(result.taskId, QStringLiteral("t-1"));
    QCOMPARE(result.requestCount, 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("FlashRecognizerClient: 识别完成 · 3 句 · 服务端时长 1500ms · 请求 1 次 · task=t-1")),
        1);
}

// Each request is answered with 429, so the client uses up its retries: one first attempt plus
// three more makes four requests, with the pause doubling each time. The arrival times are taken
// in the server handler, so they measure real gaps between requests.
void TestFlashRecognizer::rateLimitedRetriesThenFails()
{
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    m_flash->setHandler([&](const MockHttpServer::Request&) {
        at << clock.elapsed();
        return json(429, "Too many requests");
    });
    auto client = makeClient();
    client->retryBaseMs = 1000; // the real delays
    const BatchAsrResult result = run(*client);
    QCOMPARE(result.error, BatchAsrError::RateLimited);
    // The body is not JSON, so the detail is built from the HTTP status alone.
    QCOMPARE(result.detail, QStringLiteral("FlashRecognizer HTTP 429"));
    QVERIFY(result.message.startsWith(QStringLiteral("阿里云限制了请求频率（HTTP 429）")));
    QCOMPARE(result.requestCount, 4);
    QCOMPARE(at.size(), 4);
    const QList<qint64> expected { 1000, 2000, 4000 };
    for (int i = 0; i < 3; ++i) {
        const qint64 gap = at[i + 1] - at[i];
        // Accepts from 10% early up to one second late. For the first gap that means 900 ms up to,
        // but not including, 2000 ms, which absorbs timer inaccuracy and a busy machine.
        QVERIFY2(gap >= expected[i] * 9 / 10 && gap < expected[i] + 1000, qPrintable(QString::number(gap)));
    }
    QCOMPARE(
        m_log->count(QStringLiteral("WRN"), QStringLiteral("FlashRecognizerClient: 请求失败，准备第 3/3 次重试")), 1);
}

// The HTTP status is 200 and the failure stands only in the body. This status has its own cap of
// two retries, hence three requests instead of the four seen with 429; the "idle timeout" row of
// parseResponse_data() expects the same cap as a retry limit of 2.
void TestFlashRecognizer::idleTimeoutRetriedTwice()
{
    m_flash->setHandler([](const MockHttpServer::Request&) {
        return json(200, R"({"status":40000004,"message":"IDLE_TIMEOUT","task_id":"t-9"})");
    });
    auto client = makeClient();
    const BatchAsrResult result = run(*client);
    QCOMPARE(result.error, BatchAsrError::Timeout);
    QCOMPARE(result.requestCount, 3);
    QCOMPARE(result.detail, QStringLiteral("FlashRecognizer status=40000004 · IDLE_TIMEOUT · task_id=t-9"));
    // The user-facing message is the advice followed by the complete detail in parentheses.
    QCOMPARE(result.message,
        QStringLiteral("极速版提交后 50 秒内没有返回结果，请稍后重试（FlashRecognizer status=40000004 · IDLE_TIMEOUT · "
                       "task_id=t-9）"));
}

// The server refuses every token, so the client renews once, tries again and then gives up.
// Without the limit of one renewal this would loop for as long as the service answers 403.
void TestFlashRecognizer::rejectedTokenRenewedOnce()
{
    m_flash->setHandler([](const MockHttpServer::Request&) { return json(403, "<html>Forbidden</html>"); });
    auto client = makeClient();
    const BatchAsrResult result = run(*client);
    QCOMPARE(result.error, BatchAsrError::AuthFailed);
    QCOMPARE(result.detail, QStringLiteral("FlashRecognizer status=403 · Forbidden"));
    QCOMPARE(result.requestCount, 2);
    QCOMPARE(m_tokens->received().size(), 2); // the forced renewal
    // The mock numbers its tokens, so a different number on the second request proves that the new
    // token was used and not the cached one.
    QCOMPARE(tokenOf(m_flash->requests()[0]), QStringLiteral("mock-token-1"));
    QCOMPARE(tokenOf(m_flash->requests()[1]), QStringLiteral("mock-token-2"));
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("服务端判 Token 无效，强制刷新后重试一次")), 1);
}

// In the file column an empty name selects the shared WAV. A size of -1 means that no file is
// created, which leaves missing.wav absent on purpose.
void TestFlashRecognizer::failuresBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("appKey");
    QTest::addColumn<bool>("withAccessKey");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing.wav" << qint64(-1) << kFlashAppKey << true << int(BatchAsrError::BadAudio)
                             << "FlashRecognizer 音频文件不存在或为空"
                             << "语音识别出错：FlashRecognizer 音频文件不存在或为空";
    // 100 * 1024 * 1024 is 104857600, so this file is one byte over the limit.
    QTest::newRow("over 100 MB") << "big.wav" << qint64(104857601) << kFlashAppKey << true << int(BatchAsrError::BadAudio)
                                 << "FlashRecognizer 音频 104857601 字节超过极速版 100MB 上限"
                                 << "语音识别出错：FlashRecognizer 音频 104857601 字节超过极速版 100MB 上限";
    // Three spaces count as no key at all, so the check must ignore surrounding blanks.
    QTest::newRow("blank appkey") << "" << qint64(-1) << "   " << true << int(BatchAsrError::AuthFailed)
                                  << "缺少 appKey"
                                  << "未填写 AppKey，请在语音识别设置中补全（缺少 appKey）";
    // A token that cannot be obtained is reported with the Network kind, yet the message still
    // advises on credentials, because the detail keeps the text of the underlying cause.
    QTest::newRow("no access key") << "" << qint64(-1) << kFlashAppKey << false << int(BatchAsrError::Network)
                                   << "FlashRecognizer 网络错误 · 获取 Token 失败：阿里云 AccessKey / Secret 未配置"
                                   << "阿里云凭据未配置，请在语音识别设置中填写（FlashRecognizer 网络错误 · 获取 Token "
                                      "失败：阿里云 AccessKey / Secret 未配置）";
}

void TestFlashRecognizer::failuresBeforeAnyRequest()
{
    QFETCH(QString, file);
    QFETCH(qint64, size);
    QFETCH(QString, appKey);
    QFETCH(bool, withAccessKey);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, message);

    const QString path = file.isEmpty() ? m_wav : m_dir.filePath(file);
    if (size >= 0) {
        // The inner scope closes the file before the client opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse
    }
    // Replaces the credentials set by init(); the next row gets them back when init() runs again.
    if (!withAccessKey)
        m_tokenService->setCredentials(QString(), QString());
    auto client = makeClient();
    client->appKey = appKey;
    const BatchAsrResult result = run(*client, 0, path);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.detail, detail);
    QCOMPARE(result.message, message);
    // Neither server may be contacted: these failures are found locally, before a token is
    // requested or audio is sent.
    QVERIFY(m_flash->requests().isEmpty());
    QVERIFY(m_tokens->received().isEmpty());
    // Removes the large file at once instead of keeping it until the temporary directory is
    // deleted.
    if (size >= 0)
        QFile::remove(path);
}

// The server drops two connections and answers the third. Qt's own resend uses up the second, so
// the client sees one failure and one success and reports two requests, although the handler ran
// three times. The final reply has no sentences and no completed field and still counts as
// success.
void TestFlashRecognizer::noHttpResponseIsRetried()
{
    int calls = 0;
    m_flash->setHandler([&calls](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply = json(200, R"({"status":20000000,"flash_result":{"sentences":[]}})");
        reply.silent = ++calls <= 2; // Qt itself resends once on a connection closed without a reply
        return reply;
    });
    auto client = makeClient();
    const BatchAsrResult result = run(*client);
    QVERIFY2(result.ok, qPrintable(result.detail));
    QCOMPARE(result.requestCount, 2);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("FlashRecognizer 网络错误 (无 HTTP 响应)")), 1);
}

// Calls the client directly instead of through run(), because the cancel has to fall between
// recognize() and the first turn of the event loop.
void TestFlashRecognizer::cancelWhileTokenIsFetched()
{
    auto client = makeClient();
    QSignalSpy spy(client.get(), &IBatchAsrProvider::finished);
    BatchAsrRequest request;
    request.wavPath = m_wav;
    client->recognize(request);
    client->cancel();
    // After cancel() the client is idle at once, but finished is delivered later from the event
    // loop, in line with the asynchronous rule that run() enforces.
    QVERIFY(spy.isEmpty());
    QVERIFY(!client->isBusy());
    QTest::qWait(300); // the token arrives meanwhile and is ignored
    // Exactly one signal: the late token must neither start an upload nor produce a second result.
    QCOMPARE(spy.size(), 1);
    const auto result = spy.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Cancelled);
    QCOMPARE(result.message, QStringLiteral("已取消"));
    QVERIFY(m_flash->requests().isEmpty());
}

// Each row gives an HTTP status and body with the expected verdict: the error kind, whether a
// plain retry makes sense, whether the token must be renewed, and a retry cap, where -1 is
// expected in the rows without a cap of their own.
void TestFlashRecognizer::parseResponse_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<bool>("renew");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("detail");

    const int none = int(BatchAsrError::None);
    // Silence is a success without an error, even under HTTP 500, so here the status in the body
    // outranks the HTTP one.
    QTest::newRow("silence, any http") << 500 << QByteArray(R"({"status":41010105,"message":"SILENT"})") << true << none
                                       << false << false << -1 << "";
    QTest::newRow("no flash_result") << 200 << QByteArray(R"({"status":20000000})") << false
                                     << int(BatchAsrError::BadRequest) << false << false << -1
                                     << "FlashRecognizer 响应缺少 flash_result";
    // An explicit false refuses the reply, whereas a missing completed field is accepted, as
    // noHttpResponseIsRetried() shows.
    QTest::newRow("not completed") << 200 << QByteArray(R"({"status":20000000,"flash_result":{"completed":false}})")
                                   << false << int(BatchAsrError::BadRequest) << false << false << -1
                                   << "FlashRecognizer 服务端标记识别未完成 (completed=false)";
    // The detail joins status, message and task_id with dots; rows whose body has no task_id
    // expect that part to be left out.
    QTest::newRow("billing") << 200 << QByteArray(R"({"status":40000010,"message":"FREE_TRIAL_EXPIRED","task_id":"t"})")
                             << false << int(BatchAsrError::Billing) << false << false << -1
                             << "FlashRecognizer status=40000010 · FREE_TRIAL_EXPIRED · task_id=t";
    // The reverse of the silence row: a success status in the body does not rescue an HTTP 500,
    // and the request may be repeated.
    QTest::newRow("success status, http 500")
        << 500 << QByteArray(R"({"status":20000000,"message":"x"})") << false << int(BatchAsrError::ServerError) << true
        << false << -1 << "FlashRecognizer status=20000000 · x";
    // The HTTP status decides the error kind while the body still asks for a new token, so both
    // flags are set together.
    QTest::newRow("429 keeps renew flag")
        << 429 << QByteArray(R"({"status":40000001,"message":"TOKEN"})") << false << int(BatchAsrError::RateLimited)
        << true << true << -1 << "FlashRecognizer status=40000001 · TOKEN";
    // Without a status in the body the HTTP code decides. The request is not marked for a plain
    // retry, since only a new token could change the answer.
    QTest::newRow("unknown on 403") << 403 << QByteArray(R"({"message":"denied"})") << false
                                    << int(BatchAsrError::AuthFailed) << false << true << -1
                                    << "FlashRecognizer HTTP 403 · denied";
    QTest::newRow("html 502") << 502 << QByteArray("<html/>") << false << int(BatchAsrError::ServerError) << true
                              << false << -1 << "FlashRecognizer HTTP 502";
    // An unreadable body is a permanent failure here but retryable under 502, so the HTTP status
    // decides whether to try again.
    QTest::newRow("html 400") << 400 << QByteArray("<html/>") << false << int(BatchAsrError::BadRequest) << false
                              << false << -1 << "FlashRecognizer 响应解析失败 (HTTP 400)";
    // Times no recording can hold refuse the reply instead of wrapping round to a negative time.
    for (const char* time : { "1e300", "-1e300", "-5", "9.1e15" }) {
        // The first sentence is valid, so the rows also show that one bad time rejects the whole
        // reply instead of dropping a single segment. 9.1e15 would still fit into a qint64, which
        // means the accepted range is narrower than the integer type.
        QTest::newRow(qPrintable(QStringLiteral("sentence at %1").arg(QLatin1String(time))))
            << 200
            << (QByteArray(R"({"status":20000000,"flash_result":{"sentences":[{"text":"a","begin_time":0,"end_time":10},)")
                   + R"({"text":"b","begin_time":)" + time + R"(,"end_time":20}]}})")
            << false << int(BatchAsrError::BadRequest) << false << false << -1 << "FlashRecognizer 响应时间越界";
    }
    QTest::newRow("idle timeout") << 200 << QByteArray(R"({"status":40000004,"message":"m"})") << false
                                  << int(BatchAsrError::Timeout) << true << false << 2
                                  << "FlashRecognizer status=40000004 · m";
}

void TestFlashRecognizer::parseResponse()
{
    QFETCH(int, http);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, kind);
    QFETCH(bool, retryable);
    QFETCH(bool, renew);
    QFETCH(int, limit);
    QFETCH(QString, detail);
    // Offset 0 and an empty list of secrets keep shifting and masking out of these rows.
    const FlashParseOutcome outcome = FlashRecognizerClient::parseResponse(http, body, 0, {});
    QCOMPARE(outcome.result.ok, ok);
    QCOMPARE(int(outcome.result.error), kind);
    QCOMPARE(outcome.retryable, retryable);
    QCOMPARE(outcome.tokenInvalid, renew);
    QCOMPARE(outcome.retryLimit, limit);
    QCOMPARE(outcome.result.detail, detail);
    // The HTTP status is passed through unchanged, also for the silence row, which succeeds under
    // 500.
    QCOMPARE(outcome.result.httpStatus, http);
}

// The service may echo credentials in its error text. Each listed secret is replaced by asterisks
// and its length: the 6 and 7 character ones vanish completely, while the 10 character one keeps
// its first four characters, giving abcd***(10).
void TestFlashRecognizer::secretsMasked()
{
    const QByteArray body = R"({"status":40000003,"message":"bad appkey AppKey1 token tok123 and abcdefghij"})";
    const FlashParseOutcome outcome = FlashRecognizerClient::parseResponse(
        200, body, 0, { QStringLiteral("tok123"), QStringLiteral("AppKey1"), QStringLiteral("abcdefghij") });
    QCOMPARE(outcome.result.detail,
        QStringLiteral("FlashRecognizer status=40000003 · bad appkey ***(7) token ***(6) and abcd***(10)"));
    // The message embeds the detail, so the masking has to happen before the message is built or
    // be applied to it as well.
    QVERIFY(!outcome.result.message.contains(QLatin1String("tok123")));
}

// Runs on a QCoreApplication, which supplies the event loop for the spies and servers without
// needing a display. The moc include has to follow because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestFlashRecognizer)
#include "tst_flashrecognizer.moc"
