/*
 * Checks the search for retakes, sentences that a speaker says again, from the subtitle lines to
 * the suggested cuts. The first tests call the static steps alone: splitting lines into chunks,
 * writing the prompt, reading the model's reply and turning verdicts into cuts. The others run
 * detect() against a mock server on the loopback address and wait for its ready or failed signal.
 * Each test gets a new server, while the environment and the captured log are shared by the whole
 * run.
 */
#include "cut/RetakeDetector.h"

#include "core/Singleton.h"
#include "support/LogCapture.h"
#include "support/MockHttpServer.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace orvanta::services::cut;
using orvanta::test::MockHttpServer;

namespace
{

// The tests look for this text in the Authorization header, where it must be, and in the log,
// where it must not.
const QString kRetakeKey = QStringLiteral("sk-retake-0123456789abcdef");
const QString kPath = MockHttpServer::chatCompletionPath();

SubtitleLine retakeLine(qint64 startMs, qint64 endMs, const QString& text)
{
    return { startMs, endMs, text, {} };
}

// Line i starts at second i and lasts 900 ms, so two lengths give 0-900 and 1000-1900. Only the
// length of the text matters for chunking.
QList<SubtitleLine> textsOfLength(const QList<int>& lengths)
{
    QList<SubtitleLine> lines;
    for (int i = 0; i < lengths.size(); ++i)
        lines << retakeLine(i * 1000, i * 1000 + 900, QString(lengths.at(i), QLatin1Char('x')));
    return lines;
}

MockHttpServer::Reply answer(const QString& content, int status = 200, int delayMs = 0)
{
    return MockHttpServer::chatCompletionReply(content, status, delayMs);
}

// The system prompt is message 0 and the user prompt message 1. Qt's JSON classes return empty
// values for missing parts, so a malformed body gives an empty string here instead of a crash.
QString userPromptOf(const MockHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body)
        .object()
        .value("messages")
        .toArray()
        .at(1)
        .toObject()
        .value("content")
        .toString();
}

// Puts all cuts into one string, so that a single comparison covers their number, order, times,
// reason and confidence. "suggested" appears only on a cut that is suggested and not manual.
QString describeRetakes(const QList<RawCut>& cuts)
{
    QStringList out;
    for (const RawCut& c : cuts)
        out << QStringLiteral("%1-%2 %3 %4%5")
                   .arg(c.startMs)
                   .arg(c.endMs)
                   .arg(c.reason)
                   .arg(c.confidence)
                   .arg(c.suggested && !c.manual ? QStringLiteral(" suggested") : QString());
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestRetakeDetector : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void chunks();
    void prompts();
    void verdicts_data();
    void verdicts();
    void cutsFromVerdicts();
    void withoutLinesNothingIsSent();
    void sendsTheRequestAndSuggestsCuts();
    void chunksGoOneAfterAnotherAndFailuresAreCounted();
    void everyChunkFailing();
    void refusedEndpointsAndRedirectsSendNoKeyOnward();
    void timeoutFailsTheChunk();

private:
    RetakeDetector* makeDetector();

    // Members are destroyed in reverse order: the server goes first, and the environment, whose
    // folder holds the log file, goes last.
    std::unique_ptr<orvanta::test::TestEnv> m_env;
    std::unique_ptr<orvanta::test::LogCapture> m_log;
    std::unique_ptr<MockHttpServer> m_server;
};

void TestRetakeDetector::initTestCase()
{
    // Has to come before the log capture, which takes its file path from this environment's root.
    m_env = std::make_unique<orvanta::test::TestEnv>();
    m_log = std::make_unique<orvanta::test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
}

void TestRetakeDetector::init()
{
    // Assigning the new server deletes the previous one, together with the detectors of the last
    // test, which are its children. A request left over from one test can't reach the next one's
    // server.
    m_server = std::make_unique<MockHttpServer>();
    QVERIFY(m_server->listen());
    m_log->mark();
}

RetakeDetector* TestRetakeDetector::makeDetector()
{
    // The server is the detector's parent and deletes it, so the tests never do. Key and endpoint
    // are plain members that a test may still change before it calls detect().
    auto* detector = new RetakeDetector(m_server.get());
    detector->apiKey = kRetakeKey;
    detector->endpoint = QUrl(m_server->baseUrl() + kPath);
    return detector;
}

void TestRetakeDetector::chunks()
{
    using Chunks = QList<QPair<int, int>>;
    QCOMPARE(RetakeDetector::chunkRanges(textsOfLength({ 10, 20, 3000, 5 }), 3000, 3),
        (Chunks { { 0, 2 }, { 1, 2 }, { 2, 3 }, { 3, 4 } }));
    // Six texts of one character go three to a chunk under a limit of 30, so a line counts for
    // more than its text. With an overlap of 1 the next chunk starts on the last line of the one
    // before: 0 to 2, 2 to 4, 4 to 5. The split stops once a chunk reaches the last line.
    QCOMPARE(RetakeDetector::chunkRanges(textsOfLength({ 1, 1, 1, 1, 1, 1 }), 30, 1),
        (Chunks { { 0, 3 }, { 2, 5 }, { 4, 6 } }));
    QVERIFY(RetakeDetector::chunkRanges({}, 3000, 3).isEmpty());
}

void TestRetakeDetector::prompts()
{
    const QList<SubtitleLine> lines { retakeLine(0, 1, " 第一句 "), retakeLine(1, 2, "第二句"), retakeLine(2, 3, "第三句") };
    // The end 9 is clamped to the three lines there are. Numbers are positions in the whole list,
    // not in the chunk, so the ids in a reply need no shifting.
    QCOMPARE(RetakeDetector::buildUserPrompt(lines, 1, 9), QStringLiteral("[1] 第二句\n[2] 第三句"));
    // A start below zero is clamped to 0, and the spaces around the text are trimmed.
    QCOMPARE(RetakeDetector::buildUserPrompt(lines, -2, 1), QStringLiteral("[0] 第一句"));
    const QStringList system = RetakeDetector::systemPrompt().split('\n');
    // Only the number of lines and the first and last of them are fixed here. The last one
    // dictates the JSON shape that parseResponse reads, so the two have to change together.
    QCOMPARE(system.size(), 7);
    QCOMPARE(system.first(),
        QStringLiteral("你是口播视频的剪辑助手。下面是一段课程录音的逐句字幕,每行格式为「[编号] 文本」。"));
    QCOMPARE(system.last(),
        QStringLiteral("只输出 JSON,不要任何解释:{\"drop\":[{\"id\":被覆盖句编号,\"redo\":重说句编号}]}。"
                       "没有就输出 {\"drop\":[]}。"));
}

void TestRetakeDetector::verdicts_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected"); // "drop>redo" pairs for the chunk [2, 12)

    QTest::newRow("bare") << R"({"drop":[{"id":4,"redo":6}]})"
                          << "4>6";
    // The object is picked out of the words and the fence around it, since a model may add them
    // although the prompt forbids it.
    QTest::newRow("code fence and words")
        << "好的:\n```json\n{\"drop\":[{\"id\":4,\"redo\":6},{\"id\":7,\"redo\":8}]}\n```"
        << "4>6 7>8";
    // None of the four survives: 10 is six lines after 4, 5 replaces itself, 3 comes before 6, and
    // the last pair holds strings where numbers are required.
    QTest::newRow("too far, same, backwards, strings")
        << R"({"drop":[{"id":4,"redo":10},{"id":5,"redo":5},{"id":6,"redo":3},{"id":"7","redo":"8"}]})"
        << "";
    // The chunk runs from 2 to 11. Id 0 lies before it, and redo 12 is its excluded end.
    QTest::newRow("outside the chunk") << R"({"drop":[{"id":0,"redo":3},{"id":11,"redo":12}]})"
                                       << "";
    QTest::newRow("repeated id") << R"({"drop":[{"id":4,"redo":5},{"id":4,"redo":6}]})"
                                 << "4>5";
    // 2.5 is read as 0, which lies outside this chunk. Rounding it to 2 would have let the pair
    // through.
    QTest::newRow("not whole counts as 0") << R"({"drop":[{"id":2.5,"redo":3}]})"
                                           << "";
    QTest::newRow("no object") << "没有"
                               << "";
    QTest::newRow("no drop member") << R"({"keep":[]})"
                                    << "";
}

void TestRetakeDetector::verdicts()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QStringList got;
    for (const RetakeDetector::Verdict& v : RetakeDetector::parseResponse(reply, 2, 12))
        got << QStringLiteral("%1>%2").arg(v.drop).arg(v.redo);
    QCOMPARE(got.join(' '), expected);
}

void TestRetakeDetector::cutsFromVerdicts()
{
    QList<SubtitleLine> lines;
    for (int i = 0; i < 10; ++i)
        lines << retakeLine(i * 1000, i * 1000 + 800, QString::number(i));
    lines[2].startMs = 75300;
    lines[3].startMs = 3600000;
    lines[5].endMs = lines[5].startMs; // an empty line gives no cut
    QCOMPARE(describeRetakes(RetakeDetector::cutsFor(lines, { { 7, 8 }, { 1, 2 }, { 7, 9 }, { 0, 3 }, { 5, 6 }, { 9, 12 } })),
        QStringLiteral("0-800 retake:重说见 60:00 0.7 suggested; 1000-1800 retake:重说见 01:15 0.7 suggested; "
                       "7000-7800 retake:重说见 00:08 0.7 suggested"));
}

void TestRetakeDetector::withoutLinesNothingIsSent()
{
    RetakeDetector* detector = makeDetector();
    // The spy has to exist before detect() is called, because the signal is sent from inside that
    // call.
    QSignalSpy ready(detector, &RetakeDetector::ready);
    detector->detect({});
    QCOMPARE(ready.count(), 1); // before detect returned
    QVERIFY(ready.first().first().value<QList<RawCut>>().isEmpty());
    // Gives a request sent by mistake time to arrive before the list is checked.
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());

    detector->apiKey.clear();
    QSignalSpy failed(detector, &RetakeDetector::failed);
    // With a line to send but no key, the failure is also reported before detect() returns.
    detector->detect({ retakeLine(0, 1000, "a") });
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("未配置 DashScope API Key"));
}

void TestRetakeDetector::sendsTheRequestAndSuggestsCuts()
{
    m_server->setHandler([](const MockHttpServer::Request&) { return answer(R"({"drop":[{"id":0,"redo":1}]})"); });
    RetakeDetector* detector = makeDetector();
    QSignalSpy ready(detector, &RetakeDetector::ready);
    QSignalSpy failed(detector, &RetakeDetector::failed);
    const QList<SubtitleLine> lines { retakeLine(60000, 64000, "我们先打开这个设置"),
        retakeLine(75300, 79000, " 我们先打开设置 ") };
    detector->detect(lines);
    QVERIFY(detector->isBusy());
    detector->detect(lines); // a second detection is refused, the first goes on
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("重说检测进行中"));
    QVERIFY(ready.wait(5000));
    // Still the one refusal from above: it neither stopped the running detection nor added a
    // second failure at its end.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!detector->isBusy());
    QCOMPARE(describeRetakes(ready.first().first().value<QList<RawCut>>()),
        QStringLiteral("60000-64000 retake:重说见 01:15 0.7 suggested"));

    // The refused call sent nothing, so the server saw one request for two calls.
    QCOMPARE(m_server->requests().size(), 1);
    const MockHttpServer::Request& request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, kPath.toUtf8());
    QCOMPARE(request.headers.value("authorization"), ("Bearer " + kRetakeKey).toUtf8());
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject returns its keys sorted, so this compares the complete set; one extra member in
    // the body would fail it.
    QCOMPARE(body.keys(), (QStringList { "messages", "model", "temperature" }));
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen-plus"));
    QCOMPARE(body.value("temperature").toDouble(), 0.1);
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).toObject(),
        (QJsonObject { { "role", "system" }, { "content", RetakeDetector::systemPrompt() } }));
    // The second line was given with spaces around it and is sent without them.
    QCOMPARE(messages.at(1).toObject(),
        (QJsonObject { { "role", "user" }, { "content", "[0] 我们先打开这个设置\n[1] 我们先打开设置" } }));
    QVERIFY(!request.body.contains('\n') || request.body.contains("\\n")); // compact
    QCOMPARE(m_log->count("INF", "RetakeDetector: 1 批 (失败 0) → 建议剪除 1 句"), 1);
}

void TestRetakeDetector::chunksGoOneAfterAnotherAndFailuresAreCounted()
{
    // Chunks [0,2) [1,2) [2,3) [3,5): the first and the last answer, one fails, one talks nonsense.
    const QList<SubtitleLine> lines = textsOfLength({ 1, 1, 2990, 1, 1 });
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    m_server->setHandler([&](const MockHttpServer::Request& request) {
        // The time each request arrives, used below to show that they don't overlap.
        arrivals << clock.elapsed();
        const QString prompt = userPromptOf(request);
        // A prompt starts with the number of its first line, which tells the chunks apart.
        if (prompt.startsWith("[0]"))
            return answer(R"({"drop":[{"id":0,"redo":1}]})", 200, 150);
        if (prompt.startsWith("[1]"))
            return answer("{}", 500, 150);
        // A reply without JSON means that no retakes were found. It doesn't count as a failure, so
        // the log line below reports one failed chunk, not two.
        if (prompt.startsWith("[2]"))
            return answer("我觉得都挺好", 200, 150);
        return answer("```json\n{\"drop\":[{\"id\":3,\"redo\":4}]}\n```", 200, 150);
    });
    RetakeDetector* detector = makeDetector();
    QSignalSpy ready(detector, &RetakeDetector::ready);
    detector->detect(lines);
    QVERIFY(ready.wait(10000));
    QCOMPARE(m_server->requests().size(), 4);
    // Each answer is held back 150 ms, so a request sent only after the previous answer comes at
    // least about that much later. The limit of 140 leaves room for timer inaccuracy.
    for (int i = 1; i < arrivals.size(); ++i)
        QVERIFY2(arrivals.at(i) - arrivals.at(i - 1) >= 140, "a request went out before the previous answer");
    // The failed chunk costs only its own verdicts; the cuts of the first and the last chunk are
    // still delivered.
    QCOMPARE(describeRetakes(ready.first().first().value<QList<RawCut>>()),
        QStringLiteral("0-900 retake:重说见 00:01 0.7 suggested; 3000-3900 retake:重说见 00:04 0.7 suggested"));
    // The range in the message counts lines from 0 and includes its end, so chunk [1,2) reads 1-1.
    QCOMPARE(m_log->count("WRN", "RetakeDetector: 第 1-1 句 · DashScope 请求失败 (HTTP 500)"), 1);
    QCOMPARE(m_log->count("INF", "RetakeDetector: 4 批 (失败 1) → 建议剪除 2 句"), 1);
}

void TestRetakeDetector::everyChunkFailing()
{
    m_server->setHandler([](const MockHttpServer::Request&) { return answer("{}", 500); });
    RetakeDetector* detector = makeDetector();
    QSignalSpy ready(detector, &RetakeDetector::ready);
    QSignalSpy failed(detector, &RetakeDetector::failed);
    // The middle line fills a chunk by itself, which makes three chunks of one line each.
    detector->detect(textsOfLength({ 1, 2990, 1 }));
    QVERIFY(failed.wait(10000));
    QCOMPARE(ready.count(), 0);
    // A failed chunk doesn't end the run: the remaining ones are still sent, and failed comes only
    // because none succeeded.
    QCOMPARE(m_server->requests().size(), 3);
    QVERIFY2(failed.first().first().toString().startsWith("DashScope 请求失败 (HTTP 500): "),
        qPrintable(failed.first().first().toString()));
    QVERIFY(!m_log->lines().join('\n').contains(kRetakeKey));
}

void TestRetakeDetector::refusedEndpointsAndRedirectsSendNoKeyOnward()
{
    // A non-loopback http endpoint is refused before anything is sent.
    RetakeDetector* insecure = makeDetector();
    insecure->endpoint = QUrl(QStringLiteral("http://192.0.2.1") + kPath);
    QSignalSpy insecureFailed(insecure, &RetakeDetector::failed);
    insecure->detect({ retakeLine(0, 1000, "a") });
    // wait() only sees signals that arrive while it runs. This refusal therefore comes after
    // detect() has returned, unlike the one for a missing key.
    QVERIFY(insecureFailed.wait(5000));
    // HTTP 0 stands for no response at all, as nothing was sent.
    QVERIFY2(insecureFailed.first().first().toString().startsWith("DashScope 请求失败 (HTTP 0): 云服务地址不安全"),
        qPrintable(insecureFailed.first().first().toString()));

    // Outside development mode even the loopback mock is refused.
    qunsetenv("ORVANTA_DEV");
    RetakeDetector* plain = makeDetector();
    QSignalSpy plainFailed(plain, &RetakeDetector::failed);
    plain->detect({ retakeLine(0, 1000, "a") });
    QVERIFY(plainFailed.wait(5000));
    qputenv("ORVANTA_DEV", "1");
    QVERIFY(m_server->requests().isEmpty());

    // A redirect is a failure and is never followed with the key.
    m_server->setHandler([this](const MockHttpServer::Request& request) {
        // The target would give a valid reply. A followed redirect would thus end in ready and
        // show up as a second request, and both checks below would notice.
        if (request.target == "/elsewhere")
            return answer(R"({"drop":[]})");
        MockHttpServer::Reply reply = answer({}, 302);
        reply.headers.append({ "Location", (m_server->baseUrl() + "/elsewhere").toUtf8() });
        return reply;
    });
    RetakeDetector* redirected = makeDetector();
    QSignalSpy redirectFailed(redirected, &RetakeDetector::failed);
    redirected->detect({ retakeLine(0, 1000, "a") });
    QVERIFY(redirectFailed.wait(5000));
    QVERIFY2(redirectFailed.first().first().toString().startsWith("DashScope 请求失败 (HTTP 302)"),
        qPrintable(redirectFailed.first().first().toString()));
    // Leaves time for a followed redirect to reach the server before the requests are counted.
    QTest::qWait(100);
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(!m_log->lines().join('\n').contains(kRetakeKey));
}

void TestRetakeDetector::timeoutFailsTheChunk()
{
    m_server->setHandler([](const MockHttpServer::Request&) { return answer(R"({"drop":[]})", 200, 3000); });
    RetakeDetector* detector = makeDetector();
    detector->transferTimeoutMs = 200;
    QSignalSpy failed(detector, &RetakeDetector::failed);
    QElapsedTimer clock;
    clock.start();
    detector->detect({ retakeLine(0, 1000, "a") });
    QVERIFY(failed.wait(5000));
    // The bound lies between the timeout of 200 ms and the answer after 3000 ms, so the failure
    // can only come from the timeout, even on a slow machine.
    ORVANTA_TIME_BOUND(clock.elapsed() < 2500, QString::number(clock.elapsed()));
    QVERIFY(failed.first().first().toString().startsWith("DashScope 请求失败 (HTTP 0): "));
}

QTEST_GUILESS_MAIN(TestRetakeDetector)
#include "tst_retake_detector.moc"
