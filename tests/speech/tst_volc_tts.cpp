/*
 * Drives the speech client against a local mock HTTP server and checks what it sends, how it joins
 * the replies and how it reports failures. Each test gets a new server and client; a test then
 * swaps the server's handler or the client's limits and calls run(), which waits for the single
 * callback. The mock answers with audio and word times worked out from the text it received, so
 * expected totals follow from the input length. The classify and frontendWords tables call the
 * parsing functions directly and send no request. The development variable and the stored
 * authentication flag are process-wide, so they outlive the client.
 */
#include "speech/VolcTtsClient.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "speech/TtsWav.h"
#include "support/MockHttpServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using orvanta::ConfigManager;
using orvanta::Singleton;
using orvanta::test::MockHttpServer;
using namespace orvanta::services::tts;

namespace {

// Length of the fake audio per character. A full chunk of 300 characters thus lasts 3000 ms, and
// the offsets expected below are multiples of this value.
constexpr int kMsPerChar = 10;

VolcCredentials credentials()
{
    VolcCredentials c;
    c.appId = QStringLiteral("app-4711");
    c.accessToken = QStringLiteral("tok-secret-abcdef");
    c.voiceId = QStringLiteral("S_account_voice");
    return c;
}

QByteArray wavOfMs(qint64 ms)
{
    WavInfo info;
    info.sampleRate = 24000;
    info.channels = 1;
    info.bitsPerSample = 16;
    // 24000 samples per second at 2 bytes each make 48 bytes per millisecond. The longest use,
    // 500000 ms, needs 24,000,000 bytes and still fits an int.
    info.pcm = QByteArray(int(ms * 48), '\x10');
    return buildWav(info);
}

// A successful reply: kMsPerChar of audio and one word per character of the chunk.
QByteArray successBody(const QString& chunk, bool validWords = true)
{
    QJsonArray words;
    for (int i = 0; i < chunk.size(); ++i) { // the tests speak only BMP characters
        QJsonObject word { { QStringLiteral("word"), QString(chunk.at(i)) },
            { QStringLiteral("start_time"), i * kMsPerChar + 0.7 },
            { QStringLiteral("end_time"), (i + 1) * kMsPerChar } };
        // Only the second word loses its start time, so the reply is otherwise well formed and its
        // audio stays usable.
        if (!validWords && i == 1)
            word.remove(QStringLiteral("start_time"));
        words.append(word);
    }
    const QByteArray frontend
        = QJsonDocument(QJsonObject { { QStringLiteral("words"), words } }).toJson(QJsonDocument::Compact);
    const QJsonObject body { { QStringLiteral("code"), 3000 }, { QStringLiteral("message"), QStringLiteral("Success") },
        { QStringLiteral("data"), QString::fromLatin1(wavOfMs(chunk.size() * kMsPerChar).toBase64()) },
        { QStringLiteral("addition"), QJsonObject { { QStringLiteral("frontend"), QString::fromUtf8(frontend) } } } };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QJsonObject bodyOf(const MockHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Handlers recognize a chunk by its text. The request carries no chunk number, and a retry has the
// same text but a new request id.
QString chunkOf(const MockHttpServer::Request& request)
{
    return bodyOf(request).value(QStringLiteral("request")).toObject().value(QStringLiteral("text")).toString();
}

MockHttpServer::Reply jsonReply(int status, const QByteArray& body)
{
    MockHttpServer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// The default handler: it answers with audio for exactly the text in the request, which lets tests
// predict durations and word times.
MockHttpServer::Reply speak(const MockHttpServer::Request& request)
{
    return jsonReply(200, successBody(chunkOf(request)));
}

// Three sentences that each fill a chunk of their own.
QString threeChunkText()
{
    // Each sentence has 251 characters, or 753 bytes. Two would take 1506 bytes, over the 900 a
    // chunk may hold, so they cannot be packed together. The different characters let a handler
    // pick out one chunk.
    return QStringLiteral("甲").repeated(250) + QStringLiteral("。") + QStringLiteral("乙").repeated(250)
        + QStringLiteral("。") + QStringLiteral("丙").repeated(250) + QStringLiteral("。");
}

} // namespace

class TestVolcTts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void longTextGoesInChunksAndJoinsWithShiftedWords();
    void voiceChoosesTheCluster();
    void rateLimitedChunkGivesUpAfterThreeBackoffs();
    void authFailureSetsTheFlagAndSuccessClearsIt();
    void failuresFoundAtOnceComeAfterTheCall();
    void networkFailuresRetryOncePerChunk();
    void plainHttpElsewhereIsRefusedBeforeSending();
    void stalledTransferTimesOutWithoutRetry();
    void badRepliesEndTheCall();
    void audioFarLongerThanItsTextEndsTheCall();
    void classify_data();
    void classify();
    void frontendWords_data();
    void frontendWords();

private:
    // Sends one text and blocks until the callback has come, so the tests read as straight code. A
    // failed wait or a second callback marks the test as failed, but run() still returns.
    TtsResult run(const QString& text, const VolcTtsParams& params = {}, const VolcCredentials& c = credentials());

    QTemporaryDir m_dir;
    // Both objects have the test as parent and are also deleted by init(). Deleting a child takes
    // it off its parent's list, so it is not freed twice.
    MockHttpServer* m_server = nullptr;
    VolcTtsClient* m_client = nullptr;
};

void TestVolcTts::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The configuration is one object for the whole process. It is loaded from a path in the
    // temporary directory, so the run does not read the settings of the user who starts it.
    Singleton<ConfigManager>::instance().load(m_dir.filePath(QStringLiteral("config.ini")));
    qputenv("ORVANTA_DEV", "1"); // plain http to loopback is allowed only in development mode
    // A value inherited from the shell would otherwise be visible to the code under test.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
}

void TestVolcTts::init()
{
    // Qt Test calls this before each test function. The pointers are null the first time, which
    // delete accepts. A new client drops the delays, timeouts, limits and request count left by
    // the test before, and a new server drops its handler and recorded requests.
    delete m_server;
    delete m_client;
    m_server = new MockHttpServer(this);
    QVERIFY(m_server->listen());
    m_server->setHandler(speak);
    m_client = new VolcTtsClient(this);
    // Listening has to come first, because the address handed to the client depends on the port
    // the server got.
    m_client->setEndpoint(QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tts")));
}

TtsResult TestVolcTts::run(const QString& text, const VolcTtsParams& params, const VolcCredentials& c)
{
    std::optional<TtsResult> result;
    int calls = 0;
    m_client->synthesize(c, text, params, [&](const TtsResult& r) {
        result = r;
        ++calls;
    });
    // The Qt Test macros leave the enclosing function with a bare return, which does not compile
    // in a function that returns a result. Inside a lambda they leave only the lambda. The wait
    // also runs the event loop, without which no reply would arrive.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000); }();
    QTest::qWait(50); // a second callback would show up here
    [&] { QCOMPARE(calls, 1); }();
    // After a timeout there is no result, so a default one is returned and the caller's own checks
    // can go on.
    return result.value_or(TtsResult {});
}

void TestVolcTts::longTextGoesInChunksAndJoinsWithShiftedWords()
{
    const QString text = QStringLiteral("字").repeated(2000);
    VolcTtsParams params;
    params.voice = QStringLiteral("BV700_streaming");
    params.speed = 1.2;
    params.pitch = 0.9;
    const TtsResult result = run(text, params);
    QVERIFY2(result.ok, qPrintable(result.message));
    // 2000 characters at 300 per chunk make six full chunks and one of 200. With no failure there
    // is one request per chunk.
    QCOMPARE(result.chunks, 7);
    QCOMPARE(result.requests, 7);
    QCOMPARE(m_client->requestCount(), 7);
    QCOMPARE(result.chars, 2000);
    QCOMPARE(result.httpStatus, 200);
    QCOMPARE(result.serviceCode, 3000);

    const QList<MockHttpServer::Request>& requests = m_server->requests();
    QCOMPARE(requests.size(), 7);
    // Collects the request ids. A set drops duplicates, so its size of 7 at the end proves that no
    // two chunks shared an id.
    QSet<QString> reqids;
    QString sent;
    for (const MockHttpServer::Request& request : requests) {
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/v1/tts"));
        // The scheme is followed by a semicolon, not by the usual space. The real token travels in
        // this header, while the token field of the body holds a fixed word.
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer;tok-secret-abcdef"));
        QVERIFY(request.headers.value("content-type").startsWith("application/json"));
        QVERIFY(!request.body.contains("S_account_voice")); // the account's voice id is never sent
        const QJsonObject body = bodyOf(request);
        const QJsonObject app = body.value(QStringLiteral("app")).toObject();
        // Comparing whole objects also catches a field that was added by accident. The outer
        // parentheses are needed because the preprocessor would otherwise split the macro's
        // arguments at the commas between the braces.
        QCOMPARE(app,
            (QJsonObject { { QStringLiteral("appid"), QStringLiteral("app-4711") },
                { QStringLiteral("token"), QStringLiteral("access_token") },
                { QStringLiteral("cluster"), QStringLiteral("volcano_tts") } }));
        QCOMPARE(body.value(QStringLiteral("user")).toObject(),
            (QJsonObject { { QStringLiteral("uid"), QStringLiteral("orvanta") } }));
        QCOMPARE(body.value(QStringLiteral("audio")).toObject(),
            (QJsonObject { { QStringLiteral("voice_type"), QStringLiteral("BV700_streaming") },
                { QStringLiteral("encoding"), QStringLiteral("wav") }, { QStringLiteral("rate"), 24000 },
                { QStringLiteral("speed_ratio"), 1.2 }, { QStringLiteral("pitch_ratio"), 0.9 } }));
        QJsonObject req = body.value(QStringLiteral("request")).toObject();
        // The id and the text differ from request to request. Taking them out leaves a constant
        // object that can be compared as a whole.
        const QString reqid = req.take(QStringLiteral("reqid")).toString();
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(
                                       QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
                    .match(reqid)
                    .hasMatch());
        reqids.insert(reqid);
        const QString chunk = req.take(QStringLiteral("text")).toString();
        QVERIFY(chunk.toUtf8().size() <= 900);
        sent += chunk;
        QCOMPARE(req,
            (QJsonObject { { QStringLiteral("text_type"), QStringLiteral("plain") },
                { QStringLiteral("operation"), QStringLiteral("query") }, { QStringLiteral("with_frontend"), 1 },
                { QStringLiteral("frontend_type"), QStringLiteral("unitTson") },
                { QStringLiteral("with_timestamp"), 1 } }));
    }
    QCOMPARE(reqids.size(), 7);
    // The chunks joined in order of arrival give the text again, so nothing was lost, repeated or
    // sent out of order.
    QCOMPARE(sent, text);

    const std::optional<WavInfo> wav = parseWav(result.wav);
    QVERIFY(wav);
    QCOMPARE(wav->sampleRate, 24000);
    // 2000 characters of 10 ms each give 20000 ms, and the joined WAV must agree with the reported
    // duration.
    QCOMPARE(result.durationMs, 2000 * kMsPerChar);
    QCOMPARE(wav->durationMs(), result.durationMs);
    QCOMPARE(result.words.size(), 2000);
    // Word 300 is the first of chunk 2, word 1800 the first of chunk 7: shifted by what came before.
    QCOMPARE(result.words.at(0).startMs, 0);
    QCOMPARE(result.words.at(300).startMs, 300 * kMsPerChar);
    QCOMPARE(result.words.at(1800).startMs, 1800 * kMsPerChar);
    QCOMPARE(result.words.last().endMs, 2000 * kMsPerChar);
}

void TestVolcTts::voiceChoosesTheCluster()
{
    // The requests are cleared first so that index 0 belongs to this call. If nothing was sent,
    // value(0) gives an empty request and the comparison fails instead of reading past the end.
    const auto sentAudio = [this](const VolcTtsParams& params) {
        m_server->clearRequests();
        run(QStringLiteral("你好。"), params);
        const QJsonObject body = bodyOf(m_server->requests().value(0));
        return qMakePair(body.value(QStringLiteral("app")).toObject().value(QStringLiteral("cluster")).toString(),
            body.value(QStringLiteral("audio")).toObject().value(QStringLiteral("voice_type")).toString());
    };
    VolcTtsParams params;
    params.voice = QStringLiteral("S_clone01");
    QCOMPARE(sentAudio(params), qMakePair(QStringLiteral("volcano_icl"), QStringLiteral("S_clone01")));
    // The prefix is matched with its case: "S_" selects the other cluster, "s_" does not.
    params.voice = QStringLiteral("s_lower");
    QCOMPARE(sentAudio(params).first, QStringLiteral("volcano_tts"));
    // An empty voice is replaced by the client's default voice, not by the voice id in the
    // credentials.
    params.voice.clear();
    QCOMPARE(sentAudio(params), qMakePair(QStringLiteral("volcano_tts"), VolcTtsClient::defaultVoice()));
}

void TestVolcTts::rateLimitedChunkGivesUpAfterThreeBackoffs()
{
    m_client->setBackoff(60, 8000);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> times;
    m_server->setHandler([&](const MockHttpServer::Request& request) {
        // The arrival times are taken on the server, so the gaps measured below are the ones a
        // real service would see. Index 0 is chunk 1, and indexes 1 to 4 are the four tries of
        // chunk 2.
        times << clock.elapsed();
        if (chunkOf(request).startsWith(QStringLiteral("乙")))
            return jsonReply(429, R"({"code":3003,"message":"busy"})");
        return speak(request);
    });
    const TtsResult result = run(threeChunkText());
    QVERIFY(!result.ok);
    QCOMPARE(result.kind, TtsErrorKind::RateLimited);
    QCOMPARE(result.message, QStringLiteral("第 2/3 段：被限流（HTTP 429，code 3003：busy）；已退避重试 3 次仍被限流"));
    // One request for the first chunk, then the first try and three retries of the second: 1 + 4 =
    // 5.
    QCOMPARE(result.requests, 5);
    QCOMPARE(result.chunks, 3);
    QCOMPARE(result.httpStatus, 429);
    QCOMPARE(result.serviceCode, 3003);
    // The audio of chunk 1 had already arrived, yet a failed call hands out no partial result.
    QVERIFY(result.wav.isEmpty());
    QCOMPARE(times.size(), 5); // chunk 3 is never sent
    // Back-off doubles: 60, 120, 240 ms before the three retries.
    QVERIFY2(times[2] - times[1] >= 60 && times[3] - times[2] >= 120 && times[4] - times[3] >= 240,
        qPrintable(QStringLiteral("%1 %2 %3 %4").arg(times[1]).arg(times[2]).arg(times[3]).arg(times[4])));
}

void TestVolcTts::authFailureSetsTheFlagAndSuccessClearsIt()
{
    m_server->setHandler([](const MockHttpServer::Request&) {
        // The service repeats the token and the app id in its text. Both must appear as asterisks
        // in the message, since that text is shown to the user.
        return jsonReply(403, R"({"code":3001,"message":"grant denied for tok-secret-abcdef / app-4711"})");
    });
    TtsResult result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::AuthFailed);
    QCOMPARE(result.message,
        QStringLiteral("音色未授权或不存在（HTTP 403，code 3001：grant denied for *** / ***）。克隆声多为未下单激活 / "
                       "已过期，请到火山引擎控制台「声音复刻」确认该音色可用"));
    // The flag is read through a static function and not from the client, so other code can see it
    // without holding the result. It stays set until a later call succeeds, which the second half
    // checks.
    QVERIFY(TtsCredentialStore::lastAuthFailed());

    m_server->setHandler(speak);
    result = run(QStringLiteral("你好。"));
    QVERIFY(result.ok);
    QVERIFY(!TtsCredentialStore::lastAuthFailed());
}

void TestVolcTts::failuresFoundAtOnceComeAfterTheCall()
{
    VolcCredentials noToken = credentials();
    noToken.accessToken.clear();
    bool called = false;
    TtsResult result;
    // run() is not used here because it could not tell whether the callback came during the call
    // or after it. A callback from inside synthesize() would reach the caller before it had
    // finished its own setup.
    m_client->synthesize(noToken, QStringLiteral("你好，世界。"), {}, [&](const TtsResult& r) {
        called = true;
        result = r;
    });
    QVERIFY(!called);
    QTRY_VERIFY(called);
    QCOMPARE(result.kind, TtsErrorKind::CredentialsMissing);
    QCOMPARE(
        result.message, QStringLiteral("没有配置火山 TTS 凭据（AppID / Access Token）。请在「设置 → 配音」里填写"));
    QCOMPARE(result.requests, 0);
    // The counts are filled in even though nothing was sent: six characters including the
    // punctuation, in one chunk.
    QCOMPARE(result.chars, 6);
    QCOMPARE(result.chunks, 1);

    // Only white space remains, so there are no chunks at all. The credentials are valid here,
    // which shows that the empty text is what stops the call.
    result = run(QStringLiteral(" \n\t "));
    QCOMPARE(result.kind, TtsErrorKind::InvalidRequest);
    QCOMPARE(result.message, QStringLiteral("口播文本为空"));
    QCOMPARE(result.chunks, 0);
    QCOMPARE(result.requests, 0);
    QCOMPARE(m_server->requests().size(), 0);
}

void TestVolcTts::networkFailuresRetryOncePerChunk()
{
    m_client->setNetworkRetryDelayMs(50);
    // Every connection of the first post of each chunk is dropped (Qt resends such a request
    // itself with the same reqid before it gives up): each chunk then needs its own retry.
    QHash<QString, QString> firstReqid;
    m_server->setHandler([&](const MockHttpServer::Request& request) {
        const QString chunk = chunkOf(request);
        const QString reqid
            = bodyOf(request).value(QStringLiteral("request")).toObject().value(QStringLiteral("reqid")).toString();
        // For a chunk not seen before, value() returns the given id, so the comparison holds and
        // the request is dropped. Qt's own resend has the same id and is dropped too. The client's
        // retry has a new id and gets an answer.
        if (firstReqid.value(chunk, reqid) == reqid) {
            firstReqid.insert(chunk, reqid);
            MockHttpServer::Reply drop;
            drop.silent = true;
            return drop;
        }
        return speak(request);
    });
    TtsResult result = run(threeChunkText());
    QVERIFY2(result.ok, qPrintable(result.message));
    // Three chunks with one failed and one successful request each. Resends made by Qt are not
    // counted, as the client does not see them.
    QCOMPARE(result.requests, 6);

    // Nobody listens: one retry, then the failure.
    QTcpServer closed;
    // The system picks a free port, and closing the server leaves its number without a listener. A
    // connection to it is then refused at once instead of waiting for a timeout.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    m_client->setEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/tts").arg(port)));
    result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::Network);
    QCOMPARE(result.message, QStringLiteral("网络连接失败（Qt 错误 1）"));
    QCOMPARE(result.requests, 2);
    // No HTTP reply ever came, so the status stays 0.
    QCOMPARE(result.httpStatus, 0);
}

void TestVolcTts::plainHttpElsewhereIsRefusedBeforeSending()
{
    // The host lies in a range reserved for documentation. Development mode is on at this point,
    // so the refusal shows that the exception covers loopback only.
    m_client->setEndpoint(QUrl(QStringLiteral("http://192.0.2.1/api/v1/tts")));
    TtsResult result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::Network);
    QVERIFY2(result.message.startsWith(QStringLiteral("云服务地址不安全")), qPrintable(result.message));
    QCOMPARE(result.requests, 0);

    qunsetenv("ORVANTA_DEV");
    m_client->setEndpoint(QUrl(m_server->baseUrl() + QStringLiteral("/api/v1/tts")));
    result = run(QStringLiteral("你好。"));
    // The variable is set again before the checks because a failing QCOMPARE leaves the function.
    // Later tests would otherwise run without it and see their loopback requests refused.
    qputenv("ORVANTA_DEV", "1");
    QCOMPARE(result.kind, TtsErrorKind::Network);
    QCOMPARE(result.requests, 0);
    QCOMPARE(m_server->requests().size(), 0);
}

void TestVolcTts::stalledTransferTimesOutWithoutRetry()
{
    QTcpServer silent; // accepts and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    m_client->setEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/tts").arg(silent.serverPort())));
    m_client->setTransferTimeoutMs(300);
    // The short delay would let a wrong retry happen quickly. The count of one request shows that
    // a timeout, unlike a refused connection, is not tried again.
    m_client->setNetworkRetryDelayMs(50);
    const TtsResult result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::Network);
    QCOMPARE(result.message, QStringLiteral("请求超时，服务端没有在时限内返回"));
    QCOMPARE(result.requests, 1);
}

// A server that answers every chunk with 500 s of audio (24 MB) would otherwise grow the call's
// WAV to hundreds of megabytes.
void TestVolcTts::audioFarLongerThanItsTextEndsTheCall()
{
    // The reply is built once and captured by reference because it is so large. In Base64 the
    // audio takes about 32,000,000 characters, just under 32 MiB.
    const QByteArray huge = QJsonDocument(QJsonObject { { QStringLiteral("code"), 3000 },
                                              { QStringLiteral("data"), QString::fromLatin1(wavOfMs(500000).toBase64()) } })
                                .toJson(QJsonDocument::Compact);
    m_server->setHandler([&huge](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        reply.body = huge;
        return reply;
    });
    const TtsResult result = run(QStringLiteral("字").repeated(2000));
    QVERIFY(!result.ok);
    QCOMPARE(result.kind, TtsErrorKind::BadAudio);
    QVERIFY2(result.message.startsWith(QStringLiteral("第 1 段音频 500000ms")), qPrintable(result.message));
    // The call ends at the first of seven chunks, so the length is checked as each reply arrives
    // and not after joining.
    QCOMPARE(result.requests, 1);
    QVERIFY(result.wav.isEmpty());
}

void TestVolcTts::badRepliesEndTheCall()
{
    // Success without audio.
    m_server->setHandler([](const MockHttpServer::Request&) { return jsonReply(200, R"({"code":3000,"data":""})"); });
    TtsResult result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::BadAudio);
    QCOMPARE(result.message, QStringLiteral("服务端返回成功但没有音频数据"));

    // Audio that is not a WAV, in the second of three chunks.
    m_server->setHandler([](const MockHttpServer::Request& request) {
        if (chunkOf(request).startsWith(QStringLiteral("乙")))
            return jsonReply(200, R"({"code":3000,"data":"bm90IGEgd2F2"})");
        return speak(request);
    });
    result = run(threeChunkText());
    QCOMPARE(result.kind, TtsErrorKind::BadAudio);
    QCOMPARE(result.message, QStringLiteral("第 2 段音频解析失败：不是 WAV（缺 RIFF/WAVE 头）"));
    // The first chunk succeeds, the second fails, and the third is not sent.
    QCOMPARE(result.requests, 2);

    // A redirect is handed back, not followed: the token goes nowhere else.
    m_server->clearRequests();
    m_server->setHandler([this](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply = jsonReply(302, "{}");
        reply.headers << qMakePair(
            QByteArray("Location"), (m_server->baseUrl() + QStringLiteral("/elsewhere")).toUtf8());
        return reply;
    });
    result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::ServerError);
    QCOMPARE(result.httpStatus, 302);
    // The server records all paths, so a followed redirect would show up here as a second request.
    QCOMPARE(m_server->requests().size(), 1);

    // A reply larger than the cap is cut off.
    m_client->setMaxReplyBytes(4096);
    m_server->setHandler(speak);
    // 40 characters give 400 ms, or 19200 bytes of audio even before Base64, well above the cap of
    // 4096.
    result = run(QStringLiteral("字").repeated(40));
    QCOMPARE(result.kind, TtsErrorKind::ServerError);
    QCOMPARE(result.message, QStringLiteral("响应过大 (超过 4096 字节)"));
    // The same client serves the remaining cases of this test, and their replies would not fit
    // into 4096 bytes either.
    m_client->setMaxReplyBytes(32 * 1024 * 1024);

    // Keys the client does not know are masked as well.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return jsonReply(500, R"({"code":1,"message":"upstream key sk-0123456789abcdef0123 rejected"})");
    });
    result = run(QStringLiteral("你好。"));
    QCOMPARE(result.kind, TtsErrorKind::ServerError);
    // The key is not one of the client's credentials, so it has to be recognized by its form.
    QVERIFY2(!result.message.contains(QStringLiteral("0123456789abcdef")), qPrintable(result.message));

    // One chunk with broken word timings: the audio is whole, the words are gone.
    m_server->setHandler([](const MockHttpServer::Request& request) {
        const QString chunk = chunkOf(request);
        return jsonReply(200, successBody(chunk, !chunk.startsWith(QStringLiteral("乙"))));
    });
    result = run(threeChunkText());
    QVERIFY(result.ok);
    QCOMPARE(result.durationMs, 753 * kMsPerChar);
    // Bad timings in one chunk remove the words of all three, because a list with a gap would no
    // longer match the audio. The call still succeeds, with 3 × 251 characters giving 7530 ms.
    QVERIFY(result.words.isEmpty());
}

void TestVolcTts::classify_data()
{
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<QString>("message");

    // The enum travels through the table as an int, so it needs neither a registered Qt type nor a
    // text form for failure messages.
    const auto K = [](TtsErrorKind k) { return int(k); };
    const QString authText = QStringLiteral("鉴权失败（HTTP %1，code %2：%3）。请检查 AppID 与 Access Token");
    const QString voicePrefix
        = QStringLiteral("音色未授权或不存在（HTTP %1，code %2：%3）。克隆声多为未下单激活 / 已过期，"
                         "请到火山引擎控制台「声音复刻」确认该音色可用");
    // Status 0 means that no HTTP reply came, so the Qt error number alone decides. Refused
    // connections may be retried; the canceled and TLS rows may not.
    QTest::newRow("refused") << 1 << 0 << QByteArray() << K(TtsErrorKind::Network) << true
                             << QStringLiteral("网络连接失败（Qt 错误 1）");
    QTest::newRow("proxy refused") << 101 << 0 << QByteArray() << K(TtsErrorKind::Network) << true
                                   << QStringLiteral("网络连接失败（Qt 错误 101）");
    QTest::newRow("canceled") << 5 << 0 << QByteArray() << K(TtsErrorKind::Network) << false
                              << QStringLiteral("请求超时，服务端没有在时限内返回");
    QTest::newRow("tls") << 6 << 0 << QByteArray() << K(TtsErrorKind::Network) << false
                         << QStringLiteral("网络错误（Qt 错误 6）");
    // Qt reports 401 as a network error as well (204). The HTTP status wins, so the user reads
    // about credentials and not about the network.
    QTest::newRow("401") << 204 << 401 << QByteArray(R"({"code":3001,"message":"bad"})") << K(TtsErrorKind::AuthFailed)
                         << false << authText.arg(401).arg(3001).arg(QStringLiteral("bad"));
    // The code picks the advice: 3050 speaks of the voice even on a 401. The body has no message,
    // so its raw text is quoted instead.
    QTest::newRow("401 with 3050") << 204 << 401 << QByteArray(R"({"code":3050})") << K(TtsErrorKind::AuthFailed)
                                   << false << voicePrefix.arg(401).arg(3050).arg(QStringLiteral(R"({"code":3050})"));
    QTest::newRow("3050 on 200") << 0 << 200 << QByteArray(R"({"code":3050,"message":"m"})")
                                 << K(TtsErrorKind::AuthFailed) << false << voicePrefix.arg(200).arg(3050).arg("m");
    // Code 3001 alone is ambiguous. A message that hints at credentials makes it an authentication
    // failure, status 429 makes it a rate limit, and otherwise the request itself is at fault.
    QTest::newRow("3001 with auth hint") << 0 << 400 << QByteArray(R"({"code":3001,"message":"Invalid AppID"})")
                                         << K(TtsErrorKind::AuthFailed) << false
                                         << authText.arg(400).arg(3001).arg(QStringLiteral("Invalid AppID"));
    QTest::newRow("3001 on 429") << 0 << 429 << QByteArray(R"({"code":3001,"message":"slow"})")
                                 << K(TtsErrorKind::RateLimited) << true
                                 << QStringLiteral("被限流（HTTP 429，code 3001：slow）");
    QTest::newRow("3001 otherwise") << 0 << 400 << QByteArray(R"({"code":3001,"message":"bad text"})")
                                    << K(TtsErrorKind::InvalidRequest) << false
                                    << QStringLiteral("请求不被接受（HTTP 400，code 3001：bad text）");
    // The HTTP status can be 200 while the service refuses, so success cannot be read from the
    // status alone.
    QTest::newRow("3005 on 200") << 0 << 200 << QByteArray(R"({"code":3005,"message":"busy"})")
                                 << K(TtsErrorKind::RateLimited) << true
                                 << QStringLiteral("被限流（HTTP 200，code 3005：busy）");
    // The service code outranks the status here: a plain 500 would be a server error.
    QTest::newRow("3011 on 500") << 0 << 500 << QByteArray(R"({"code":3011,"message":"x"})")
                                 << K(TtsErrorKind::InvalidRequest) << false
                                 << QStringLiteral("请求不被接受（HTTP 500，code 3011：x）");
    // The body is not JSON, so the code is reported as 0 and the text is quoted with its runs of
    // white space reduced to single spaces.
    QTest::newRow("404 plain text") << 0 << 404 << QByteArray("  no\n such   page ") << K(TtsErrorKind::InvalidRequest)
                                    << false << QStringLiteral("请求不被接受（HTTP 404，code 0：no such page）");
    QTest::newRow("503 empty") << 0 << 503 << QByteArray() << K(TtsErrorKind::ServerError) << false
                               << QStringLiteral("服务端处理失败（HTTP 503，code 0：(空响应)）");
    QTest::newRow("200 other code") << 0 << 200 << QByteArray(R"({"code":3030,"message":"e"})")
                                    << K(TtsErrorKind::ServerError) << false
                                    << QStringLiteral("服务端处理失败（HTTP 200，code 3030：e）");
    // The JSON parser turns both escapes into real control characters. The message must show them
    // as visible text again, or an escape sequence could act on a terminal and a line break could
    // split a log entry.
    QTest::newRow("control characters shown")
        << 0 << 500 << QByteArray(R"({"code":1,"message":"a\u001b[2Jb\nc"})") << K(TtsErrorKind::ServerError) << false
        << QStringLiteral("服务端处理失败（HTTP 500，code 1：a\\u001b[2Jb\\u000ac）");
}

void TestVolcTts::classify()
{
    QFETCH(int, networkError);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(bool, retryable);
    QFETCH(QString, message);
    const ResponseVerdict verdict = classifyVolcResponse(networkError, status, body);
    QCOMPARE(int(verdict.kind), kind);
    QCOMPARE(verdict.retryable, retryable);
    QCOMPARE(verdict.message, message);
}

void TestVolcTts::frontendWords_data()
{
    QTest::addColumn<QJsonObject>("addition");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("firstEnd");
    // Two wrappers for the two shapes the service may use: the first stores the JSON as a string,
    // the second as a real object.
    const auto text = [](const char* json) {
        return QJsonObject { { QStringLiteral("frontend"), QString::fromUtf8(json) } };
    };
    const auto object = [](const char* json) {
        return QJsonObject { { QStringLiteral("frontend"), QJsonDocument::fromJson(json).object() } };
    };
    QTest::newRow("as text") << text(
        R"({"words":[{"word":"a","start_time":0,"end_time":10.9},{"word":"b","start_time":10,"end_time":20}]})")
                             << 2 << qint64(10);
    QTest::newRow("as object") << object(R"({"words":[{"word":"a","start_time":5,"end_time":9}]})") << 1 << qint64(9);
    // The second word starts at 9 although the first ends at 10. One millisecond is tolerated,
    // while the 2 ms of the next row reject the list.
    QTest::newRow("overlap of 1 ms allowed")
        << object(R"({"words":[{"word":"a","start_time":0,"end_time":10},{"word":"b","start_time":9,"end_time":20}]})")
        << 2 << qint64(10);
    QTest::newRow("overlap of 2 ms") << object(
        R"({"words":[{"word":"a","start_time":0,"end_time":10},{"word":"b","start_time":8,"end_time":20}]})")
                                     << 0 << qint64(-1);
    // One bad word empties the whole list, including the good word before it. This rule is what
    // removes the words in the broken-timing case of badRepliesEndTheCall.
    QTest::newRow("missing start") << object(
        R"({"words":[{"word":"a","start_time":0,"end_time":10},{"word":"b","end_time":20}]})")
                                   << 0 << qint64(-1);
    QTest::newRow("empty word") << object(R"({"words":[{"word":"","start_time":0,"end_time":10}]})") << 0 << qint64(-1);
    QTest::newRow("end before start") << object(R"({"words":[{"word":"a","start_time":10,"end_time":5}]})") << 0
                                      << qint64(-1);
    // Text that cannot be parsed gives an empty list and no error, because the audio is still
    // usable without timings.
    QTest::newRow("not json") << text("{oops") << 0 << qint64(-1);
    QTest::newRow("absent") << QJsonObject() << 0 << qint64(-1);
}

void TestVolcTts::frontendWords()
{
    QFETCH(QJsonObject, addition);
    QFETCH(int, count);
    QFETCH(qint64, firstEnd);
    const QList<TtsWord> words = parseFrontendWords(addition);
    QCOMPARE(words.size(), count);
    // With no words there is nothing to look at, so the -1 in those rows is only a filler.
    if (count > 0)
        QCOMPARE(words.first().endMs, firstEnd); // truncated to whole milliseconds
}

// The client needs an event loop but no window, so a QCoreApplication is enough and the test runs
// without a display. The moc include below is required because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestVolcTts)
#include "tst_volc_tts.moc"
