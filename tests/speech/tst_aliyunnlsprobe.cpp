/*
 * Tests the connection probe against a token server and a speech gateway that run locally as
 * mocks. A probe first fetches a token, then opens a task on the gateway and closes it again; the
 * cases stop it at different points on that path and check the steps announced, the single
 * finished result and what the gateway saw. Each case makes its own probe, but the mocks and the
 * log are shared: init resets the gateway switches and the log mark, while recorded connections
 * keep adding up, so cases compare with an earlier count or take the last one. At the end the
 * whole log is searched for credentials.
 */
#include "speech/AliyunNlsProbe.h"

#include "support/LogCapture.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"
#include "support/TimeBound.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvanta::services::asr;
using orvanta::test::MockNlsGateway;
using orvanta::test::MockTokenServer;
using Probe = AsrConnectionProbe;

namespace
{

// Made-up values, unusual enough that finding one in the log at the end can mean nothing but a
// leak.
const QString kProbeKeyId = QStringLiteral("LTAI5tKeyIdForProbe");
const QString kProbeSecret = QStringLiteral("SecretForProbeTests01");
const QString kProbeAppKey = QStringLiteral("ApeQrlWtkCtqqw11");

// Reads the first emission, so the caller must have waited for one; a case that runs a probe twice
// has to take the last entry itself.
Probe::Result resultOf(const QSignalSpy& finished)
{
    return finished.first().first().value<Probe::Result>();
}

} // namespace

class TestAliyunNlsProbe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void successOpensAndClosesATask();
    void wrongSecretFailsAtTheToken();
    void emptyAppKeyStopsAfterTheToken();
    void silentGatewayTimesOut();
    void rejectedTaskAndRefusedConnection();
    void cancelAndRestartIgnoreStaleResults();

private:
    Probe::Request request(const QString& appKey = kProbeAppKey) const;

    // Declared before m_log and therefore destroyed after it: the folder outlives the log capture
    // that writes into it.
    QTemporaryDir m_dir;
    std::unique_ptr<orvanta::test::LogCapture> m_log;
    // Knows kProbeSecret; a request made with another secret is answered with HTTP 400, which
    // wrongSecretFailsAtTheToken relies on.
    MockTokenServer m_tokens { kProbeSecret };
    MockNlsGateway m_gateway;
};

void TestAliyunNlsProbe::initTestCase()
{
    // Development mode is needed for plain ws and http to the local mocks. The override is cleared
    // so that a value from the calling shell cannot affect the run.
    qputenv("ORVANTA_DEV", "1");
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_log = std::make_unique<orvanta::test::LogCapture>(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(m_tokens.listen());
    QVERIFY(m_gateway.listen());
}

// Runs before each case. silentGatewayTimesOut and the cancel case switch automatic starting off,
// and the rejected-task case restricts the tokens, so both settings are put back; with an empty
// list the gateway takes the tokens it is given.
void TestAliyunNlsProbe::init()
{
    m_log->mark();
    m_gateway.setAutoStart(true);
    m_gateway.setValidTokens({});
}

// Runs after the last case, so the log covers them all. Finding the probe's name first proves that
// something was logged; an empty file would otherwise pass. The prefix mock-token- matches
// whatever number a token carries.
void TestAliyunNlsProbe::cleanupTestCase()
{
    QFile file(m_dir.filePath(QStringLiteral("app.log")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString all = QString::fromUtf8(file.readAll());
    QVERIFY(all.contains(QStringLiteral("AliyunNlsProbe")));
    for (const QString& secret : { kProbeKeyId, kProbeSecret, kProbeAppKey, QStringLiteral("mock-token-") })
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

// The region is cn-beijing on purpose: the success case checks that the token request still names
// cn-shanghai.
Probe::Request TestAliyunNlsProbe::request(const QString& appKey) const
{
    Probe::Request r;
    r.accessKeyId = kProbeKeyId;
    r.accessKeySecret = kProbeSecret;
    r.appKey = appKey;
    r.endpoint = m_tokens.url();
    r.region = QStringLiteral("cn-beijing");
    return r;
}

void TestAliyunNlsProbe::successOpensAndClosesATask()
{
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy steps(&probe, &Probe::stepChanged);
    QSignalSpy finished(&probe, &Probe::finished);
    const int before = int(m_gateway.connections().size());
    // Blanks around the key stand for a careless paste; the start frame must carry the key without
    // them.
    Probe::Request r = request(QStringLiteral("  ") + kProbeAppKey + QStringLiteral(" "));
    r.stepTimeoutMs = 0; // defaults to 10000
    probe.start(r);
    QVERIFY(probe.isRunning());
    // Hits a probe that is still running. The warning count, the single finished signal and the
    // one new connection together show that no second run began.
    probe.start(r); // ignored
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("AliyunNlsProbe::start: 上一次探测尚未结束，忽略")), 1);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!probe.isRunning());
    QCOMPARE(steps.size(), 2);
    QCOMPARE(steps[0].first().value<Probe::Step>(), Probe::FetchingToken);
    QCOMPARE(steps[1].first().value<Probe::Step>(), Probe::ConnectingGateway);
    const Probe::Result result = resultOf(finished);
    QCOMPARE(result.outcome, Probe::Success);
    // On success the result names the last step reached, just as a failure names the step it
    // stopped in.
    QCOMPARE(result.step, Probe::ConnectingGateway);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(result.stepTimeoutMs, 10000);

    QCOMPARE(m_gateway.connections().size(), before + 1);
    const MockNlsGateway::Connection& c = m_gateway.connections().last();
    QVERIFY(c.token.startsWith(QStringLiteral("mock-token-")));
    QCOMPARE(c.startFrame.value("header").toObject().value("appkey").toString(), kProbeAppKey); // trimmed
    // Polled, because the result can be announced before the gateway has received the stop frame.
    QTRY_VERIFY(!m_gateway.connections().last().stopFrame.isEmpty());
    QCOMPARE(
        m_gateway.connections().last().stopFrame.value("header").toObject().value("task_id").toString(), c.taskId());
    QCOMPARE(c.taskId().size(), 32);
    // The probe opens a task but sends no sound.
    QVERIFY(c.audio.isEmpty());
    QTRY_COMPARE(m_gateway.openCount(), 0); // closed again
    QCOMPARE(m_tokens.received().last().params.value("RegionId"), QStringLiteral("cn-shanghai"));
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("AliyunNlsProbe: 开始测试连接（第 1 步：获取 Token）· 地域 cn-beijing")),
        1);
    // The logged numbers are those of Success and ConnectingGateway, so reordering either enum
    // breaks this line.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProbe: 测试结束 · outcome=0 · step=1")), 1);
}

void TestAliyunNlsProbe::wrongSecretFailsAtTheToken()
{
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy steps(&probe, &Probe::stepChanged);
    QSignalSpy finished(&probe, &Probe::finished);
    Probe::Request r = request();
    r.accessKeySecret = QStringLiteral("WrongSecretValue");
    probe.start(r);
    QTRY_COMPARE(finished.size(), 1);
    const Probe::Result result = resultOf(finished);
    QCOMPARE(result.outcome, Probe::TokenFailed);
    QCOMPARE(result.step, Probe::FetchingToken);
    QVERIFY2(result.message.endsWith(QStringLiteral("(HTTP 400)")), qPrintable(result.message));
    // One announced step means the gateway stage was never entered.
    QCOMPARE(steps.size(), 1);
}

void TestAliyunNlsProbe::emptyAppKeyStopsAfterTheToken()
{
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy finished(&probe, &Probe::finished);
    const int before = int(m_gateway.connections().size());
    // Three blanks trim down to nothing. The token is still fetched first, so wrong credentials
    // are reported ahead of a missing key, and the result stays at the token step.
    probe.start(request(QStringLiteral("   ")));
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(resultOf(finished).outcome, Probe::AppKeyMissing);
    QCOMPARE(resultOf(finished).step, Probe::FetchingToken);
    QVERIFY(resultOf(finished).message.isEmpty());
    // Leaves time for an unwanted connection to show up; comparing at once would prove little.
    QTest::qWait(100);
    QCOMPARE(m_gateway.connections().size(), before);
}

void TestAliyunNlsProbe::silentGatewayTimesOut()
{
    // The gateway takes the connection but never confirms the task, so the probe hangs in its
    // second step.
    m_gateway.setAutoStart(false);
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy finished(&probe, &Probe::finished);
    Probe::Request r = request();
    r.stepTimeoutMs = 400;
    probe.start(r);
    QTRY_COMPARE(finished.size(), 1);
    const Probe::Result result = resultOf(finished);
    QCOMPARE(result.outcome, Probe::Timeout);
    QCOMPARE(result.step, Probe::ConnectingGateway);
    QVERIFY(result.message.isEmpty());
    // The limit travels in the result, so that a message about the time-out can name it.
    QCOMPARE(result.stepTimeoutMs, 400);
    QTRY_COMPARE(m_gateway.openCount(), 0);
}

void TestAliyunNlsProbe::rejectedTaskAndRefusedConnection()
{
    // The token server issues tokens starting with mock-token-, so none of them is on this list
    // and the gateway turns the task down.
    m_gateway.setValidTokens({ QStringLiteral("nope") });
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy finished(&probe, &Probe::finished);
    probe.start(request());
    QTRY_COMPARE(finished.size(), 1);
    Probe::Result result = resultOf(finished);
    QCOMPARE(result.outcome, Probe::TaskFailed);
    // The gateway echoed the token: it reaches the result only masked.
    QVERIFY2(result.message.startsWith(QStringLiteral("status=40000001 · Gateway:ACCESS_DENIED:The token 'mock***(")),
        qPrintable(result.message));

    // Nothing listens on the gateway port: the connection fails without waiting for the time-out.
    QTcpServer closed;
    // Listening briefly makes the system pick a free port; once closed, that port refuses
    // connections.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    probe.setGatewayUrl(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/v1").arg(port)));
    QElapsedTimer clock;
    clock.start();
    // The same probe is started again, which also shows that a failed run leaves it usable.
    probe.start(request());
    QTRY_COMPARE(finished.size(), 2);
    ORVANTA_TIME_BOUND(clock.elapsed() < 5000, QString::number(clock.elapsed()));
    result = finished.last().first().value<Probe::Result>();
    QCOMPARE(result.outcome, Probe::ConnectionFailed);
    QVERIFY2(result.message.startsWith(QStringLiteral("网络错误: 识别服务连接已断开 · ")), qPrintable(result.message));
}

void TestAliyunNlsProbe::cancelAndRestartIgnoreStaleResults()
{
    // Holds the probe in step 2, so that the second cancel meets an open task.
    m_gateway.setAutoStart(false);
    AliyunNlsProbe probe;
    probe.setGatewayUrl(QUrl(m_gateway.url()));
    QSignalSpy finished(&probe, &Probe::finished);
    QSignalSpy steps(&probe, &Probe::stepChanged);
    // Cancelled while the token is on its way: whatever comes back is ignored.
    probe.start(request());
    probe.cancel();
    QVERIFY(!probe.isRunning());
    QTest::qWait(300);
    // The one signal is the token step announced by start. A late token that was still accepted
    // would have added the gateway step.
    QCOMPARE(steps.size(), 1);
    QCOMPARE(finished.size(), 0);

    // Cancelled in step 2: the socket is closed, nothing is emitted.
    probe.start(request());
    // One signal from the cancelled run plus two from this one.
    QTRY_COMPARE(steps.size(), 3);
    // The socket must be seen open first, or the later count of 0 would prove nothing.
    QTRY_COMPARE(m_gateway.openCount(), 1);
    probe.cancel();
    // Counted since the mark set in init, so it covers both cancels of this case.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("AliyunNlsProbe: 测试连接已取消")), 2);
    QTRY_COMPARE(m_gateway.openCount(), 0);
    QTest::qWait(100);
    QCOMPARE(finished.size(), 0);
}

QTEST_GUILESS_MAIN(TestAliyunNlsProbe)
#include "tst_aliyunnlsprobe.moc"
