/*
 * Sends one chat request to a loopback HTTP server and checks what postChatCompletion hands its
 * callback. Both rows get the same reply body and differ only in how slowly the mock sends it, so
 * timing alone decides between an answer and an error. The environment has to be set up before the
 * first request is posted.
 */
#include "core/CloudEndpoint.h"
#include "cut/ChatCompletion.h"
#include "support/MockHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

using orvanta::test::MockHttpServer;
using namespace orvanta::services::cut;

class TestChatCompletion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerAndFailures_data();
    void answerAndFailures();
};

void TestChatCompletion::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    // An override inherited from the caller's shell must not influence the run.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
}

void TestChatCompletion::answerAndFailures_data()
{
    QTest::addColumn<int>("dripMs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::newRow("answer") << 0 << true << "好的";
    // One byte every 400 ms never lets the 1 s transfer time-out fire: the deadline ends it.
    QTest::newRow("drip") << 400 << false << "DashScope 请求失败 (HTTP 0): 请求超时";
}

void TestChatCompletion::answerAndFailures()
{
    QFETCH(int, dripMs);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    MockHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([dripMs](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply = MockHttpServer::chatCompletionReply(QStringLiteral("好的"));
        reply.dripMs = dripMs;
        return reply;
    });
    QNetworkAccessManager network;
    ChatRequest request;
    request.endpoint = QUrl(server.baseUrl() + MockHttpServer::chatCompletionPath());
    request.apiKey = QStringLiteral("sk-chat");
    request.model = QStringLiteral("qwen-plus");
    request.transferTimeoutMs = 1000;
    request.userPrompt = QStringLiteral("hi");
    // Empty until the callback runs. It is declared before `context`, so it outlives it when the
    // function returns.
    std::optional<ChatResult> result;
    QObject context;
    QElapsedTimer clock;
    clock.start();
    postChatCompletion(&network, request, &context, [&result](const ChatResult& r) { result = r; });
    // The wait has to outlast the deadline derived from the 1000 ms time-out; the extra 4 s leave
    // room for the error of the drip row to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), int(orvanta::cloudDeadlineMs(1000) + 4000));
    QCOMPARE(result->ok, ok);
    QCOMPARE(ok ? result->answer : result->error, text);
}

QTEST_GUILESS_MAIN(TestChatCompletion)
#include "tst_chat_completion.moc"
