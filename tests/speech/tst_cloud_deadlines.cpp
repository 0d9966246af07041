// Every cloud request of the speech clients ends at its overall deadline, also when the server
// keeps it alive by sending one byte at a time (which a transfer time-out never notices).
#include "core/CloudEndpoint.h"
#include "speech/AliyunTokenService.h"
#include "speech/AudioExtractor.h"
#include "speech/DashScopeFiletransClient.h"
#include "speech/FlashRecognizerClient.h"
#include "speech/VolcTtsClient.h"
#include "support/MockDashScopeServer.h"
#include "support/MockHttpServer.h"
#include "support/MockTokenServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using orvanta::test::MockDashScopeServer;
using orvanta::test::MockHttpServer;
using orvanta::test::MockTokenServer;
using namespace orvanta::services::asr;

namespace
{

// Also fixes the overall deadline, as the helper below derives it from this value: 1000 ms here
// gives 3000 ms. Raising it lengthens every timed test in the file.
constexpr int kTransferTimeoutMs = 1000;
// Must stay below the transfer time-out, otherwise the gaps between bytes would trigger that one
// and the overall deadline would go untested.
constexpr int kDripMs = 400;
// Room for a busy machine beyond the deadline itself.
constexpr qint64 kSlackMs = 4000;

// The default body is padded to about a hundred bytes, so at 400 ms per byte it needs some 40 s,
// far beyond the 3 s deadline. A shorter body could arrive whole in time and turn the expected
// time-out into a success.
MockHttpServer::Reply drip(const QByteArray& body = R"({"status":20000000,"message":"SUCCESS","padding":")"
                                                    "................................................\"}")
{
    MockHttpServer::Reply reply;
    reply.body = body;
    reply.dripMs = kDripMs;
    return reply;
}

qint64 deadline()
{
    return orvanta::cloudDeadlineMs(kTransferTimeoutMs);
}

} // namespace

class TestCloudDeadlines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tokenRequestEnds();
    void flashRequestEnds();
    void dashScopeStepsEnd_data();
    void dashScopeStepsEnd();
    void synthesisEnds();
    void uploadsGetTimeForTheirSize();

private:
    // Removed together with its contents when the test object is destroyed, so the WAV file stays
    // available to all test functions.
    QTemporaryDir m_dir;
    QString m_wav;
};

void TestCloudDeadlines::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mocks
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    // The spies below store the finished signal's argument as a QVariant and read it back as
    // BatchAsrResult, which needs the type known to Qt's meta-type system.
    registerBatchAsrMetaTypes();
    QVERIFY(m_dir.isValid());
    m_wav = m_dir.filePath(QStringLiteral("audio.wav"));
    QFile file(m_wav);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A header announcing 3200 data bytes, followed by exactly that many. The file is flushed and
    // closed when it goes out of scope, before a test opens it.
    file.write(AudioExtractor::buildWavHeader(3200) + QByteArray(3200, '\x01'));
}

void TestCloudDeadlines::tokenRequestEnds()
{
    MockHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const MockHttpServer::Request&) { return drip(); });
    AliyunTokenService service;
    service.setCredentials(QStringLiteral("LTAI5tDripKeyId"), QStringLiteral("drip-secret"));
    service.setEndpoint(server.baseUrl() + QStringLiteral("/"));
    service.setTransferTimeoutMs(kTransferTimeoutMs);
    std::optional<AliyunTokenResult> result;
    QElapsedTimer clock;
    clock.start();
    service.fetchToken([&result](const AliyunTokenResult& r) { result = r; });
    // Each attempt ends at its deadline; the retries wait 1, 2 and 4 s in between.
    const qint64 budget = (AliyunTokenService::kMaxRetries + 1) * deadline() + 7000 + kSlackMs;
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), int(budget));
    QVERIFY(!result->ok);
    QCOMPARE(result->httpStatus, 0);
    QCOMPARE(result->errorMessage, QStringLiteral("网络错误 (无 HTTP 响应)"));
    // The exact count shows that a deadline ends one attempt and not the whole fetch: the first
    // request and each retry reached the server.
    QCOMPARE(server.requests().size(), AliyunTokenService::kMaxRetries + 1);
}

void TestCloudDeadlines::flashRequestEnds()
{
    // The token comes from a mock that answers without dripping, so the only slow request is the
    // one to the recognizer.
    MockTokenServer tokens(QStringLiteral("drip-secret"));
    QVERIFY(tokens.listen());
    AliyunTokenService service;
    service.setCredentials(QStringLiteral("LTAI5tDripKeyId"), QStringLiteral("drip-secret"));
    service.setEndpoint(tokens.url());
    MockHttpServer flash;
    QVERIFY(flash.listen());
    flash.setHandler([](const MockHttpServer::Request&) { return drip(); });
    FlashRecognizerClient client(&service);
    client.appKey = QStringLiteral("AppKeyDrip");
    client.endpoint = QUrl(flash.baseUrl() + QStringLiteral("/stream/v1/FlashRecognizer"));
    client.transferTimeoutMs = kTransferTimeoutMs;
    // Without retries a single deadline bounds the whole call, which the wait below relies on.
    client.maxRetries = 0;
    QSignalSpy finished(&client, &IBatchAsrProvider::finished);
    QElapsedTimer clock;
    clock.start();
    BatchAsrRequest request;
    request.wavPath = m_wav;
    client.recognize(request);
    // QSignalSpy::wait() only notices signals emitted while it runs, so the client has to report
    // from the event loop and not from within recognize().
    QVERIFY(finished.wait(int(deadline() + kSlackMs)));
    const BatchAsrResult result = finished.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Timeout);
    QVERIFY2(result.detail.startsWith(QStringLiteral("FlashRecognizer 请求超时")), qPrintable(result.detail));
    // The lower bound rules out a request that failed early for another reason; 100 ms allow for
    // timer inaccuracy.
    QVERIFY(clock.elapsed() >= deadline() - 100);
}

void TestCloudDeadlines::dashScopeStepsEnd_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("policy") << int(MockDashScopeServer::Policy);
    QTest::newRow("upload") << int(MockDashScopeServer::Upload);
    QTest::newRow("submit") << int(MockDashScopeServer::Submit);
    QTest::newRow("poll") << int(MockDashScopeServer::Poll);
    QTest::newRow("result") << int(MockDashScopeServer::Fetch);
}

void TestCloudDeadlines::dashScopeStepsEnd()
{
    QFETCH(int, step);
    MockDashScopeServer server;
    QVERIFY(server.listen());
    // Only the step under test drips. The steps before it have to succeed quickly, since they
    // share the slack with it.
    server.script(MockDashScopeServer::Step(step), { drip() });
    DashScopeFiletransClient client;
    client.apiKey = QStringLiteral("sk-drip");
    client.baseUrl = QUrl(server.baseUrl());
    // Short polling keeps the steps before the slow one from eating into the slack.
    client.pollIntervalMs = 20;
    client.transferTimeoutMs = kTransferTimeoutMs;
    client.maxRetries = 0;
    QSignalSpy finished(&client, &IBatchAsrProvider::finished);
    BatchAsrRequest request;
    request.wavPath = m_wav;
    client.recognize(request);
    QVERIFY(finished.wait(int(deadline() + kSlackMs)));
    const BatchAsrResult result = finished.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Timeout);
    QVERIFY2(result.detail.startsWith(QStringLiteral("DashScope 请求超时")), qPrintable(result.detail));
    // Proves that the client got as far as the chosen step and stopped there, since a time-out in
    // an earlier step would give the same error.
    QCOMPARE(server.steps().last(), MockDashScopeServer::Step(step));
}

void TestCloudDeadlines::synthesisEnds()
{
    using namespace orvanta::services::tts;
    MockHttpServer server;
    QVERIFY(server.listen());
    // These 31 bytes take about 12 s to drip, longer than the 7 s waited below, so a completed
    // reply cannot pass for a time-out.
    server.setHandler([](const MockHttpServer::Request&) { return drip(R"({"code":3000,"data":"UklGRg=="})"); });
    VolcTtsClient client;
    client.setEndpoint(QUrl(server.baseUrl() + QStringLiteral("/api/v1/tts")));
    client.setTransferTimeoutMs(kTransferTimeoutMs);
    VolcCredentials credentials;
    credentials.appId = QStringLiteral("app-drip");
    credentials.accessToken = QStringLiteral("tok-drip");
    std::optional<TtsResult> result;
    client.synthesize(credentials, QStringLiteral("你好"), {}, [&result](const TtsResult& r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), int(deadline() + kSlackMs));
    QCOMPARE(result->kind, TtsErrorKind::Network);
    QCOMPARE(result->message, QStringLiteral("请求超时，服务端没有在时限内返回"));
    QCOMPARE(server.requests().size(), 1); // a time-out is not retried
}

void TestCloudDeadlines::uploadsGetTimeForTheirSize()
{
    // The base is three times the transfer time-out; the size adds 1 ms per 32 bytes, so 64 MiB
    // (67108864 bytes) add 2097152 ms.
    QCOMPARE(orvanta::cloudDeadlineMs(1000), 3000);
    QCOMPARE(orvanta::cloudDeadlineMs(0), 90000); // a request without a transfer time-out
    QCOMPARE(orvanta::cloudDeadlineMs(120000, 64LL * 1024 * 1024), 360000 + 2097152);
}

// Runs on a QCoreApplication, which supplies the event loop for sockets and timers without needing
// a display.
QTEST_GUILESS_MAIN(TestCloudDeadlines)
#include "tst_cloud_deadlines.moc"
