/*
 * Runs DashScopeFiletransClient over HTTP against a mock server on the loopback address, and
 * checks its static parsing and decision functions on their own. A request passes through five
 * steps: get an upload policy, upload the WAV, submit a task, poll until the task has ended, fetch
 * the transcription. The mock records the requests with their arrival times and can be scripted
 * per step; the client answers with its finished signal, which run() turns into a return value.
 * init() puts up a new server, and makeClient() takes the address of the present one, so a case
 * that calls init() again also needs a new client.
 */
#include "speech/DashScopeFiletransClient.h"

#include "speech/AudioExtractor.h"
#include "support/LogCapture.h"
#include "support/MockDashScopeServer.h"
#include "support/TimeBound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using orvanta::test::LogCapture;
using orvanta::test::MockDashScopeServer;
using orvanta::test::MockHttpServer;
using namespace orvanta::services::asr;

using Client = DashScopeFiletransClient;
using Step = MockDashScopeServer::Step;

// Lets a Reply travel through a test data column and QFETCH. The macro has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(orvanta::test::MockHttpServer::Reply)

namespace
{

constexpr char kApiKey[] = "sk-0123456789abcdef0123456789abcdef";

// Punctuation is kept apart from the word's text, as in the service's JSON, and joinWords has to
// put it back.
AsrWord fileTransWord(const QString& text, qint64 start, qint64 end, const QString& punctuation = QString())
{
    AsrWord w;
    w.text = text;
    w.startMs = start;
    w.endMs = end;
    w.punctuation = punctuation;
    return w;
}

// The text is built with the client's own joinWords, so text and words agree before
// dropContextInsertions is let loose on them.
AsrSegment sentence(qint64 start, qint64 end, const QList<AsrWord>& words)
{
    AsrSegment s;
    s.startMs = start;
    s.endMs = end;
    s.words = words;
    s.text = Client::joinWords(words);
    return s;
}

} // namespace

class TestDashScopeFiletrans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fiveStepsInOrder();
    void failuresBeforeAnyRequest_data();
    void failuresBeforeAnyRequest();
    void serviceFailures_data();
    void serviceFailures();
    void retriesPerStepWithDoublingDelays();
    void pollDeadline();
    void noSpeechIsSuccess();
    void serviceUrlsMustBeSafe_data();
    void serviceUrlsMustBeSafe();
    void repliesAreCapped();
    void cancelBetweenPolls();
    void busyRefusedAndFirstGoesOn();
    void contextInsertionsRemoved();

    // The cases from here on call static functions only. They send nothing, though init() still
    // starts a server for each of them.
    void parseTranscription();
    void parseTaskState_data();
    void parseTaskState();
    void dropContextInsertions();
    void normalizeContext();
    void classify_data();
    void classify();
    void retryDelays();

private:
    std::unique_ptr<Client> makeClient();
    BatchAsrResult run(Client& client, const BatchAsrRequest& request, int timeoutMs = 15000);

    QTemporaryDir m_dir;
    QString m_wav;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MockDashScopeServer> m_server;
};

void TestDashScopeFiletrans::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    // Must run before the first QSignalSpy on finished: the spy keeps the signal's argument as a
    // QVariant, which needs a type known to the meta-type system.
    registerBatchAsrMetaTypes();
    QVERIFY(m_dir.isValid());
    m_log = std::make_unique<LogCapture>(m_dir.filePath(QStringLiteral("test.log")));
    m_wav = m_dir.filePath(QStringLiteral("seg_000.wav"));
    QFile file(m_wav);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The sample bytes vary, because a buffer sent out unfilled would pass for a file of zeros
    // when the upload is compared. Only the low byte is kept: i = 37 gives 259, which is stored as
    // 3.
    QByteArray pcm(32000, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 7);
    file.write(AudioExtractor::buildWavHeader(pcm.size()) + pcm);
}

// Qt Test calls this before each case and each data row. Cases with two scenarios also call it by
// hand between them, to get a server with no recorded hits and no script.
void TestDashScopeFiletrans::init()
{
    m_server = std::make_unique<MockDashScopeServer>();
    QVERIFY(m_server->listen());
    // Log counts start from this mark. Without it the one failure line that serviceFailures
    // expects per row would add up from row to row.
    m_log->mark();
}

// The client was a local of the case and is already gone, so nothing is sending to the server as
// it is destroyed.
void TestDashScopeFiletrans::cleanup()
{
    m_server.reset();
}

// Makes a client that talks to the present server and hardly waits: polls come every 20 ms and
// retries start at 10 ms. Cases set further fields directly, as a rule before recognize().
std::unique_ptr<Client> TestDashScopeFiletrans::makeClient()
{
    auto client = std::make_unique<Client>();
    client->apiKey = QString::fromLatin1(kApiKey);
    client->baseUrl = QUrl(m_server->baseUrl());
    client->pollIntervalMs = 20;
    client->retryBaseMs = 10;
    return client;
}

// Returns the one result of a request. It returns a default result instead when finished came
// during recognize(), did not come within timeoutMs, or came more than once, so a breach of the
// signal rules shows up in the caller's comparisons. Cases that expect two signals, or act during
// the request, use their own spy.
BatchAsrResult TestDashScopeFiletrans::run(Client& client, const BatchAsrRequest& request, int timeoutMs)
{
    // The spy must exist before recognize() is called, or a signal sent from inside the call would
    // go unseen.
    QSignalSpy spy(&client, &IBatchAsrProvider::finished);
    client.recognize(request);
    if (!spy.isEmpty())
        return BatchAsrResult {}; // finished before recognize returned: the caller's QCOMPARE fails
    if (!spy.wait(timeoutMs))
        return BatchAsrResult {};
    QTest::qWait(50); // nothing further may follow
    if (spy.size() != 1)
        return BatchAsrResult {};
    return spy.at(0).at(0).value<BatchAsrResult>();
}

// Follows one successful request from end to end: which requests are sent, what each carries, how
// far apart the polls are, and what the result and the log then say.
void TestDashScopeFiletrans::fiveStepsInOrder()
{
    auto client = makeClient();
    client->pollIntervalMs = 2000; // the real interval
    client->contextText = QStringLiteral("术语表 Orvanta");
    BatchAsrRequest request;
    request.wavPath = m_wav;
    // The piece starts 30 minutes into the recording, and times in the result are moved by that
    // much: the second word, at 400 to 900 ms in its own file, must come back as 1800400 to
    // 1800900.
    request.offsetMs = 1800000;
    const BatchAsrResult result = run(*client, request);

    QVERIFY2(result.ok, qPrintable(result.detail));
    // Poll stands here twice because the first answer finds the task still unfinished.
    QCOMPARE(m_server->steps(),
        (QList<Step> { Step::Policy, Step::Upload, Step::Submit, Step::Poll, Step::Poll, Step::Fetch }));
    // The indexes follow the step list above: 0 is the policy, 1 the upload, 2 the submit, 3 and 4
    // the polls, 5 the fetch.
    const auto& hits = m_server->hits();
    const QByteArray bearer = QByteArray("Bearer ") + kApiKey;

    QCOMPARE(hits[0].request.target, QByteArray("/api/v1/uploads?action=getPolicy&model=qwen3-asr-flash-filetrans"));
    QCOMPARE(hits[0].request.headers.value("authorization"), bearer);

    // The form: the policy's fields in order, then the streamed file; no Authorization.
    const MockHttpServer::Request& upload = hits[1].request;
    QVERIFY(!upload.headers.contains("authorization"));
    const QByteArray contentType = upload.headers.value("content-type");
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QStringLiteral("multipart/form-data; boundary=OrvantaFormBoundary[0-9a-f]{32}")))
                 .match(QString::fromLatin1(contentType))
                 .hasMatch(),
        contentType.constData());
    const auto& form = hits[1].form;
    QStringList names;
    for (const auto& part : form)
        names << QString::fromLatin1(part.name);
    // The order matters to the storage service, which expects the file as the last field of the
    // form.
    QCOMPARE(names,
        (QStringList { "OSSAccessKeyId", "Signature", "policy", "x-oss-object-acl", "x-oss-forbid-overwrite", "key",
            "success_action_status", "file" }));
    QCOMPARE(form[0].body, QByteArray(MockDashScopeServer::kOssAccessKeyId));
    QCOMPARE(form[1].body, QByteArray(MockDashScopeServer::kSignature));
    QCOMPARE(form[2].body, QByteArray(MockDashScopeServer::kPolicy));
    QCOMPARE(form[3].body, QByteArray("private"));
    QCOMPARE(form[4].body, QByteArray("true"));
    QCOMPARE(form[6].body, QByteArray("200"));
    const QString objectName = QString::fromLatin1(form[7].filename);
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("seg-[0-9a-f]{8}-[0-9a-f]{3}\\.wav")))
            .match(objectName)
            .hasMatch(),
        qPrintable(objectName));
    // The object key is the policy's upload directory plus the generated file name. The local name
    // seg_000.wav is not sent.
    QCOMPARE(
        QString::fromLatin1(form[5].body), QString::fromLatin1(MockDashScopeServer::kUploadDir) + '/' + objectName);
    QCOMPARE(form[7].contentType, QByteArray("audio/wav"));
    QFile wav(m_wav);
    QVERIFY(wav.open(QIODevice::ReadOnly));
    QCOMPARE(form[7].body, wav.readAll());

    const MockHttpServer::Request& submit = hits[2].request;
    QCOMPARE(submit.target, QByteArray("/api/v1/services/audio/asr/transcription"));
    QCOMPARE(submit.headers.value("authorization"), bearer);
    QCOMPARE(submit.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(submit.headers.value("x-dashscope-async"), QByteArray("enable"));
    QCOMPARE(submit.headers.value("x-dashscope-ossresourceresolve"), QByteArray("enable"));
    // The expected body comes from the client's own buildSubmitBody, so this comparison proves
    // only that the task points at the object just uploaded and that the body went out unchanged.
    // The check for the corpus text after it looks at the content itself.
    const QByteArray expectedBody = QJsonDocument(
        Client::buildSubmitBody(QStringLiteral("oss://") + QString::fromLatin1(form[5].body), client->contextText))
                                        .toJson(QJsonDocument::Compact);
    QCOMPARE(submit.body, expectedBody);
    QVERIFY(submit.body.contains(R"("corpus":{"text":"术语表 Orvanta"})"));

    // The gap before hit 3 is the wait after the submit, the one before hit 4 the wait between two
    // polls; both must keep the interval. The lower bound allows for a coarse timer firing 5%
    // early: 2000 - 100 = 1900.
    for (int i : { 3, 4 }) {
        QCOMPARE(hits[i].request.target, QByteArray("/api/v1/tasks/") + MockDashScopeServer::kTaskId);
        QCOMPARE(hits[i].request.headers.value("authorization"), bearer);
        QVERIFY2(hits[i].atMs - hits[i - 1].atMs >= 1900, qPrintable(QString::number(hits[i].atMs - hits[i - 1].atMs)));
        ORVANTA_TIME_BOUND(hits[i].atMs - hits[i - 1].atMs < 3500, QString::number(hits[i].atMs - hits[i - 1].atMs));
    }
    QCOMPARE(hits[5].request.target, QByteArray("/results/task-7f3a.json?Signature=abc"));
    // The API key goes to the API calls only. The result address carries its own signature in the
    // query, as the upload does in its form.
    QVERIFY(!hits[5].request.headers.contains("authorization"));

    QCOMPARE(result.segments.size(), 1);
    const AsrSegment& s = result.segments.first();
    QCOMPARE(s.text, QStringLiteral("你好。"));
    QCOMPARE(s.startMs, 1800100);
    QCOMPARE(s.endMs, 1800900);
    QVERIFY(s.isFinal);
    QCOMPARE(s.providerId, QStringLiteral("dashscope_filetrans"));
    QCOMPARE(s.words.size(), 2);
    QCOMPARE(s.words[1].startMs, 1800400);
    QCOMPARE(s.words[1].endMs, 1800900);
    QCOMPARE(s.words[1].punctuation, QStringLiteral("。"));
    QCOMPARE(result.serviceDurationMs, 2000);
    // One policy, one upload, one submit, two polls and one fetch make 6.
    QCOMPARE(result.requestCount, 6);
    QCOMPARE(result.taskId, QStringLiteral("task-7f3a"));
    QCOMPARE(
        m_log->count(QStringLiteral("INF"), QStringLiteral("DashScopeFiletransClient: 已提交 · task=task-7f3a")), 1);
    QCOMPARE(
        m_log->count(QStringLiteral("INF"), QStringLiteral("DashScopeFiletransClient: 识别完成 · 1 句 · 请求 6 次")),
        1);
    // Neither the API key nor the policy's upload signature may turn up in a log line, also not in
    // those written on success.
    for (const QString& line : m_log->lines())
        QVERIFY2(!line.contains(QLatin1String(kApiKey)) && !line.contains(MockDashScopeServer::kSignature),
            qPrintable(line));
}

void TestDashScopeFiletrans::failuresBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("path");
    // Zero or more makes the case create a file of that length. A negative size leaves the path as
    // it is: missing.wav then doesn't exist, while seg_000.wav is the good file from initTestCase.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");

    const int badAudio = int(BatchAsrError::BadAudio);
    QTest::newRow("missing") << "missing.wav" << qint64(-1) << kApiKey << badAudio << "DashScope 音频文件不存在或为空"
                             << "语音识别出错：DashScope 音频文件不存在或为空";
    QTest::newRow("empty") << "empty.wav" << qint64(0) << kApiKey << badAudio << "DashScope 音频文件不存在或为空"
                           << "语音识别出错：DashScope 音频文件不存在或为空";
    // 2097152001 is 2000 * 1024 * 1024 + 1. The "2GB" of the message is therefore not 2 * 1024 *
    // 1024 * 1024 = 2147483648, under which this file would still be accepted.
    QTest::newRow("over 2 GB") << "huge.wav" << qint64(2097152001) << kApiKey << badAudio
                               << "DashScope 音频 2097152001 字节超过 2GB 上限"
                               << "语音识别出错：DashScope 音频 2097152001 字节超过 2GB 上限";
    QTest::newRow("no key")
        << "seg_000.wav" << qint64(-2) << "" << int(BatchAsrError::AuthFailed) << "DashScope 未配置 API Key"
        << "还没有填写 DashScope API Key，请在「设置 → 字幕与剪辑」填写（DashScope 未配置 API Key）";
}

// Bad input is reported through finished like other failures, and only after recognize() has
// returned, since run() rejects a signal sent during the call. No request may reach the mock, and
// the client must be free for the next one.
void TestDashScopeFiletrans::failuresBeforeAnyRequest()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QString, key);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, message);

    const QString file = m_dir.filePath(path);
    if (size >= 0) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse
    }
    auto client = makeClient();
    client->apiKey = key;
    BatchAsrRequest request;
    request.wavPath = file;
    const BatchAsrResult result = run(*client, request);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.detail, detail);
    QCOMPARE(result.message, message);
    QCOMPARE(result.requestCount, 0);
    QVERIFY(m_server->hits().isEmpty());
    QVERIFY(!client->isBusy());
    // seg_000.wav is shared by the other cases and has to stay.
    if (size >= 0 && path != QLatin1String("seg_000.wav"))
        QFile::remove(file);
}

void TestDashScopeFiletrans::serviceFailures_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<MockHttpServer::Reply>("reply");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    // Requests made up to and including the failing step: 1 for the policy, 2 for the upload, 3
    // for the submit and 6 for the fetch, which has two polls before it.
    QTest::addColumn<int>("requests");

    // Starts from the mock's complete policy, so the missing signature is the only thing that can
    // make it unusable.
    QJsonObject noSignature = MockDashScopeServer().policyData();
    noSignature.remove(QStringLiteral("signature"));
    QTest::newRow("bad policy") << int(Step::Policy)
                                << MockDashScopeServer::reply(
                                       200, QJsonDocument(QJsonObject { { "data", noSignature } }).toJson())
                                << int(BatchAsrError::BadRequest) << "DashScope 上传凭证解析失败" << 1;
    QTest::newRow("no task id") << int(Step::Submit)
                                << MockDashScopeServer::reply(200, R"({"output":{"task_status":"PENDING"}})")
                                << int(BatchAsrError::BadRequest) << "DashScope 提交响应缺少 task_id" << 3;
    QTest::newRow("unparsable result") << int(Step::Fetch)
                                       << MockDashScopeServer::reply(200, "<html>oops</html>", "text/html")
                                       << int(BatchAsrError::BadRequest) << "DashScope 识别结果解析失败" << 6;
    // The storage service reports errors as XML where the API uses JSON; code and message must
    // reach the detail from both.
    QTest::newRow("oss access denied (xml)")
        << int(Step::Upload)
        << MockDashScopeServer::reply(403,
               "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Invalid signature</Message></Error>",
               "application/xml")
        << int(BatchAsrError::AuthFailed) << "DashScope HTTP 403 · 上传音频 · AccessDenied · Invalid signature" << 2;
    QTest::newRow("invalid api key") << int(Step::Policy)
                                     << MockDashScopeServer::reply(
                                            401, R"({"code":"InvalidApiKey","message":"Invalid API-key provided."})")
                                     << int(BatchAsrError::AuthFailed)
                                     << "DashScope HTTP 401 · 取上传凭证 · InvalidApiKey · Invalid API-key provided."
                                     << 1;
    // An empty message is left out together with its separator, so the detail ends with the code.
    QTest::newRow("arrearage") << int(Step::Submit)
                               << MockDashScopeServer::reply(400, R"({"code":"Arrearage","message":""})")
                               << int(BatchAsrError::Billing) << "DashScope HTTP 400 · 提交识别任务 · Arrearage" << 3;
}

void TestDashScopeFiletrans::serviceFailures()
{
    QFETCH(int, step);
    QFETCH(MockHttpServer::Reply, reply);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(int, requests);

    // Only one reply is scripted. A retry would get the mock's normal answer and the run would go
    // on, so an unwanted retry shows up both in the result and in the request count.
    m_server->script(Step(step), { reply });
    auto client = makeClient();
    BatchAsrRequest request;
    request.wavPath = m_wav;
    const BatchAsrResult result = run(*client, request);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.detail, detail);
    // The user's message has two forms: advice for the kind of error with the detail in full-width
    // brackets at the end, or a general opening followed by the detail.
    QCOMPARE(result.message.endsWith(QStringLiteral("（") + detail + QStringLiteral("）"))
            || result.message == QStringLiteral("语音识别出错：") + detail,
        true);
    QCOMPARE(result.requestCount, requests);
    QCOMPARE(m_server->hits().size(), requests); // not retried
    QCOMPARE(m_log->count(QStringLiteral("WRN"), QStringLiteral("DashScopeFiletransClient: 识别失败 · ")), 1);
}

void TestDashScopeFiletrans::retriesPerStepWithDoublingDelays()
{
    // A throttled poll is retried and the count starts again after the next good poll; four
    // 429s on the submit end as RateLimited after 1, 2 and 4 times the base delay.
    const MockHttpServer::Reply throttled
        = MockDashScopeServer::reply(400, R"({"code":"Throttling.RateQuota","message":"slow down"})");
    const MockHttpServer::Reply tooMany = MockDashScopeServer::reply(429, "");
    m_server->script(Step::Submit, { tooMany, tooMany, tooMany, tooMany });
    auto client = makeClient();
    client->retryBaseMs = 100;
    BatchAsrRequest request;
    request.wavPath = m_wav;
    const BatchAsrResult result = run(*client, request);
    QCOMPARE(result.error, BatchAsrError::RateLimited);
    QCOMPARE(result.detail, QStringLiteral("DashScope HTTP 429 · 提交识别任务"));
    QVERIFY(result.message.startsWith(QStringLiteral("百炼限制了请求频率（HTTP 429）")));
    // One policy, one upload and four submits: the first try and its three retries.
    QCOMPARE(result.requestCount, 6);
    const auto& hits = m_server->hits();
    const QList<qint64> expected { 100, 200, 400 }; // coarse timers may fire up to 5% early
    // hits[2] is the first submit, so the three gaps measured are 2 to 3, 3 to 4 and 4 to 5.
    for (int i = 0; i < 3; ++i) {
        const qint64 gap = hits[3 + i].atMs - hits[2 + i].atMs;
        // For the first retry this accepts 90 to 399 ms. The added 300 ms give a busy machine
        // time, and the 10% below cover the early timer.
        QVERIFY2(gap >= expected[i] * 9 / 10 && gap < expected[i] + 300, qPrintable(QString::number(gap)));
    }
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("DashScopeFiletransClient: 提交识别任务失败，100ms 后第 1/3 次重试")),
        1);
    QCOMPARE(m_log->count(QStringLiteral("WRN"),
                 QStringLiteral("DashScopeFiletransClient: 提交识别任务失败，400ms 后第 3/3 次重试")),
        1);

    // Replaces the server for the second scenario. The old client is idle by now, and the one made
    // below takes up the new address.
    init();
    m_server->setPollsBeforeDone(3);
    // The first two throttled polls use retries 1 and 2, then RUNNING sets the count back, and the
    // last three use retries 1 to 3. The poll after them gets the mock's normal answer. Counted
    // together, the five failures would exceed the three retries allowed and end the run.
    m_server->script(Step::Poll,
        { throttled, throttled, MockDashScopeServer::reply(200, R"({"output":{"task_status":"RUNNING"}})"), throttled,
            throttled, throttled });
    client = makeClient();
    const BatchAsrResult ok = run(*client, request);
    QVERIFY2(ok.ok, qPrintable(ok.detail));
    QCOMPARE(ok.segments.size(), 1);
}

// Shows that the limit on polling is looked at again while the task runs: it starts at a minute,
// and is lowered to 200 ms once three polls have been seen.
void TestDashScopeFiletrans::pollDeadline()
{
    // Far more polls than the time allows, so only the deadline can end this task.
    m_server->setPollsBeforeDone(1000000);
    auto client = makeClient();
    client->pollIntervalMs = 30;
    client->maxPollMs = 60000;
    BatchAsrRequest request;
    request.wavPath = m_wav;
    QSignalSpy spy(client.get(), &IBatchAsrProvider::finished);
    client->recognize(request);
    QTRY_VERIFY(m_server->steps().count(Step::Poll) >= 3);
    QVERIFY(spy.isEmpty());
    client->maxPollMs = 200; // the monotonic clock started at the submit reply has passed this
    QVERIFY(spy.wait(2000));
    const qsizetype polls = m_server->steps().count(Step::Poll);
    // 100 ms is more than three poll intervals of 30 ms, so a poll still under way would be
    // noticed.
    QTest::qWait(100);
    QCOMPARE(m_server->steps().count(Step::Poll), polls); // nothing sent after the deadline
    const auto result = spy.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Timeout);
    // The time is given in whole minutes, and anything below one minute reads as 0.
    QCOMPARE(result.detail, QStringLiteral("DashScope 请求超时 · 识别任务 0 分钟仍未完成"));
    QVERIFY(result.message.startsWith(QStringLiteral("上传音频或等待识别结果超时，请检查网络后重试（")));
    QCOMPARE(result.taskId, QStringLiteral("task-7f3a"));
}

// A task can end as FAILED merely because the recording holds no speech. With that code the result
// is a success without segments, and no transcription is fetched. The second half sends another
// code down the same path and expects a ServerError that names status, code and message.
void TestDashScopeFiletrans::noSpeechIsSuccess()
{
    m_server->setFinalState(
        QStringLiteral("FAILED"), QStringLiteral("SUCCESS_WITH_no_valid_fragment"), QStringLiteral("no speech"));
    m_server->setTranscriptionUrl(QStringLiteral(""));
    auto client = makeClient();
    BatchAsrRequest request;
    request.wavPath = m_wav;
    const BatchAsrResult result = run(*client, request);
    QVERIFY(result.ok);
    QVERIFY(result.segments.isEmpty());
    QVERIFY(!m_server->steps().contains(Step::Fetch));

    init();
    m_server->setFinalState(QStringLiteral("FAILED"), QStringLiteral("InternalError.Algo"), QStringLiteral("bad"));
    client = makeClient();
    const BatchAsrResult failed = run(*client, request);
    QCOMPARE(failed.error, BatchAsrError::ServerError);
    QCOMPARE(failed.detail, QStringLiteral("DashScope 任务 FAILED · InternalError.Algo · bad"));
    QCOMPARE(m_server->steps().count(Step::Poll), 2); // a failed task is not retried
}

// Both kinds of address come out of server replies: the upload host from the policy, the result
// address from the finished task. Each must be refused before it is called, so the count stops at
// 1 request in the first kind and at 5 in the second: policy, upload, submit and two polls.
void TestDashScopeFiletrans::serviceUrlsMustBeSafe_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("requests");
    QTest::newRow("upload host http elsewhere") << true << "http://oss.example.com/" << 1;
    // The host is the loopback address, where these tests may use plain http, so here it is the
    // scheme alone that gets the address refused.
    QTest::newRow("upload host ftp") << true << "ftp://127.0.0.1/" << 1;
    QTest::newRow("result url http elsewhere") << false << "http://oss.example.com/r.json" << 5;
    QTest::newRow("result url file") << false << "file:///etc/passwd" << 5;
}

void TestDashScopeFiletrans::serviceUrlsMustBeSafe()
{
    QFETCH(bool, upload);
    QFETCH(QString, url);
    QFETCH(int, requests);
    if (upload) {
        QJsonObject data = m_server->policyData();
        data.insert(QStringLiteral("upload_host"), url);
        m_server->setPolicyData(data);
    } else {
        m_server->setTranscriptionUrl(url);
    }
    auto client = makeClient();
    BatchAsrRequest request;
    request.wavPath = m_wav;
    const BatchAsrResult result = run(*client, request);
    QCOMPARE(result.error, BatchAsrError::BadRequest);
    QVERIFY2(result.detail.contains(QStringLiteral("云服务地址")), qPrintable(result.detail));
    QCOMPARE(m_server->hits().size(), requests);
}

// Two separate limits apply, one for API replies such as the policy and one for the transcription.
// Both are lowered here so that a few kilobytes are enough to pass them.
void TestDashScopeFiletrans::repliesAreCapped()
{
    QByteArray huge = R"({"data":{"upload_dir":")" + QByteArray(4096, 'x') + R"("}})";
    m_server->script(Step::Policy, { MockDashScopeServer::reply(200, huge) });
    auto client = makeClient();
    client->maxApiReplyBytes = 1024;
    BatchAsrRequest request;
    request.wavPath = m_wav;
    const BatchAsrResult result = run(*client, request);
    QCOMPARE(result.error, BatchAsrError::BadRequest);
    QCOMPARE(result.detail, QStringLiteral("DashScope 响应过大 · 取上传凭证 · 响应过大 (超过 1024 字节)"));
    QCOMPARE(m_server->hits().size(), 1); // not retried

    init();
    // White space before {} is still valid JSON, so the size is the only reason to refuse this
    // body.
    m_server->setTranscription(QByteArray(8192, ' ') + "{}");
    client = makeClient();
    client->maxTranscriptionBytes = 4096;
    const BatchAsrResult fetched = run(*client, request);
    QCOMPARE(fetched.detail, QStringLiteral("DashScope 响应过大 · 下载识别结果 · 响应过大 (超过 4096 字节)"));
}

// cancel() leaves the client idle at once but sends no signal from inside the call. The single
// finished signal follows from the event loop, so a caller must be ready for it after cancel() has
// returned.
void TestDashScopeFiletrans::cancelBetweenPolls()
{
    m_server->setPollsBeforeDone(1000);
    auto client = makeClient();
    client->pollIntervalMs = 300;
    BatchAsrRequest request;
    request.wavPath = m_wav;
    QSignalSpy spy(client.get(), &IBatchAsrProvider::finished);
    client->recognize(request);
    QTRY_COMPARE(m_server->steps().count(Step::Poll), 1);
    // Gives the first poll's reply time to arrive, so that the cancel falls into the 300 ms wait
    // and not into a running request.
    QTest::qWait(50);
    client->cancel();
    QVERIFY(spy.isEmpty()); // after cancel returns
    QVERIFY(!client->isBusy());
    // Longer than the poll interval, so a timer that was not stopped would send its poll within
    // this time.
    QTest::qWait(500);
    QCOMPARE(spy.size(), 1);
    const auto result = spy.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(result.error, BatchAsrError::Cancelled);
    QCOMPARE(result.message, QStringLiteral("已取消"));
    QCOMPARE(result.detail, QStringLiteral("DashScope 已取消"));
    // Policy, upload, submit and the one poll.
    QCOMPARE(result.requestCount, 4);
    QCOMPARE(m_server->steps().count(Step::Poll), 1); // the pending poll was not sent
    client->cancel(); // idle: nothing
    QTest::qWait(20);
    QCOMPARE(spy.size(), 1);
}

// A second recognize() during a request is refused through the same finished signal, so two
// signals arrive: first the refusal, then the result of the first request, which must not suffer
// from it. The cases' usual run() can't be used, as it accepts one signal only.
void TestDashScopeFiletrans::busyRefusedAndFirstGoesOn()
{
    auto client = makeClient();
    BatchAsrRequest request;
    request.wavPath = m_wav;
    QSignalSpy spy(client.get(), &IBatchAsrProvider::finished);
    client->recognize(request);
    client->recognize(request);
    QVERIFY(spy.isEmpty());
    QTRY_COMPARE(spy.size(), 2);
    const auto refused = spy.at(0).at(0).value<BatchAsrResult>();
    QCOMPARE(refused.error, BatchAsrError::Unknown);
    QCOMPARE(refused.detail, QStringLiteral("DashScope 已有进行中的请求"));
    QVERIFY(spy.at(1).at(0).value<BatchAsrResult>().ok);
}

void TestDashScopeFiletrans::contextInsertionsRemoved()
{
    // Sentence A's last word runs on past B's start + 200 ms: it came from the reference text.
    const QByteArray body = R"({"transcripts":[{"sentences":[)"
                            R"({"begin_time":8000,"end_time":10300,"text":"","words":[)"
                            R"({"begin_time":8000,"end_time":9000,"text":"第一","punctuation":""},)"
                            R"({"begin_time":9000,"end_time":9900,"text":"部分","punctuation":"，"},)"
                            R"({"begin_time":9900,"end_time":10300,"text":"插入","punctuation":""}]},)"
                            R"({"begin_time":10000,"end_time":11000,"text":"第二句。","words":[]}]}]})";
    m_server->setTranscription(body);
    auto client = makeClient();
    client->contextText = QStringLiteral("第一部分插入");
    BatchAsrRequest request;
    request.wavPath = m_wav;
    BatchAsrResult result = run(*client, request);
    QVERIFY(result.ok);
    // The second sentence starts at 10000, so a word may run until 10200, and 插入 ends at 10300.
    // The cut leaves 部分 as the last word: the end moves back to 9900, and its comma becomes a full
    // stop.
    QCOMPARE(result.segments[0].text, QStringLiteral("第一部分。"));
    QCOMPARE(result.segments[0].endMs, 9900);
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("剔除参考文档插入的 1 个字")), 1);

    // The same reply again, but with no contextText: the overlap alone must not lead to a cut.
    init();
    m_server->setTranscription(body);
    client = makeClient();
    result = run(*client, request);
    QCOMPARE(result.segments[0].text, QStringLiteral("第一部分，插入")); // without a reference nothing is cut
}

// Feeds in sentences that are out of order, have an end before their start, lack text or words, or
// share a start time, and checks what is repaired, what is dropped and what makes the whole result
// fail.
void TestDashScopeFiletrans::parseTranscription()
{
    const QByteArray body = R"({"transcripts":[{"sentences":[)"
                            R"({"begin_time":3000,"end_time":2500,"text":"  later  "},)"
                            R"({"begin_time":1000,"end_time":2000,"text":"","words":[)"
                            R"({"begin_time":1000,"end_time":1200,"text":"Hello","punctuation":""},)"
                            R"({"begin_time":1200,"end_time":1100,"text":"world","punctuation":"!"},)"
                            R"({"begin_time":1300,"end_time":1400,"text":"","punctuation":"?"},)"
                            R"({"begin_time":1400,"end_time":1500,"text":"你","punctuation":""},)"
                            R"({"begin_time":1500,"end_time":1600,"text":"好","punctuation":""}]},)"
                            R"({"begin_time":1000,"end_time":1500,"text":"same start"},)"
                            R"({"begin_time":4000,"end_time":4100,"text":""}]}]})";
    const BatchAsrResult r = Client::parseTranscription(body, 500);
    QVERIFY(r.ok);
    // Four sentences go in. The one with neither text nor words is dropped, and the others are
    // sorted by start, which moves "later" from first place to last.
    QCOMPARE(r.segments.size(), 3);
    // The sentence has no text of its own, so it is joined from its words. The empty word takes
    // its question mark with it.
    QCOMPARE(r.segments[0].text, QStringLiteral("Hello world!你好")); // a space only between word characters
    QCOMPARE(r.segments[0].words.size(), 4); // the empty word is dropped
    // 1200 plus the offset of 500. The word's end of 1100 lies before its start and is raised to
    // it, so both come out as 1700.
    QCOMPARE(r.segments[0].words[1].startMs, 1700);
    QCOMPARE(r.segments[0].words[1].endMs, 1700); // end before begin
    QCOMPARE(r.segments[1].text, QStringLiteral("same start")); // equal starts keep the service's order
    QCOMPARE(r.segments[2].text, QStringLiteral("later"));
    // 3000 + 500, with the earlier end of 2500 raised to the start in the same way.
    QCOMPARE(r.segments[2].startMs, 3500);
    QCOMPARE(r.segments[2].endMs, 3500);
    // The underscore counts as a word character, so "a" and "_b" get a space between them, while
    // the full stop after "c" keeps one from being put before "d".
    QCOMPARE(Client::joinWords({ fileTransWord("a", 0, 1), fileTransWord("_b", 1, 2), fileTransWord("c", 2, 3, "."), fileTransWord("d", 3, 4) }),
        QStringLiteral("a _b c.d"));

    // A top-level array is valid JSON but not the object expected here.
    const BatchAsrResult bad = Client::parseTranscription("[1,2]", 0);
    QCOMPARE(bad.error, BatchAsrError::BadRequest);
    QCOMPARE(bad.detail, QStringLiteral("DashScope 识别结果解析失败"));

    // A time no recording can hold refuses the result instead of wrapping round.
    const QList<QByteArray> outOfRange {
        R"({"transcripts":[{"sentences":[{"begin_time":1e300,"end_time":2,"text":"a"}]}]})",
        R"({"transcripts":[{"sentences":[{"begin_time":0,"end_time":-1e300,"text":"a"}]}]})",
        R"({"transcripts":[{"sentences":[{"begin_time":0,"end_time":9,"text":"","words":[)"
        R"({"begin_time":-3,"end_time":1,"text":"w"}]}]}]})",
        R"({"transcripts":[],"properties":{"original_duration_in_milliseconds":-20}})",
    };
    // The bodies have in turn a start too large for 64 bits, an end too far below zero, a negative
    // word time and a negative total duration. One such value refuses the whole result, even when
    // it stands outside the sentences, and no partial list is returned.
    for (const QByteArray& body : outOfRange) {
        const BatchAsrResult refused = Client::parseTranscription(body, 500);
        QVERIFY2(!refused.ok && refused.segments.isEmpty(), body.constData());
        QCOMPARE(refused.error, BatchAsrError::BadRequest);
        QCOMPARE(refused.detail, QStringLiteral("DashScope 识别结果时间越界"));
    }
}

// The rows cover the places where a reply may hold its result address and its code, and which of
// two values wins when both are given.
void TestDashScopeFiletrans::parseTaskState_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("terminal");
    // The status is compared in upper case, whatever case the service uses.
    QTest::newRow("running") << QByteArray(R"({"output":{"task_status":"running"}})") << "RUNNING"
                             << ""
                             << "" << false;
    // The address is also found in the first entry of a results array, not only in a single result
    // object.
    QTest::newRow("results array") << QByteArray(
        R"({"output":{"task_status":"SUCCEEDED","results":[{"transcription_url":"https://x/r.json"}]}})")
                                   << "SUCCEEDED"
                                   << "https://x/r.json"
                                   << "" << true;
    // A failed subtask outweighs the task's own SUCCEEDED. Otherwise the client would go on to
    // fetch a transcription that was never made.
    QTest::newRow("subtask failed") << QByteArray(
        R"({"output":{"task_status":"SUCCEEDED","result":{"subtask_status":"failed","code":"FILE_DOWNLOAD_FAILED","transcription_url":"https://x"}}})")
                                    << "FAILED"
                                    << "https://x"
                                    << "FILE_DOWNLOAD_FAILED" << true;
    // The code next to the status is preferred to the one inside result. UNKNOWN also ends the
    // polling.
    QTest::newRow("own code wins") << QByteArray(
        R"({"output":{"task_status":"UNKNOWN","code":"A","result":{"code":"B"}}})")
                                   << "UNKNOWN"
                                   << ""
                                   << "A" << true;
    // A reply that can't be parsed gives an empty status, and this does not count as the end of
    // the task.
    QTest::newRow("not json") << QByteArray("nope") << ""
                              << ""
                              << "" << false;
}

void TestDashScopeFiletrans::parseTaskState()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    QFETCH(QString, url);
    QFETCH(QString, code);
    QFETCH(bool, terminal);
    const Client::TaskState state = Client::parseTaskState(body);
    QCOMPARE(state.status, status);
    QCOMPARE(state.transcriptionUrl.toString(), url);
    QCOMPARE(state.code, code);
    QCOMPARE(state.isTerminal(), terminal);
}

void TestDashScopeFiletrans::dropContextInsertions()
{
    // A segment whose first word already runs on loses all words and goes; the next segment is
    // then checked against its own successor. The last segment is never changed.
    QList<AsrSegment> list { sentence(0, 5000, { fileTransWord("甲", 0, 6000) }),
        sentence(1000, 3000, { fileTransWord("乙", 1000, 2000, "，"), fileTransWord("丙", 2000, 3500) }),
        sentence(3000, 9000, { fileTransWord("丁", 3000, 9000) }) };
    // The first segment may run until 1000 + 200 = 1200, but 甲 ends at 6000, so the segment goes.
    // Then 乙丙 is held against the start of 丁: 丙 ends at 3500, past 3200, and is cut. That makes
    // two words, and the comma after 乙 turns into a full stop.
    QCOMPARE(Client::dropContextInsertions(list), 2);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].text, QStringLiteral("乙。"));
    QCOMPARE(list[0].endMs, 2000);
    QCOMPARE(list[1].text, QStringLiteral("丁"));

    // Within 200 ms nothing is cut; a run-on with no earlier punctuation cuts at itself, and a
    // kept word ending in "!" keeps it.
    QList<AsrSegment> near { sentence(0, 1000, { fileTransWord("a", 0, 1200) }), sentence(1000, 2000, {}) };
    // The word ends at exactly 1000 + 200 = 1200, and the limit itself is still allowed.
    QCOMPARE(Client::dropContextInsertions(near), 0);
    QList<AsrSegment> bang { sentence(0, 1000, { fileTransWord("a", 0, 500, "!"), fileTransWord("b", 500, 700), fileTransWord("c", 700, 1500) }),
        sentence(1000, 2000, {}) };
    // "c" ends at 1500, past 1200. The cut goes back to the last punctuation before it, the "!"
    // after "a", so "b" is removed too although it ended in time.
    QCOMPARE(Client::dropContextInsertions(bang), 2);
    QCOMPARE(bang[0].text, QStringLiteral("a!"));
    QList<AsrSegment> single { sentence(0, 1000, { fileTransWord("a", 0, 99999) }) };
    QCOMPARE(Client::dropContextInsertions(single), 0);
}

// Marks of headings, quotes, bold text and tables are removed and white space shrinks to single
// blanks. Fenced code and HTML comments go with their contents, while inline code keeps its text.
void TestDashScopeFiletrans::normalizeContext()
{
    const QString outline = QStringLiteral(
        "# 标题\n\n> 引用 **重点**\n| 列 | 值 |\n```cpp\nint x;\n```\n<!-- 注释\n多行 -->\n结尾 `code`");
    QCOMPARE(Client::normalizeContext(outline), QStringLiteral("标题 引用 重点 列 值 结尾 code"));
    // The text is cut to 3000 characters, which bounds what a long outline can add to the submit
    // request.
    QCOMPARE(Client::normalizeContext(QString(5000, QLatin1Char('a'))).size(), 3000);
}

// Several rows give a status and a code that point to different kinds of error, and so fix the
// order in which the rules apply. A change to that order in classify also changes what is retried.
void TestDashScopeFiletrans::classify_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("retryable");
    // Status 429 wins over a code that speaks of the key, so the request is tried again instead of
    // being reported as a bad login.
    QTest::newRow("429") << 429 << "InvalidApiKey" << int(BatchAsrError::RateLimited) << true;
    QTest::newRow("throttling") << 400 << "Throttling.User" << int(BatchAsrError::RateLimited) << true;
    QTest::newRow("401") << 401 << "" << int(BatchAsrError::AuthFailed) << false;
    QTest::newRow("apikey") << 400 << "invalidApiKey" << int(BatchAsrError::AuthFailed) << false;
    // The unpaid bill is recognised before the general rule for 403, which would ask the user to
    // check the key.
    QTest::newRow("arrearage") << 403 << "Arrearage" << int(BatchAsrError::Billing) << false;
    QTest::newRow("403") << 403 << "" << int(BatchAsrError::AuthFailed) << false;
    QTest::newRow("accessdenied") << 0 << "AccessDenied" << int(BatchAsrError::AuthFailed) << false;
    // The audio code wins over the 5xx rule. Sending the same file again can't help, so this is
    // not retried, unlike a plain server error.
    QTest::newRow("audio") << 500 << "InvalidAudio" << int(BatchAsrError::BadAudio) << false;
    // The label names the range, and another status from it is tried: 503 here and 404 in the row
    // for 400.
    QTest::newRow("500") << 503 << "" << int(BatchAsrError::ServerError) << true;
    QTest::newRow("internal") << 0 << "InternalError" << int(BatchAsrError::ServerError) << true;
    QTest::newRow("400") << 404 << "" << int(BatchAsrError::BadRequest) << false;
    QTest::newRow("other") << 302 << "x" << int(BatchAsrError::Unknown) << false;
}

void TestDashScopeFiletrans::classify()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, kind);
    QFETCH(bool, retryable);
    const Client::ErrorClass c = Client::classify(status, code);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(c.retryable, retryable);
}

// The delay is the base times two to the power of the attempt, which counts from 0, held between 1
// and 30000 ms. Attempt 10 with a base of 1000 would give 1024000 and is cut to 30000, as are the
// 40000 of the last line. A base of 0 still waits 1 ms.
void TestDashScopeFiletrans::retryDelays()
{
    QCOMPARE(Client::retryDelayMs(0, 1000), 1000);
    QCOMPARE(Client::retryDelayMs(1, 1000), 2000);
    QCOMPARE(Client::retryDelayMs(2, 1000), 4000);
    QCOMPARE(Client::retryDelayMs(10, 1000), 30000);
    QCOMPARE(Client::retryDelayMs(0, 0), 1);
    QCOMPARE(Client::retryDelayMs(1, 20000), 30000);
}

QTEST_GUILESS_MAIN(TestDashScopeFiletrans)
#include "tst_dashscopefiletrans.moc"
