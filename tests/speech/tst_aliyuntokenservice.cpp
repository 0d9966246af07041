/*
 * Qt Test cases drive the Aliyun token service against mock HTTP servers in the same process,
 * covering signing, caching, retries, refusals and error masking. A typical case starts a server,
 * points a fresh service at it, calls fetchToken and spins the event loop until the callback has
 * stored a result, then compares that result with the requests the server received. The cases
 * share one log capture and the ORVANTA_DEV environment variable, both set up before the first
 * case runs. At the end the whole log is searched for the test credentials, so it also covers what
 * the earlier cases wrote.
 */
#include "speech/AliyunTokenService.h"

#include "support/LogCapture.h"
#include "support/MockHttpServer.h"
#include "support/MockTokenServer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta::services::asr;
using orvanta::test::MockTokenServer;

namespace
{

// The lengths matter: clientErrorFailsAtOnceMasked expects the masked forms to report 19
// characters for this id and 23 for the secret below.
const QString kTokenKeyId = QStringLiteral("LTAI5tKeyIdForTests");
const QString kTokenSecret = QStringLiteral("SecretValueForTests0123");

// Collects the results of fetchToken calls.
struct Results {
    // Results are kept in order of arrival, so the size tells a case how many fetches have
    // answered.
    QList<AliyunTokenResult> list;
    AliyunTokenService::Callback callback()
    {
        // The lambda holds a plain pointer to this object, so a Results must stay alive and in
        // place while a fetch can still answer.
        return [this](const AliyunTokenResult& r) { list.append(r); };
    }
};

} // namespace

class TestAliyunTokenService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void requestCarriesExactSignedParameters();
    void cachedTokenIsReusedUntilAnHourBeforeExpiry();
    void forceRefreshAlwaysAsks();
    void serviceUnavailableIsRetriedThreeTimes();
    void missingResponseIsRetried();
    void clientErrorFailsAtOnceMasked();
    void expiryOutOfRangeIsRefused_data();
    void expiryOutOfRangeIsRefused();
    void missingCredentialsSendNothing();
    void plainHttpOutsideDevelopmentIsRefused();
    void encoding_data();
    void encoding();
    void endpointsAndDelays();

private:
    // The service signs with kTokenSecret, so the server passed in must be built with the same
    // secret for its signature check to succeed.
    std::unique_ptr<AliyunTokenService> newService(MockTokenServer& server);

    // Declared before m_log so that it is destroyed after it: the log capture is gone before the
    // directory holding its file is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<orvanta::test::LogCapture> m_log;
};

void TestAliyunTokenService::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    // Cleared so that a value inherited from the calling environment cannot influence the cases.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_log = std::make_unique<orvanta::test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
}

void TestAliyunTokenService::init()
{
    // Counts in a case start from this mark. Without it, the zero retry warnings expected by
    // clientErrorFailsAtOnceMasked would be spoiled by the retry cases that run before it.
    m_log->mark();
}

void TestAliyunTokenService::cleanupTestCase()
{
    // No credential reached any log line of these cases.
    QFile file(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    // Guards the two checks below: an empty log, or one the service never wrote to, would pass
    // them without proving anything.
    QVERIFY(all.contains(QStringLiteral("AliyunTokenService")));
    QVERIFY(!all.contains(kTokenKeyId));
    QVERIFY(!all.contains(kTokenSecret));
}

std::unique_ptr<AliyunTokenService> TestAliyunTokenService::newService(MockTokenServer& server)
{
    auto service = std::make_unique<AliyunTokenService>();
    service->setCredentials(kTokenKeyId, kTokenSecret);
    service->setEndpoint(server.url());
    return service;
}

void TestAliyunTokenService::requestCarriesExactSignedParameters()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    auto service = newService(server);
    QSignalSpy refreshed(service.get(), &AliyunTokenService::tokenRefreshed);
    Results results;
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 1);

    QCOMPARE(server.received().size(), 1);
    const MockTokenServer::Received& r = server.received().first();
    QVERIFY(r.signatureValid);
    // The whole list is compared, so a parameter that is added, dropped or renamed fails here even
    // if the signature still verifies.
    QCOMPARE(r.names,
        (QStringList { "AccessKeyId", "Action", "Format", "RegionId", "Signature", "SignatureMethod", "SignatureNonce",
            "SignatureVersion", "Timestamp", "Version" }));
    QCOMPARE(r.params.value("AccessKeyId"), kTokenKeyId);
    QCOMPARE(r.params.value("Action"), QStringLiteral("CreateToken"));
    QCOMPARE(r.params.value("Format"), QStringLiteral("JSON"));
    QCOMPARE(r.params.value("RegionId"), QStringLiteral("cn-shanghai"));
    QCOMPARE(r.params.value("SignatureMethod"), QStringLiteral("HMAC-SHA1"));
    QCOMPARE(r.params.value("SignatureVersion"), QStringLiteral("1.0"));
    QCOMPARE(r.params.value("Version"), QStringLiteral("2019-02-28"));
    // A lowercase UUID without braces. The anchored pattern makes the whole value match, not just
    // a part of it.
    QVERIFY(QRegularExpression(
        QRegularExpression::anchoredPattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))
                .match(r.params.value("SignatureNonce"))
                .hasMatch());
    const QDateTime stamp = QDateTime::fromString(r.params.value("Timestamp"), Qt::ISODate);
    // The trailing Z makes the ISO parse yield UTC. Without it the stamp would be read as local
    // time and be off by the zone's offset.
    QVERIFY(r.params.value("Timestamp").endsWith(QLatin1Char('Z')));
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    const AliyunTokenResult& result = results.list.first();
    QVERIFY(result.ok);
    QCOMPARE(result.token, QStringLiteral("mock-token-1"));
    QCOMPARE(result.httpStatus, 200);
    QVERIFY(result.errorMessage.isEmpty());
    // The mock grants 24 hours by default; a minute of slack absorbs the time the exchange takes.
    QVERIFY(qAbs(result.expireAtMs - (QDateTime::currentMSecsSinceEpoch() + 24 * 3600 * 1000LL)) < 60000);
    // The server states the expiry in whole seconds and the service keeps milliseconds, so the
    // last three digits are zero.
    QCOMPARE(result.expireAtMs % 1000, 0);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunTokenService: Token 获取成功 · 过期于 ")), 1);

    // A wrong secret does not give a token: the mock checks the signature.
    service->setCredentials(kTokenKeyId, QStringLiteral("NotTheRightSecret"));
    // The first token is still good for about 24 hours, so this fetch reaches the server only
    // because changing the secret dropped the cache.
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 2);
    QVERIFY(!results.list.last().ok);
    QCOMPARE(results.list.last().httpStatus, 400);
    QVERIFY(results.list.last().errorMessage.startsWith(QStringLiteral("SignatureDoesNotMatch: ")));
}

void TestAliyunTokenService::cachedTokenIsReusedUntilAnHourBeforeExpiry()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    auto service = newService(server);
    Results results;
    // Without a cache, two calls in a row send two requests.
    service->fetchToken(results.callback());
    // Issued before the event loop runs, so the first call has no answer yet. The count of two
    // shows that overlapping fetches are not merged.
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 2);
    QCOMPARE(server.received().size(), 2);
    // The third is served from the cache, after the call has returned.
    QSignalSpy refreshed(service.get(), &AliyunTokenService::tokenRefreshed);
    service->fetchToken(results.callback());
    // Still two right after the call: a cached answer is also delivered later through the event
    // loop, so callers see one order of events in both cases.
    QCOMPARE(results.list.size(), 2);
    QTRY_COMPARE(results.list.size(), 3);
    QCOMPARE(server.received().size(), 2);
    QCOMPARE(results.list.last().token, QStringLiteral("mock-token-2"));
    // Status 0 marks a result that came without an HTTP exchange.
    QCOMPARE(results.list.last().httpStatus, 0);
    QCOMPARE(refreshed.size(), 0);

    // A token 59 minutes from expiry is not used; one 61 minutes from it is.
    server.setTokenLifetimeSecs(59 * 60);
    // A forced refresh is needed to replace the cached 24-hour token with the short one. That is
    // request 3; the plain fetch after it finds 59 minutes left, under the hour, and sends request
    // 4.
    service->fetchToken(results.callback(), AliyunTokenService::FetchPolicy::ForceRefresh);
    QTRY_COMPARE(results.list.size(), 4);
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 5);
    QCOMPARE(server.received().size(), 4);
    server.setTokenLifetimeSecs(61 * 60);
    // Request 5 brings a token with 61 minutes left, so the plain fetch that follows is served
    // from the cache and the count stays at 5.
    service->fetchToken(results.callback(), AliyunTokenService::FetchPolicy::ForceRefresh);
    QTRY_COMPARE(results.list.size(), 6);
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 7);
    QCOMPARE(server.received().size(), 5);

    // New credentials drop the cache.
    service->setCredentials(kTokenKeyId, kTokenSecret); // unchanged: cache kept
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 8);
    QCOMPARE(server.received().size(), 5);
    // A different key id with the same secret is enough to drop the cache, taking the count from 5
    // to 6.
    service->setCredentials(kTokenKeyId + QStringLiteral("2"), kTokenSecret);
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 9);
    QCOMPARE(server.received().size(), 6);
}

void TestAliyunTokenService::forceRefreshAlwaysAsks()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    auto service = newService(server);
    Results results;
    for (int i = 0; i < 3; ++i) {
        service->fetchToken(results.callback(), AliyunTokenService::FetchPolicy::ForceRefresh);
        // Waiting in the loop means a fresh token is already cached in rounds two and three, so
        // three requests prove the cache is bypassed.
        QTRY_COMPARE(results.list.size(), i + 1);
    }
    QCOMPARE(server.received().size(), 3);
}

void TestAliyunTokenService::serviceUnavailableIsRetriedThreeTimes()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    // One first attempt plus three retries use up all four entries.
    server.scriptStatuses({ 503, 503, 503, 503 });
    auto service = newService(server);
    QSignalSpy failed(service.get(), &AliyunTokenService::tokenFailed);
    Results results;
    service->fetchToken(results.callback());
    // The back-off alone takes 1 + 2 + 4 = 7 seconds, more than the default five-second limit of
    // QTRY_COMPARE.
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 12000);
    // Leaves time for a second callback or a fifth request to show up before the counts are
    // checked.
    QTest::qWait(200);
    QCOMPARE(results.list.size(), 1);
    QCOMPARE(server.received().size(), 4);
    const QList<qint64> expected { 1000, 2000, 4000 };
    for (int i = 1; i < 4; ++i) {
        const qint64 gap = server.received()[i - 1].at.msecsTo(server.received()[i].at);
        // Timers may fire slightly early, hence the 20 ms. The upper bound keeps the windows
        // apart: 980 to 1700, 1980 to 2700 and 3980 to 4700 ms.
        QVERIFY2(gap >= expected[i - 1] - 20 && gap < expected[i - 1] + 700, qPrintable(QString::number(gap)));
        QCOMPARE(m_log->count(QStringLiteral("WRN"),
                     QStringLiteral("AliyunTokenService: 请求失败 status=503, %1ms 后重试 (%2/3)")
                         .arg(expected[i - 1])
                         .arg(i)),
            1);
    }
    QCOMPARE(m_log->count(QStringLiteral("ERR"),
                 QStringLiteral("AliyunTokenService: Token 获取失败 status=503 · ServiceUnavailable: try later")),
        1);
    // One signal for the whole fetch, not one per failed attempt.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toInt(), 503);
    QCOMPARE(results.list.first().errorMessage, QStringLiteral("ServiceUnavailable: try later"));
    QCOMPARE(results.list.first().httpStatus, 503);
}

void TestAliyunTokenService::missingResponseIsRetried()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    // Closed twice without an answer: the network layer may resend once by itself, so the
    // service sees one or two failures; its own first retry comes 1000 ms later either way.
    server.scriptStatuses({ 0, 0 });
    auto service = newService(server);
    Results results;
    service->fetchToken(results.callback());
    // If the service sees both failures it waits 1000 + 2000 ms, which fits well within this
    // limit.
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 8000);
    QVERIFY(results.list.first().ok);
    // Two closed connections and one answer add up to three, whoever did the resending.
    QCOMPARE(server.received().size(), 3);
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("请求失败 status=0, 1000ms 后重试 (1/3)")), 1);
}

void TestAliyunTokenService::clientErrorFailsAtOnceMasked()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    server.scriptStatuses({ 403 });
    // The server echoes both credentials and a line break, the worst text an error body could feed
    // into messages and logs.
    server.setFailureBody(QStringLiteral("Forbidden.AccessKeyDisabled"),
        QStringLiteral("The AccessKey %1 is disabled.\nsecret=%2").arg(kTokenKeyId, kTokenSecret));
    auto service = newService(server);
    Results results;
    service->fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 1);
    QCOMPARE(server.received().size(), 1);
    const AliyunTokenResult& r = results.list.first();
    QVERIFY(!r.ok);
    QCOMPARE(r.httpStatus, 403);
    // Each credential is cut to its first four characters, three asterisks and its length. The
    // line break becomes a backslash and an n, which keeps the message on one line.
    QCOMPARE(r.errorMessage,
        QStringLiteral("Forbidden.AccessKeyDisabled: The AccessKey LTAI***(19) is disabled.\\nsecret=Secr***(23)"));
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("重试")), 0);
}

void TestAliyunTokenService::expiryOutOfRangeIsRefused_data()
{
    QTest::addColumn<QByteArray>("expireTime");
    QTest::newRow("1e300") << QByteArray("1e300");
    QTest::newRow("-1e300") << QByteArray("-1e300");
    QTest::newRow("negative") << QByteArray("-5");
    // Times 1000 this is 9007199254741000, just 8 above 2^53 = 9007199254740992, the limit up to
    // which a double holds every integer exactly.
    QTest::newRow("beyond 2^53 ms") << QByteArray("9007199254741");
    // The quotes are part of the bytes, so the JSON carries a string. A plausible number in text
    // form is refused, not converted.
    QTest::newRow("text") << QByteArray(R"("4102444800")");
}

// An expiry no clock can hold is refused, never wrapped round into a token that never expires
// or has always expired.
void TestAliyunTokenService::expiryOutOfRangeIsRefused()
{
    QFETCH(QByteArray, expireTime);
    orvanta::test::MockHttpServer server;
    QVERIFY(server.listen());
    // The row's bytes are spliced in unquoted, so the row itself decides the JSON type: -5 gives
    // "ExpireTime":-5. The signature plays no part, which is why the plain HTTP mock is enough.
    server.setHandler([expireTime](const orvanta::test::MockHttpServer::Request&) {
        orvanta::test::MockHttpServer::Reply reply;
        reply.body = R"({"Token":{"Id":"tok","ExpireTime":)" + expireTime + "}}";
        return reply;
    });
    AliyunTokenService service;
    service.setCredentials(kTokenKeyId, kTokenSecret);
    service.setEndpoint(server.baseUrl() + QStringLiteral("/"));
    Results results;
    service.fetchToken(results.callback());
    QTRY_COMPARE(results.list.size(), 1);
    QVERIFY(!results.list.first().ok);
    QCOMPARE(results.list.first().errorMessage, QStringLiteral("响应 Token.ExpireTime 无效"));
    QCOMPARE(results.list.first().expireAtMs, 0);
    // A malformed answer is final: it is not retried like a 503.
    QCOMPARE(server.requests().size(), 1);
}

void TestAliyunTokenService::missingCredentialsSendNothing()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    AliyunTokenService service;
    service.setEndpoint(server.url());
    // The key id is set and the secret is empty: one missing half is enough to stop the fetch.
    service.setCredentials(kTokenKeyId, QString());
    QSignalSpy failed(&service, &AliyunTokenService::tokenFailed);
    Results results;
    service.fetchToken(results.callback());
    QCOMPARE(results.list.size(), 0); // never inside the call
    QTRY_COMPARE(results.list.size(), 1);
    QCOMPARE(results.list.first().errorMessage, QStringLiteral("阿里云 AccessKey / Secret 未配置"));
    QCOMPARE(results.list.first().httpStatus, 0);
    // This refusal reaches the caller through the callback alone, without the tokenFailed signal a
    // failed request emits.
    QCOMPARE(failed.size(), 0);
    QTest::qWait(50);
    QCOMPARE(server.received().size(), 0);
}

void TestAliyunTokenService::plainHttpOutsideDevelopmentIsRefused()
{
    MockTokenServer server(kTokenSecret);
    QVERIFY(server.listen());
    auto service = newService(server);
    // Unset after the endpoint was accepted, so the refusal comes from fetchToken itself. The
    // variable is restored before the first check that could leave the function, so a failure here
    // does not disturb later cases.
    qunsetenv("ORVANTA_DEV");
    Results results;
    service->fetchToken(results.callback());
    qputenv("ORVANTA_DEV", "1");
    QTRY_COMPARE(results.list.size(), 1);
    QVERIFY(results.list.first().errorMessage.startsWith(QStringLiteral("云服务地址不安全")));
    QTest::qWait(100);
    QCOMPARE(server.received().size(), 0);
}

void TestAliyunTokenService::encoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    // A space must become %20 rather than a plus sign, and the asterisk is escaped while the tilde
    // is not; a different choice would change the signed text.
    QTest::newRow("space star tilde") << "a b*~"
                                      << "a%20b%2A~";
    QTest::newRow("reserved") << "!'()"
                              << "%21%27%28%29";
    QTest::newRow("unreserved") << "Az09-_.~"
                                << "Az09-_.~";
    // Escaping works on UTF-8 bytes, so one character gives three escapes.
    QTest::newRow("utf-8") << "字"
                           << "%E5%AD%97";
    QTest::newRow("timestamp") << "2026-01-02T03:04:05Z"
                               << "2026-01-02T03%3A04%3A05Z";
}

void TestAliyunTokenService::encoding()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(AliyunTokenService::rpcUrlEncode(text), encoded);
}

void TestAliyunTokenService::endpointsAndDelays()
{
    // QMap orders by key, so AccessKeyId comes first in the canonical text although Timestamp is
    // inserted first.
    const QMap<QString, QString> params { { "Timestamp", "2026-01-02T03:04:05Z" }, { "AccessKeyId", "id" } };
    QCOMPARE(
        AliyunTokenService::canonicalize(params), QStringLiteral("AccessKeyId=id&Timestamp=2026-01-02T03%3A04%3A05Z"));
    // Encoded once more in the string to sign (%3A becomes %253A): the mock's independent
    // computation agrees.
    QCOMPARE(AliyunTokenService::computeSignature("s", params), MockTokenServer::expectedSignature("s", params));

    // Region names are trimmed and lowercased before they are looked up.
    const AliyunNlsEndpoints beijing = aliyunNlsEndpoints(QStringLiteral("  CN-Beijing "), QString());
    QCOMPARE(beijing.regionId, QStringLiteral("cn-beijing"));
    QVERIFY(beijing.gatewayUrl.toString().startsWith(QStringLiteral("wss://")));
    QVERIFY(beijing.gatewayUrl.host().contains(QStringLiteral("cn-beijing")));
    QCOMPARE(beijing.gatewayUrl.path(), QStringLiteral("/ws/v1"));
    QCOMPARE(beijing.flashRecognizerUrl.host(), beijing.gatewayUrl.host());
    QCOMPARE(beijing.flashRecognizerUrl.path(), QStringLiteral("/stream/v1/FlashRecognizer"));
    // The token region stays Shanghai even when the gateway is in Beijing.
    QCOMPARE(beijing.tokenRegionId, QStringLiteral("cn-shanghai"));
    const AliyunNlsEndpoints other
        = aliyunNlsEndpoints(QStringLiteral("us-west-1"), QStringLiteral(" https://t.example/ "));
    // A region that is not supported falls back to Shanghai, while the custom token address is
    // kept with its blanks trimmed.
    QCOMPARE(other.regionId, QStringLiteral("cn-shanghai"));
    QCOMPARE(other.tokenUrl, QStringLiteral("https://t.example/"));
    QCOMPARE(other.gatewayUrl, aliyunNlsEndpoints(QString(), QString()).gatewayUrl);
    QVERIFY(aliyunNlsEndpoints(QString(), QString()).tokenUrl.startsWith(QStringLiteral("https://")));

    // Attempts count from 0 and the delay doubles from 1000 ms. Attempt 5 would give 32000 and is
    // capped at 30000; attempt 30 checks that the cap holds where 1000 * 2^30 would overflow a
    // 32-bit int.
    const QList<int> attempts { 0, 1, 2, 3, 4, 5, 30 };
    const QList<int> delays { 1000, 2000, 4000, 8000, 16000, 30000, 30000 };
    for (int i = 0; i < attempts.size(); ++i)
        QCOMPARE(AliyunTokenService::nextRetryDelayMs(attempts[i]), delays[i]);
}

// Runs the cases under a QCoreApplication, which gives the network code an event loop without
// needing a display. The moc include after it is required because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(TestAliyunTokenService)
#include "tst_aliyuntokenservice.moc"
