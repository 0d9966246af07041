/*
 * Checks which cloud addresses are accepted, refused or sent to a local server, and how requests
 * and replies behave against a mock server on loopback. The address cases put both environment
 * variables in place first, because the resolver's answer depends on them. The network cases build
 * a request, hand it to a manager and wait in the event loop for the reply to finish; a size cap
 * is attached before that loop runs.
 */
#include "core/CloudEndpoint.h"

#include "support/LogCapture.h"
#include "support/MockHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using orvanta::makeCloudRequest;
using orvanta::resolveCloudUrl;
using orvanta::test::MockHttpServer;

namespace
{

// Sets or clears the two variables for one case.
void setMode(bool development, const QByteArray& override)
{
    if (development)
        qputenv("ORVANTA_DEV", "1");
    else
        qunsetenv("ORVANTA_DEV");
    // An empty override removes the variable instead of setting it to an empty string, so a value
    // from an earlier row cannot carry over.
    if (override.isEmpty())
        qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    else
        qputenv("ORVANTA_CLOUD_OVERRIDE", override);
}

} // namespace

class TestCloudEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void resolves_data();
    void resolves();
    void refusedOverrideIsLogged();
    void redirectsAreNotFollowed();
    void oversizedReplyIsAborted();
    // Qt Test runs this after every slot and every data row, also when a failed check returned
    // early, so neither variable reaches the next case.
    void cleanup() { setMode(false, {}); }
};

void TestCloudEndpoint::resolves_data()
{
    QTest::addColumn<bool>("development");
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("https anywhere") << false << QByteArray() << "https://nls.example.com/ws?x=1"
                                    << "https://nls.example.com/ws?x=1";
    // Plain http needs both conditions, development mode and a loopback address; this row has only
    // the second, and the remote http row below only the first.
    QTest::newRow("loopback http outside development") << false << QByteArray() << "http://127.0.0.1:9/"
                                                       << "";
    QTest::newRow("loopback http in development") << true << QByteArray() << "http://127.0.0.1:9/a"
                                                  << "http://127.0.0.1:9/a";
    QTest::newRow("loopback ws v6 in development") << true << QByteArray() << "ws://[::1]:9/ws/v1"
                                                   << "ws://[::1]:9/ws/v1";
    QTest::newRow("remote http in development") << true << QByteArray() << "http://10.0.0.1/"
                                                << "";
    // The host begins with "localhost" but is another name, so a prefix comparison would wrongly
    // let it through.
    QTest::newRow("name is not an address") << true << QByteArray() << "http://localhost.example/"
                                            << "";
    QTest::newRow("ftp") << true << QByteArray() << "ftp://127.0.0.1/"
                         << "";
    QTest::newRow("override keeps path and query")
        << true << QByteArray("http://127.0.0.1:4567") << "https://nls-meta.example.com/?a=1&b=2"
        << "http://127.0.0.1:4567/?a=1&b=2";
    // Host and port come from the override, while the scheme keeps the kind of the original: https
    // becomes http, wss becomes ws. The path /ws/v1 is carried over.
    QTest::newRow("override turns wss into ws")
        << true << QByteArray("http://127.0.0.1:4567") << "wss://gw.cn-beijing.example.com/ws/v1"
        << "ws://127.0.0.1:4567/ws/v1";
    QTest::newRow("override ignored outside development")
        << false << QByteArray("http://127.0.0.1:4567") << "https://a.example.com/p"
        << "https://a.example.com/p";
    // A refused override is not a refused address: the call still succeeds with the original https
    // URL.
    QTest::newRow("remote override refused") << true << QByteArray("http://203.0.113.5:80") << "https://a.example.com/p"
                                             << "https://a.example.com/p";
}

void TestCloudEndpoint::resolves()
{
    QFETCH(bool, development);
    QFETCH(QByteArray, override);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    setMode(development, override);
    QString error;
    const std::optional<QUrl> resolved = resolveCloudUrl(QUrl(url), &error);
    if (expected.isEmpty()) {
        QVERIFY(!resolved);
        QVERIFY(error.startsWith(QStringLiteral("云服务地址不安全")));
    } else {
        // Returns from the slot on failure, so the dereference below is reached only with a value;
        // the message shows the resolver's own reason.
        QVERIFY2(resolved, qPrintable(error));
        QCOMPARE(resolved->toString(), expected);
    }
}

void TestCloudEndpoint::refusedOverrideIsLogged()
{
    // Declared before the capture and so destroyed after it: the log's folder outlives the object
    // using it.
    QTemporaryDir dir;
    orvanta::test::LogCapture log(dir.filePath(QStringLiteral("app.log")));
    log.mark();
    setMode(true, "http://evil.example.com:80/?token=abcdefghijk\nforged");
    QVERIFY(resolveCloudUrl(QUrl(QStringLiteral("https://a.example.com/"))));
    QCOMPARE(log.count(QStringLiteral("WRN"), QStringLiteral("ORVANTA_CLOUD_OVERRIDE 不是本机回环 http 地址")), 1);
    // Joining with a newline means text that had broken out into a log line of its own would show
    // up as "\nforged", so one search covers the whole log.
    const QString all = log.lines().join(QLatin1Char('\n'));
    QVERIFY(!all.contains(QStringLiteral("abcdefghijk")));
    QVERIFY(!all.contains(QStringLiteral("\nforged")));
}

void TestCloudEndpoint::redirectsAreNotFollowed()
{
    MockHttpServer server;
    QVERIFY(server.listen());
    // Holds the server by reference to build an absolute Location with its actual address; the
    // server outlives the handler it stores.
    server.setHandler([&](const MockHttpServer::Request& request) {
        MockHttpServer::Reply reply;
        if (request.target == "/token") {
            reply.status = 302;
            reply.headers.append({ "Location", server.baseUrl().toUtf8() + "/elsewhere" });
        }
        // Any other target gets the default reply, so a followed redirect would show up both as a
        // second request and as a different final status.
        return reply;
    });
    QNetworkAccessManager network;
    QNetworkReply* reply = network.post(makeCloudRequest(QUrl(server.baseUrl() + "/token"), 5000), QByteArray("k=v"));
    // Created before control returns to the event loop, where the reply finishes, so the signal
    // cannot be missed.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    // A follow-up request would arrive a little later; counting at once could read 1 before it got
    // there.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), 1);
    reply->deleteLater();
}

void TestCloudEndpoint::oversizedReplyIsAborted()
{
    MockHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        // 2 MiB is 32 times the 64 KiB cap set below, far enough over it not to hinge on the exact
        // limit.
        reply.body = QByteArray(2 * 1024 * 1024, 'x');
        return reply;
    });
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(makeCloudRequest(QUrl(server.baseUrl() + "/big"), 5000));
    orvanta::limitCloudReply(reply, 64 * 1024);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // An aborted reply emits finished as well, so this wait ends whether the abort or the full
    // body comes first.
    QVERIFY(finished.wait(5000));
    // A loopback server can hand over the whole body before the abort lands, so the reply's own
    // error may still read NoError; the flag is what callers check.
    QVERIFY(orvanta::cloudReplyTooLarge(reply));
    // If a check above returns early, the reply is still freed by the manager, its parent.
    reply->deleteLater();

    // A reply within the cap is untouched.
    server.setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::Reply { 200, "{}", {}, "application/json", false };
    });
    QNetworkReply* small = network.get(makeCloudRequest(QUrl(server.baseUrl() + "/small"), 5000));
    orvanta::limitCloudReply(small, 64 * 1024);
    QSignalSpy smallFinished(small, &QNetworkReply::finished);
    QVERIFY(smallFinished.wait(5000));
    QVERIFY(!orvanta::cloudReplyTooLarge(small));
    // The whole body must still be readable here: watching the size may not consume any of it.
    QCOMPARE(small->readAll(), QByteArray("{}"));
    small->deleteLater();
}

// Provides a QCoreApplication without a display; the waits and the network traffic above need its
// event loop.
QTEST_GUILESS_MAIN(TestCloudEndpoint)
#include "tst_cloudendpoint.moc"
