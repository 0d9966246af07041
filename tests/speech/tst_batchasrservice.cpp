/*
 * Runs whole recognition batches against local mock servers or scripted recognisers and checks
 * what they leave behind: subtitle rows, SRT files, stage signals, log lines and temporary
 * folders. A test adds recordings, points a service at the mocks with useDashScope() or
 * useFlash(), and usually lets runBatch() start it and wait for the summary. The mocks are new for
 * each test and data row, while the database, media clips and log last for the class, so each test
 * works on recordings of its own. Many checks concern what must not happen, such as replacing rows
 * with an empty or partial result.
 */
#include "speech/BatchAsrService.h"

#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/DashScopeFiletransClient.h"
#include "speech/IBatchAsrProvider.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/MockDashScopeServer.h"
#include "support/MockHttpServer.h"
#include "support/MockNlsGateway.h"
#include "support/MockTokenServer.h"
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::services::asr;
using database::Recording;
using database::Subtitle;
using test::MockDashScopeServer;
using test::MockHttpServer;
using test::MockNlsGateway;
using test::MockTokenServer;

namespace
{

// Used both by the token mock and by the credentials in useFlash(); the two must agree on it.
constexpr char kBatchSecret[] = "batch-secret-0123456789";
const QString kFallbackAdvice = QStringLiteral("极速版不可用，且设置里的「极速版不可用时自动改用实时识别」已关闭。要继"
                                               "续识别，请在「ASR 设置」里打开该选项后重试。");

// A file recogniser that answers each request with one sentence at the request's offset and
// records what it was asked.
class FakeProvider : public IBatchAsrProvider
{
public:
    // Copied out of the request at the time of the call, because the segment files are removed
    // with the batch's temporary folder.
    struct Seen {
        QString wavPath;
        qint64 offsetMs = 0;
        qint64 bytes = 0;
    };
    // The list belongs to the test and must outlive the provider, which keeps only the pointer.
    explicit FakeProvider(QList<Seen>* seen)
        : m_seen(seen)
    {
    }
    QString providerId() const override { return QStringLiteral("fake"); }
    bool isBusy() const override { return m_busy; }
    void cancel() override { }
    void recognize(const BatchAsrRequest& request) override
    {
        m_busy = true;
        m_seen->append({ request.wavPath, request.offsetMs, QFileInfo(request.wavPath).size() });
        // The answer comes from the event loop, after recognize() has returned, as it would from a
        // network client. With this object as context the timer is dropped if the provider is
        // destroyed first.
        QTimer::singleShot(0, this, [this, request] {
            m_busy = false;
            BatchAsrResult result;
            result.ok = true;
            AsrSegment s;
            // Times are given on the recording's own timeline, with the segment's offset already
            // added: a segment at 1000 ms gives a sentence from 1010 to 1020.
            s.startMs = request.offsetMs + 10;
            s.endMs = request.offsetMs + 20;
            s.text = QStringLiteral("段 %1").arg(request.offsetMs);
            s.isFinal = true;
            result.segments << s;
            emit finished(result);
        });
    }

private:
    QList<Seen>* m_seen;
    bool m_busy = false;
};

// A file recogniser whose answer the test decides per request: a result, or none to hold the
// request until the test answers it (answer()) or the service cancels it.
class ScriptedBatchProvider : public IBatchAsrProvider
{
public:
    using Script = std::function<std::optional<BatchAsrResult>(const BatchAsrRequest&)>;
    // Shared by all instances, because the service creates the providers and the test has no other
    // way to reach them. The pointers do not own anything.
    static inline QList<ScriptedBatchProvider*> held;

    explicit ScriptedBatchProvider(Script script)
        : m_script(std::move(script))
    {
    }
    // Keeps the list free of dangling pointers when the service drops a provider whose request is
    // still held.
    ~ScriptedBatchProvider() override { held.removeAll(this); }
    QString providerId() const override { return QStringLiteral("scripted"); }
    bool isBusy() const override { return m_busy; }
    // Without a running request nothing is emitted. Otherwise the provider leaves the held list
    // first, so a test can no longer answer it, and the cancellation is then reported through
    // finished() like other results.
    void cancel() override
    {
        if (!m_busy)
            return;
        held.removeAll(this);
        answerLater(batchAsrFailure(BatchAsrError::Cancelled, QStringLiteral("已取消")));
    }
    void recognize(const BatchAsrRequest& request) override
    {
        // Set before the script runs, since the script may act on the service or on other
        // providers. This provider joins the held list only after its script returns, so a script
        // does not find itself there.
        m_busy = true;
        m_request = request;
        if (const std::optional<BatchAsrResult> result = m_script(request))
            answerLater(*result);
        else
            held.append(this);
    }
    // Answers a held request with one sentence at its offset.
    void answer()
    {
        held.removeAll(this);
        // Uses the offset saved by recognize(), so it is meant for a provider whose request is
        // being held.
        answerLater(sentenceAt(m_request.offsetMs));
    }
    static BatchAsrResult sentenceAt(qint64 offsetMs)
    {
        BatchAsrResult result;
        result.ok = true;
        AsrSegment s;
        s.startMs = offsetMs + 10;
        s.endMs = offsetMs + 20;
        s.text = QStringLiteral("段 %1").arg(offsetMs);
        s.isFinal = true;
        result.segments << s;
        return result;
    }

private:
    void answerLater(const BatchAsrResult& result)
    {
        QTimer::singleShot(0, this, [this, result] {
            // Cleared before the signal, so a receiver that reacts by sending the next request
            // finds the provider free.
            m_busy = false;
            emit finished(result);
        });
    }

    Script m_script;
    BatchAsrRequest m_request;
    bool m_busy = false;
};

// Gives the statuses of one recording in the order they were emitted; a batch reports its
// recordings through the same signal.
QList<BatchAsrItemStatus> statusesOf(const QSignalSpy& spy, int id)
{
    QList<BatchAsrItemStatus> list;
    for (const QList<QVariant>& args : spy) {
        const auto status = args.at(0).value<BatchAsrItemStatus>();
        if (status.recordingId == id)
            list << status;
    }
    return list;
}

QList<BatchAsrStage> stagesOf(const QSignalSpy& spy, int id)
{
    QList<BatchAsrStage> stages;
    for (const BatchAsrItemStatus& status : statusesOf(spy, id)) {
        // A stage may be reported several times in a row, for instance with progress. Only changes
        // are kept: Queued, Extracting, Extracting, Recognizing becomes Queued, Extracting,
        // Recognizing.
        if (stages.isEmpty() || stages.last() != status.stage)
            stages << status.stage;
    }
    return stages;
}

// Lists the work folders still present under the root; the tests expect none once a batch is over.
QStringList tempFolders(const QString& root)
{
    return QDir(root).entryList({ QStringLiteral("orvanta-asr-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

class TestBatchAsrService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dashScopeBatchWritesRowsAndSrt();
    void emptyResultWritesNothing();
    void flashUnavailableSwitchesToRealtime();
    void realtimeFailureSaysSo();
    void fallbackOffFailsTheRestBeforeExtraction();
    void skipReasons();
    void startRefusals();
    void cancelQueuedAndExtracting();
    void longRecordingGoesAsTwoSegments();
    void estimates();
    void batchPaths_data();
    void batchPaths();

private:
    // Gives the new row's id, or 0 when the copy or the database step fails.
    int addRecording(const QString& file, qint64 durationMs, bool trashed = false);
    BatchAsrSummary runBatch(BatchAsrService& service, const QList<int>& ids, bool replace);
    void useDashScope(BatchAsrService& service);
    void useFlash(BatchAsrService& service);

    std::unique_ptr<test::TestEnv> m_env;
    QTemporaryDir m_dir;
    // Kept apart from m_dir, so a leftover work folder is not lost among the recordings, the
    // database and the log.
    QTemporaryDir m_temp;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<MockDashScopeServer> m_dashScope;
    std::unique_ptr<MockTokenServer> m_tokens;
    std::unique_ptr<MockHttpServer> m_flash;
    std::unique_ptr<MockNlsGateway> m_gateway;
    // Counts through the whole class and is not reset in init(), so file names stay unique across
    // tests.
    int m_fixture = 0;
    // Both flags are read when audio reaches the gateway, so a test may set them after init() but
    // before its batch starts.
    bool m_gatewayFails = false;
    bool m_gatewayFloods = false;
};

void TestBatchAsrService::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http and ws to the loopback mocks
    // Clears a value inherited from the caller's environment, so the outcome does not depend on
    // the shell.
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid() && m_dir.isValid() && m_temp.isValid());
    // The spies store statuses and summaries as variants, and the helpers read them back by type.
    registerBatchAsrMetaTypes();
    QVERIFY(test::openFreshDatabase(m_dir));
    m_log = std::make_unique<test::LogCapture>(m_dir.filePath(QStringLiteral("test.log")));
    const QStringList aac { QStringLiteral("-c:a"), QStringLiteral("aac") };
    QVERIFY(test::makeLavfiAudio(QStringLiteral("sine=frequency=440:sample_rate=48000:duration=1"),
        m_dir.filePath(QStringLiteral("sine.mp4")), aac));
    // A clip with a picture and no sound, for the skip reason that the extraction finds.
    QVERIFY(test::makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=64x48:rate=10:duration=0.5"), QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p") },
        m_dir.filePath(QStringLiteral("video-only.mp4"))));
}

void TestBatchAsrService::init()
{
    m_dashScope = std::make_unique<MockDashScopeServer>();
    QVERIFY(m_dashScope->listen());
    // The task is finished at the first poll, which keeps the tests short.
    m_dashScope->setPollsBeforeDone(0);
    m_tokens = std::make_unique<MockTokenServer>(QString::fromLatin1(kBatchSecret));
    QVERIFY(m_tokens->listen());
    m_flash = std::make_unique<MockHttpServer>();
    QVERIFY(m_flash->listen());
    m_gateway = std::make_unique<MockNlsGateway>();
    QVERIFY(m_gateway->listen());
    // A data row of batchPaths() can leave a flag set; the next test must start with a gateway
    // that answers normally.
    m_gatewayFails = false;
    m_gatewayFloods = false;
    // The streaming gateway hears one sentence per session.
    connect(m_gateway.get(), &MockNlsGateway::audioReceived, this, [this](int index) {
        // The signal comes for each piece of audio. Replying at the first piece only gives one
        // reply per session, however many pieces follow.
        if (m_gateway->connections()[index].audio.size() != 1)
            return;
        // 1,100,000 characters are more than the 1,048,576 bytes of 1 MiB, even before the JSON
        // around them is counted.
        if (m_gatewayFloods) // one message over the 1 MiB the client takes
            m_gateway->sendRaw(index,
                QStringLiteral(R"({"header":{"name":"SentenceEnd","status":20000000},"payload":{"result":"%1"}})")
                    .arg(QString(1100000, QLatin1Char('x'))));
        else if (m_gatewayFails)
            m_gateway->sendTaskFailed(index, 41040201, QStringLiteral("CLIENT_ERROR"));
        else
            m_gateway->sendSentenceEnd(index, QStringLiteral("实时通道的句子"), 0, 500);
    });
    m_log->mark();
}

void TestBatchAsrService::cleanup()
{
    // The services are locals of the test functions, so they are already gone when the servers
    // close.
    m_gateway.reset();
    m_flash.reset();
    m_tokens.reset();
    m_dashScope.reset();
}

int TestBatchAsrService::addRecording(const QString& file, qint64 durationMs, bool trashed)
{
    // Each recording gets its own copy, so its SRT file lands beside it.
    const QString path = m_dir.filePath(QStringLiteral("rec-%1-%2").arg(++m_fixture).arg(QFileInfo(file).fileName()));
    // A name without a source file is not an error: the row is still stored, pointing at nothing,
    // which is how skipReasons() gets its missing video.
    if (QFileInfo::exists(m_dir.filePath(file)) && !QFile::copy(m_dir.filePath(file), path))
        return 0;
    Recording recording;
    // The length is the one passed in and not measured, so a one-second clip can stand for half an
    // hour in estimates().
    recording.filePath = path;
    recording.fileName = QFileInfo(path).fileName();
    recording.durationMs = durationMs;
    if (!recording.store())
        return 0;
    // remove() leaves the row in place as trashed: skipReasons() sees such a recording as in the
    // trash, not as unknown.
    if (trashed && !recording.remove())
        return 0;
    // Read after store(), which fills in the id.
    return recording.id;
}

void TestBatchAsrService::useDashScope(BatchAsrService& service)
{
    BatchAsrCredentials credentials;
    credentials.engine = BatchAsrEngine::DashScopeFiletrans;
    // The spaces are deliberate: dashScopeBatchWritesRowsAndSrt() checks that the authorization
    // header carries the key without them.
    credentials.dashScopeApiKey = QStringLiteral("  sk-batchkey0123456789  ");
    service.setCredentials(credentials);
    service.setDashScopeUrlOverride(QUrl(m_dashScope->baseUrl()));
    service.setTempRoot(m_temp.path());
    // The real client, polling faster than in production.
    service.setProviderFactory([&service] {
        std::unique_ptr<IBatchAsrProvider> provider = service.makeDefaultProvider();
        // The cast gives null for another kind of provider, which is then passed on unchanged.
        if (auto* client = qobject_cast<DashScopeFiletransClient*>(provider.get()))
            client->pollIntervalMs = 20;
        return provider;
    });
}

// Sets credentials and addresses but no provider factory. A test that has called useDashScope() or
// set a factory before this keeps that factory until it sets another.
void TestBatchAsrService::useFlash(BatchAsrService& service)
{
    BatchAsrCredentials credentials;
    credentials.engine = BatchAsrEngine::AliyunFlash;
    credentials.accessKeyId = QStringLiteral("LTDM2xLslyvDgpYc");
    credentials.accessKeySecret = QString::fromLatin1(kBatchSecret);
    credentials.appKey = QStringLiteral("AppKeyBatch12345");
    credentials.region = QStringLiteral("cn-shanghai");
    // Tokens are fetched from the local mock, while recognition goes to the flash mock or the
    // streaming gateway set below.
    credentials.endpoint = m_tokens->url();
    service.setCredentials(credentials);
    service.setFlashUrlOverride(QUrl(m_flash->baseUrl() + QStringLiteral("/stream/v1/FlashRecognizer")));
    service.setRealtimeGatewayOverride(QUrl(m_gateway->url()));
    service.setRealtimeSpeed(20);
    service.setTempRoot(m_temp.path());
}

// Starts a batch and runs the event loop until it ends. A refused start or a timeout leaves a
// warning in the test output and gives a default summary.
BatchAsrSummary TestBatchAsrService::runBatch(BatchAsrService& service, const QList<int>& ids, bool replace)
{
    // Connected before start(), so the end of the batch cannot be missed by connecting late.
    QSignalSpy finished(&service, &BatchAsrService::batchFinished);
    const BatchAsrStartResult started = service.start(ids, replace);
    if (!started.ok) {
        qWarning("start refused: %s", qPrintable(started.message));
        return {};
    }
    // wait() only sees signals emitted from this point on, so it counts on start() returning
    // before the batch has finished.
    if (!finished.wait(30000)) {
        qWarning("batch did not finish");
        return {};
    }
    return finished.at(0).at(0).value<BatchAsrSummary>();
}

void TestBatchAsrService::dashScopeBatchWritesRowsAndSrt()
{
    // One sentence with words, one without: the second stores NULL word timings.
    m_dashScope->setTranscription(R"({"transcripts":[{"sentences":[)"
                                  R"({"begin_time":100,"end_time":900,"text":"你好。","words":[)"
                                  R"({"begin_time":100,"end_time":400,"text":"你","punctuation":""},)"
                                  R"({"begin_time":400,"end_time":900,"text":"好","punctuation":"。"}]},)"
                                  R"({"begin_time":950,"end_time":990,"text":"嗯"}]}]})");
    const int a = addRecording(QStringLiteral("sine.mp4"), 1000);
    const int b = addRecording(QStringLiteral("sine.mp4"), 1000);
    // b has two rows already, one edited by the user.
    QCOMPARE(
        Subtitle::insertBatch(b, { { 0, 500, QStringLiteral("旧一"), {} }, { 500, 900, QStringLiteral("旧二"), {} } },
            QStringLiteral("mock")),
        2);
    const QList<Subtitle> old = Subtitle::findByRecording(b);
    // Polishing one of the two old rows marks it as edited, which is what replacedEditedCount must
    // report as 1.
    QCOMPARE(Subtitle::updatePolishedBatch({ { old.first().id, QStringLiteral("改过") } }), 1);

    BatchAsrService service;
    useDashScope(service);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    // a is given twice. The service drops the repeat, so the total is 2 and the server sees two
    // submissions, not three.
    const BatchAsrSummary summary = runBatch(service, { a, a, b }, true);

    QCOMPARE(summary.total, 2);
    QCOMPARE(summary.succeeded, 2);
    QCOMPARE(summary.items.size(), 2);
    QCOMPARE(m_dashScope->steps().count(MockDashScopeServer::Submit), 2);
    QCOMPARE(
        m_dashScope->hits().first().request.headers.value("authorization"), QByteArray("Bearer sk-batchkey0123456789"));
    // The full path of a recording that succeeds; repeated reports of a stage are already folded
    // by stagesOf().
    QCOMPARE(stagesOf(items, a),
        (QList<BatchAsrStage> { BatchAsrStage::Queued, BatchAsrStage::Preflight, BatchAsrStage::Extracting,
            BatchAsrStage::Recognizing, BatchAsrStage::Writing, BatchAsrStage::Done }));

    for (int id : { a, b }) {
        const QList<Subtitle> rows = Subtitle::findByRecording(id);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].rawText, QStringLiteral("你好。"));
        QCOMPARE(rows[0].provider, QStringLiteral("dashscope_filetrans"));
        // Words are stored compactly as start, end and text, with the punctuation as a fourth
        // entry only when there is some. The first word has none and so takes three entries.
        QCOMPARE(rows[0].wordsJson, QStringLiteral(R"([[100,400,"你"],[400,900,"好","。"]])"));
        // Asked in SQL, because a text field read back through the record may not tell NULL from
        // an empty string.
        QCOMPARE(
            test::scalar(
                QStringLiteral("SELECT COUNT(*) FROM subtitles WHERE recording_id = %1 AND words_json IS NULL").arg(id))
                .toInt(),
            1);
        const BatchAsrItemStatus last = statusesOf(items, id).last();
        QCOMPARE(last.sentencesWritten, 2);
        QVERIFY2(qAbs(last.audioMs - 1000) < 50, qPrintable(QString::number(last.audioMs))); // AAC priming
        QCOMPARE(last.providerId, QStringLiteral("dashscope_filetrans"));
        QVERIFY(last.srtExported);
        // The SRT file lies beside the video and carries its base name, which is why
        // addRecording() gives each recording a file of its own.
        QCOMPARE(last.srtPath,
            QFileInfo(Recording::findById(id)->filePath).absolutePath() + QStringLiteral("/")
                + QFileInfo(Recording::findById(id)->filePath).completeBaseName() + QStringLiteral(".srt"));
        QFile srt(last.srtPath);
        QVERIFY(srt.open(QIODevice::ReadOnly));
        // SRT writes milliseconds after a comma and ends each block with an empty line.
        QVERIFY(srt.readAll().startsWith("1\n00:00:00,100 --> 00:00:00,900\n你好。\n\n"));
    }
    const BatchAsrItemStatus replaced = statusesOf(items, b).last();
    QVERIFY(replaced.replacedExisting);
    QCOMPARE(replaced.replacedCount, 2);
    QCOMPARE(replaced.replacedEditedCount, 1);
    // a had no rows before, so although the whole batch ran in replace mode it reports no
    // replacement.
    QVERIFY(!statusesOf(items, a).last().replacedExisting);
    // Retried for a while, since the folders may go only after the batch has reported its end.
    QTRY_VERIFY(tempFolders(m_temp.path()).isEmpty());
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("BatchAsrService: 开始批量识别 · 2 条 · 并发 1 · 替换已有字幕=是")),
        1);
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("BatchAsrService: 批量结束 · 共 2 · 完成 2 · 失败 0 · 跳过 0 · 取消 0")),
        1);
}

void TestBatchAsrService::emptyResultWritesNothing()
{
    m_dashScope->setTranscription(R"({"transcripts":[{"sentences":[]}]})");
    const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
    // The batch runs in replace mode, so this row would be lost if the old subtitles were deleted
    // before the result was known to hold something.
    QCOMPARE(Subtitle::insertBatch(id, { { 0, 500, QStringLiteral("保留"), {} } }, QStringLiteral("mock")), 1);
    BatchAsrService service;
    useDashScope(service);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    const BatchAsrSummary summary = runBatch(service, { id }, true);
    QCOMPARE(summary.skipped, 1);
    const BatchAsrItemStatus last = summary.items.first();
    QCOMPARE(last.stage, BatchAsrStage::Skipped);
    // Silence counts as skipped, not as failed, and the kept row below shows that nothing was
    // replaced.
    QCOMPARE(last.skipReason, BatchAsrSkipReason::NoSpeech);
    QCOMPARE(last.message, QStringLiteral("没有识别到语音内容，未写入字幕"));
    const QList<Subtitle> rows = Subtitle::findByRecording(id);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().rawText, QStringLiteral("保留"));
}

void TestBatchAsrService::flashUnavailableSwitchesToRealtime()
{
    m_flash->setHandler([](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        // The refusal sits in the JSON body; the reply's HTTP status keeps its default. The
        // service has to read the body to learn that the flash recogniser cannot be used.
        reply.body = R"({"status":40000010,"message":"FREE_TRIAL_EXPIRED","task_id":"t-1"})";
        return reply;
    });
    const int a = addRecording(QStringLiteral("sine.mp4"), 1000);
    const int b = addRecording(QStringLiteral("sine.mp4"), 1000);
    BatchAsrService service;
    useFlash(service);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    const BatchAsrSummary summary = runBatch(service, { a, b }, false);

    QCOMPARE(summary.succeeded, 2);
    // The verdict on the flash recogniser holds for the rest of the batch, so one refused request
    // is enough for both recordings.
    QCOMPARE(m_flash->requests().size(), 1); // b never tried the flash recogniser
    // One streaming session per recording, a's after its flash request was refused and b's
    // straight away.
    QCOMPARE(m_gateway->connections().size(), 2);
    for (int id : { a, b }) {
        const BatchAsrItemStatus last = statusesOf(items, id).last();
        QVERIFY(last.realtime);
        QCOMPARE(last.providerId, QStringLiteral("aliyun_nls_file"));
        const QList<Subtitle> rows = Subtitle::findByRecording(id);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().rawText, QStringLiteral("实时通道的句子"));
        // Rows carry the name of the recogniser that produced the text, here the realtime channel
        // and not the flash one tried first.
        QCOMPARE(rows.first().provider, QStringLiteral("aliyun_nls_file"));
    }
    // The same segment file (the whole audio.wav) went to the realtime channel.
    QCOMPARE(m_gateway->connections().first().audioBytes(), m_flash->requests().first().body.size() - 44);
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral(
                     "BatchAsrService: id=%1 极速版不可用（FlashRecognizer status=40000010 · FREE_TRIAL_EXPIRED · "
                     "task_id=t-1），本条与本批剩余条目改走实时通道")
                     .arg(a)),
        1);
    // Each recording is logged with its own wording: a with the reason for the switch, b with the
    // note that the decision was already taken.
    QCOMPARE(m_log->count(QStringLiteral("INF"),
                 QStringLiteral("BatchAsrService: id=%1 本批极速版已判定不可用，直接走实时通道").arg(b)),
        1);
}

void TestBatchAsrService::realtimeFailureSaysSo()
{
    m_flash->setHandler([](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        reply.body = R"({"status":40000010,"message":"FREE_TRIAL_EXPIRED"})";
        return reply;
    });
    // Both ways fail in this test: flash refuses, and the gateway then answers the first audio
    // with a failed task.
    m_gatewayFails = true;
    const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
    BatchAsrService service;
    useFlash(service);
    const BatchAsrSummary summary = runBatch(service, { id }, false);
    QCOMPARE(summary.failed, 1);
    const BatchAsrItemStatus status = summary.items.first();
    // The user is told that the realtime channel was tried as well, and the gateway's own code
    // follows, so the message describes the second failure and not the first.
    QVERIFY2(status.message.startsWith(QStringLiteral("已改用实时通道（较慢）后仍失败：")), qPrintable(status.message));
    QVERIFY(status.message.contains(QLatin1String("41040201")));
    // The error kind comes from the gateway's answer too.
    QCOMPARE(status.error, BatchAsrError::BadRequest);
    QVERIFY(status.realtime);
}

void TestBatchAsrService::fallbackOffFailsTheRestBeforeExtraction()
{
    m_flash->setHandler([](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        // This refusal is an HTTP 403, unlike the status in the body that the two tests above use.
        reply.status = 403;
        reply.body = R"({"status":403,"message":"Forbidden"})";
        return reply;
    });
    const int a = addRecording(QStringLiteral("sine.mp4"), 1000);
    const int b = addRecording(QStringLiteral("sine.mp4"), 1000);
    BatchAsrService service;
    useFlash(service);
    service.setRealtimeFallbackEnabled(false);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    const BatchAsrSummary summary = runBatch(service, { a, b }, false);

    QCOMPARE(summary.failed, 2);
    const QString flashMessage
        = QStringLiteral("阿里云拒绝了请求（403）：Token 无效，或该账号未开通录音文件识别极速版商用版（FlashRecognizer "
                         "status=403 · Forbidden）");
    const BatchAsrItemStatus first = summary.items[0];
    // The recogniser's message comes first, then on a new line the advice to turn the fallback on
    // again.
    QCOMPARE(first.message, flashMessage + QLatin1Char('\n') + kFallbackAdvice);
    QCOMPARE(first.error, BatchAsrError::AuthFailed);
    const BatchAsrItemStatus second = summary.items[1];
    // b gets the full reason although it was never sent; the service remembers it from a.
    QCOMPARE(second.message, flashMessage + QLatin1Char('\n') + kFallbackAdvice);
    QCOMPARE(second.error, BatchAsrError::AuthFailed);
    // The verdict is checked before any audio is taken from b's video, so no time is spent on a
    // recording that cannot be recognised.
    QVERIFY(!stagesOf(items, b).contains(BatchAsrStage::Extracting));
    QCOMPARE(m_flash->requests().size(), 2); // the one token renewal of a's request
    QVERIFY(m_gateway->connections().isEmpty());
    QVERIFY(Subtitle::findByRecording(a).isEmpty());
}

void TestBatchAsrService::skipReasons()
{
    // An id that these tests do not insert, so the lookup finds no row.
    const int missing = 987654;
    const int trashed = addRecording(QStringLiteral("sine.mp4"), 1000, true);
    const int gone = addRecording(QStringLiteral("no-such-file.mp4"), 1000);
    const int titled = addRecording(QStringLiteral("sine.mp4"), 1000);
    // Together with the replace flag being off this makes the recording a skip; in replace mode it
    // would be recognised again.
    QCOMPARE(Subtitle::insertBatch(titled, { { 0, 10, QStringLiteral("有了"), {} } }, QStringLiteral("mock")), 1);
    // The row and the file both exist here, so this recording gets further than the others and is
    // skipped by its extraction.
    const int silent = addRecording(QStringLiteral("video-only.mp4"), 500);

    BatchAsrService service;
    useDashScope(service);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    const BatchAsrSummary summary = runBatch(service, { missing, trashed, gone, titled, silent }, false);
    QCOMPARE(summary.skipped, 5);
    const QList<QPair<BatchAsrSkipReason, QString>> expected {
        { BatchAsrSkipReason::NotInDatabase, QStringLiteral("数据库里找不到这条录制") },
        { BatchAsrSkipReason::InTrash, QStringLiteral("录制在回收站里") },
        { BatchAsrSkipReason::VideoMissing, QStringLiteral("视频文件不存在") },
        { BatchAsrSkipReason::HasSubtitles, QStringLiteral("已有字幕") },
        { BatchAsrSkipReason::NoAudioTrack, QStringLiteral("视频没有音轨") },
    };
    // Compared by position: the summary lists the recordings in the order they were passed to
    // start().
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(summary.items[i].skipReason, expected[i].first);
        QCOMPARE(summary.items[i].message, expected[i].second);
    }
    QVERIFY(m_dashScope->hits().isEmpty());
    QVERIFY(tempFolders(m_temp.path()).isEmpty()); // the no-audio extraction left nothing
    QCOMPARE(
        m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrService: id=%1 跳过 · 已有字幕").arg(titled)), 1);

    // Local-only mode refuses the whole batch.
    service.setLocalOnlyMode(true);
    // A fresh spy, because the first one already holds the signals of the batch above.
    QSignalSpy queued(&service, &BatchAsrService::itemChanged);
    // Replace mode is on, so the existing subtitles cannot be the reason for the refusal.
    const BatchAsrStartResult refused = service.start({ titled }, true);
    QVERIFY(!refused.ok);
    QCOMPARE(refused.message, QStringLiteral("本地优先模式已开，不上传音频"));
    // A refused start announces nothing, not even a queued item.
    QVERIFY(queued.isEmpty());
}

void TestBatchAsrService::startRefusals()
{
    BatchAsrService service;
    useDashScope(service);
    QCOMPARE(service.start({}, false).message, QStringLiteral("没有可处理的录制"));
    const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
    QSignalSpy finished(&service, &BatchAsrService::batchFinished);
    QVERIFY(service.start({ id }, false).ok);
    // No event loop has run since the first start(), so that batch must still be active here.
    const BatchAsrStartResult second = service.start({ id }, false);
    QVERIFY(!second.ok);
    QCOMPARE(second.message, QStringLiteral("已有一批录音正在识别，请等它结束或先取消"));
    QVERIFY(finished.wait(20000));
    // One end for one batch: the refused start neither ends the running batch nor reports an end
    // of its own.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().value<BatchAsrSummary>().succeeded, 1);

    BatchAsrService unconfigured;
    // A service without credentials refuses at once instead of failing each recording.
    QVERIFY(!unconfigured.start({ id }, false).ok);
    service.setMaxConcurrent(0);
    // Values outside 1 to 3 are moved to the nearest limit: 0 becomes 1 and 5 becomes 3.
    QCOMPARE(service.maxConcurrent(), 1);
    service.setMaxConcurrent(5);
    QCOMPARE(service.maxConcurrent(), 3);
}

void TestBatchAsrService::cancelQueuedAndExtracting()
{
    const int a = addRecording(QStringLiteral("sine.mp4"), 1000);
    const int b = addRecording(QStringLiteral("sine.mp4"), 1000);
    const int c = addRecording(QStringLiteral("sine.mp4"), 1000);
    BatchAsrService service;
    useDashScope(service);
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    // cancel() is called from inside the service's own signal, so the service has to cope with
    // being cancelled while it is still reporting a stage.
    connect(&service, &BatchAsrService::itemChanged, this, [&service](const BatchAsrItemStatus& status) {
        if (status.stage == BatchAsrStage::Extracting)
            service.cancel(); // a second cancel (later Extracting signals) does nothing
    });
    const BatchAsrSummary summary = runBatch(service, { a, b, c }, false);
    QCOMPARE(summary.cancelled, 3);
    for (const BatchAsrItemStatus& status : summary.items)
        QCOMPARE(status.message, QStringLiteral("已取消"));
    QVERIFY(stagesOf(items, a).contains(BatchAsrStage::Extracting));
    // With one recording at a time b is still waiting when the cancel comes. It goes straight from
    // queued to cancelled, without preflight or extraction.
    QCOMPARE(stagesOf(items, b), (QList<BatchAsrStage> { BatchAsrStage::Queued, BatchAsrStage::Cancelled }));
    QVERIFY(m_dashScope->hits().isEmpty());
    QTRY_VERIFY(tempFolders(m_temp.path()).isEmpty());
    // A single log line shows that repeated cancels of the same batch have no effect.
    QCOMPARE(m_log->count(QStringLiteral("INF"), QStringLiteral("BatchAsrService: 取消整批")), 1);
    service.cancel(); // no batch: nothing
}

void TestBatchAsrService::longRecordingGoesAsTwoSegments()
{
    const QString file = m_dir.filePath(QStringLiteral("long45.wav"));
    // 45 minutes of silence. At 8,000 one-byte samples a second, 2,700 seconds take only about
    // 21.6 MB.
    QVERIFY(test::makeMedia({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("anullsrc=r=8000:cl=mono"), QStringLiteral("-t"), QStringLiteral("2700"),
                                QStringLiteral("-c:a"), QStringLiteral("pcm_u8") },
        file));
    const int id = addRecording(QStringLiteral("long45.wav"), 2700000);
    // addRecording() has made its own copy, so the source can go.
    QFile::remove(file);
    QList<FakeProvider::Seen> seen;
    BatchAsrService service;
    useDashScope(service);
    // Replaces the factory that useDashScope() set but keeps its credentials, without which
    // start() would refuse.
    service.setProviderFactory([&seen] { return std::make_unique<FakeProvider>(&seen); });
    QSignalSpy items(&service, &BatchAsrService::itemChanged);
    const BatchAsrSummary summary = runBatch(service, { id }, false);
    QCOMPARE(summary.succeeded, 1);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(QFileInfo(seen[0].wavPath).fileName(), QStringLiteral("seg_000.wav"));
    QCOMPARE(QFileInfo(seen[1].wavPath).fileName(), QStringLiteral("seg_001.wav"));
    QCOMPARE(seen[0].offsetMs, 0);
    // The cut falls after minute 27 and no later than minute 30, so the 45 minutes give two
    // pieces.
    QVERIFY(seen[1].offsetMs > 1620000 && seen[1].offsetMs <= 1800000);
    // The first piece ends where the second begins. At 32 bytes per millisecond, the rate of 16
    // kHz 16-bit mono, a cut at 1,800,000 ms means 57,600,000 bytes of samples plus the 44 of the
    // header.
    QCOMPARE(seen[0].bytes, 44 + seen[1].offsetMs * 32);
    QCOMPARE(statusesOf(items, id).last().segmentCount, 2);
    const QList<Subtitle> rows = Subtitle::findByRecording(id);
    QCOMPARE(rows.size(), 2);
    // The provider has already added the offset, so the stored time shows that the service does
    // not add it a second time.
    QCOMPARE(rows[1].startMs, seen[1].offsetMs + 10);
    QTRY_VERIFY(tempFolders(m_temp.path()).isEmpty());
}

void TestBatchAsrService::estimates()
{
    const int a = addRecording(QStringLiteral("sine.mp4"), 1800000);
    const int b = addRecording(QStringLiteral("sine.mp4"), 1800000);
    // The repeated a counts once and the unknown id goes to the skipped list. That leaves two
    // recordings of 1,800,000 ms, one hour in all, taken from the stored lengths and not from the
    // one-second files.
    const BatchAsrEstimate flash = BatchAsrService::estimate(
        { a, b, a, 424242 }, false, QStringLiteral("cn-shenzhen"), BatchAsrEngine::AliyunFlash);
    QCOMPARE(flash.count, 2);
    QCOMPARE(flash.totalDurationMs, 3600000);
    QCOMPARE(flash.costYuan, 3.3);
    QCOMPARE(flash.realtimeCostYuan, 3.5);
    // The realtime channel is estimated at the speed of speech, so the time needed equals the
    // total length.
    QCOMPARE(flash.realtimeEtaMs, 3600000);
    QCOMPARE(flash.regionId, QStringLiteral("cn-shenzhen"));
    QCOMPARE(flash.regionName, QStringLiteral("华南1（深圳）"));
    QVERIFY(!flash.regionVerified);
    QCOMPARE(flash.skipped.size(), 1);
    QCOMPARE(flash.skipped.first().reason, BatchAsrSkipReason::NotInDatabase);

    const BatchAsrEstimate dash
        = BatchAsrService::estimate({ a }, false, QStringLiteral("cn-shenzhen"), BatchAsrEngine::DashScopeFiletrans);
    // The region passed in applies to the flash engine only; for DashScope the estimate names
    // Beijing whatever the setting says.
    QCOMPARE(dash.regionId, QStringLiteral("cn-beijing"));
    QVERIFY(dash.regionVerified);
    // Half an hour at 0.792 yuan an hour is 0.396. The realtime cost is zero because this engine
    // does not move to that channel.
    QCOMPARE(dash.costYuan, 0.396);
    QCOMPARE(dash.realtimeCostYuan, 0.0);
}

void TestBatchAsrService::batchPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("several recordings at once") << "several";
    QTest::newRow("a failing middle segment") << "middle";
    QTest::newRow("cancel while recognising") << "cancel";
    QTest::newRow("SRT export fails") << "srt";
    QTest::newRow("DashScope 403 stays off the realtime channel") << "dashscope403";
    QTest::newRow("realtime message over 1 MiB") << "flood";
}

// The paths of a batch through one recogniser: every row ends the batch, leaves no temporary
// folder and stores rows only for what was recognised whole.
void TestBatchAsrService::batchPaths()
{
    QFETCH(QString, path);
    const QString three = m_dir.filePath(QStringLiteral("sine3.mp4"));
    // m_dir lasts for the whole class, so the clip is made for the first row and found by the
    // later ones.
    if (!QFileInfo::exists(three))
        QVERIFY(test::makeLavfiAudio(QStringLiteral("sine=frequency=440:sample_rate=48000:duration=3"), three,
            { QStringLiteral("-c:a"), QStringLiteral("aac") }));
    BatchAsrService service;
    useDashScope(service);
    QList<BatchAsrRequest> requests;
    bool realtimeUsed = false;
    // Leaves a trace if the service turns to the realtime channel. It would also succeed, so a
    // wrong switch would show as a finished recording.
    service.setFallbackFactory([&realtimeUsed] {
        realtimeUsed = true;
        return std::make_unique<ScriptedBatchProvider>([](const BatchAsrRequest& r) {
            return std::optional<BatchAsrResult>(ScriptedBatchProvider::sentenceAt(r.offsetMs));
        });
    });
    // Installs a script as the recogniser. Each provider the service asks for gets its own copy of
    // the script, while the requests of all of them go to one list in the order they arrive.
    auto useScript = [&service, &requests](ScriptedBatchProvider::Script script) {
        service.setProviderFactory([&requests, script] {
            return std::make_unique<ScriptedBatchProvider>([&requests, script](const BatchAsrRequest& r) {
                requests << r;
                return script(r);
            });
        });
    };
    QSignalSpy items(&service, &BatchAsrService::itemChanged);

    if (path == QLatin1String("several")) {
        // Each request waits until all three are in: one at a time would never finish.
        service.setMaxConcurrent(3);
        useScript([](const BatchAsrRequest&) {
            // The third provider is not in the list while its script runs, so two held requests
            // mean that all three are in. It releases the other two and then answers itself.
            if (ScriptedBatchProvider::held.size() == 2) {
                // Loops over a copy, because answer() takes the provider out of the list being
                // walked.
                for (ScriptedBatchProvider* p : QList<ScriptedBatchProvider*>(ScriptedBatchProvider::held))
                    p->answer();
                return std::optional<BatchAsrResult>(ScriptedBatchProvider::sentenceAt(0));
            }
            return std::optional<BatchAsrResult>();
        });
        const QList<int> ids { addRecording(QStringLiteral("sine.mp4"), 1000), addRecording(QStringLiteral("sine.mp4"), 1000),
            addRecording(QStringLiteral("sine.mp4"), 1000) };
        const BatchAsrSummary summary = runBatch(service, ids, false);
        QCOMPARE(summary.succeeded, 3);
        for (int id : ids)
            QCOMPARE(Subtitle::findByRecording(id).size(), 1);
    } else if (path == QLatin1String("middle")) {
        SegmentPlanOptions options;
        // Pieces of at most one second with no search for a quiet place put the cuts of the
        // three-second clip at exact offsets, so the second segment starts at 1000 ms and the
        // script can pick it out.
        options.maxSegmentMs = 1000;
        options.searchWindowMs = 0;
        service.setSegmentOptions(options);
        useScript([](const BatchAsrRequest& r) {
            if (r.offsetMs == 1000)
                return std::optional<BatchAsrResult>(batchAsrFailure(BatchAsrError::ServerError, QStringLiteral("boom")));
            return std::optional<BatchAsrResult>(ScriptedBatchProvider::sentenceAt(r.offsetMs));
        });
        const int id = addRecording(QStringLiteral("sine3.mp4"), 3000);
        QCOMPARE(Subtitle::insertBatch(id, { { 0, 10, QStringLiteral("旧的"), {} } }, QStringLiteral("mock")), 1);
        // Replace mode is on, so the old row survives only if nothing is deleted before all
        // segments have succeeded.
        const BatchAsrSummary summary = runBatch(service, { id }, true);
        QCOMPARE(summary.failed, 1);
        // Segments are numbered from 1 for the user, so the one at index 1 is called the second.
        // The total after the slash is left open.
        QVERIFY2(summary.items.first().message.startsWith(QStringLiteral("第 2/")), qPrintable(summary.items.first().message));
        QCOMPARE(requests.size(), 2); // the third segment is never sent
        const QList<Subtitle> rows = Subtitle::findByRecording(id);
        QCOMPARE(rows.size(), 1); // the first segment's sentence is not stored alone
        QCOMPARE(rows.first().rawText, QStringLiteral("旧的"));
    } else if (path == QLatin1String("cancel")) {
        // The request is held; the user cancels while it is with the recogniser.
        useScript([&service](const BatchAsrRequest&) {
            // Postponed by one turn of the event loop. Called directly, the cancel would arrive
            // before recognize() had put this provider in the held list, and it would then be
            // added after its cancellation.
            QTimer::singleShot(0, &service, [&service] { service.cancel(); });
            return std::optional<BatchAsrResult>();
        });
        const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
        const BatchAsrSummary summary = runBatch(service, { id }, false);
        QCOMPARE(summary.cancelled, 1);
        QCOMPARE(summary.items.first().message, QStringLiteral("已取消"));
        QCOMPARE(requests.size(), 1);
        // A cancelled recording stores nothing.
        QVERIFY(Subtitle::findByRecording(id).isEmpty());
    } else if (path == QLatin1String("srt")) {
        useScript([](const BatchAsrRequest& r) {
            return std::optional<BatchAsrResult>(ScriptedBatchProvider::sentenceAt(r.offsetMs));
        });
        const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
        const QFileInfo video(Recording::findById(id)->filePath);
        // A folder with the name of the SRT file makes opening that file for writing fail, without
        // changing permissions.
        QVERIFY(QDir(video.absolutePath()).mkdir(video.completeBaseName() + QStringLiteral(".srt")));
        const BatchAsrSummary summary = runBatch(service, { id }, false);
        // The export is an extra: its failure is logged and shown in srtExported, but the stored
        // rows still count as success.
        QCOMPARE(summary.succeeded, 1);
        QVERIFY(!summary.items.first().srtExported);
        QCOMPARE(Subtitle::findByRecording(id).size(), 1);
        QCOMPARE(m_log->count(QStringLiteral("WRN"),
                     QStringLiteral("BatchAsrService: id=%1 自动导出 .srt 失败").arg(id)),
            1);
    } else if (path == QLatin1String("dashscope403")) {
        m_dashScope->script(MockDashScopeServer::Submit,
            { MockDashScopeServer::reply(403, R"({"code":"InvalidApiKey","message":"Invalid API-key provided."})") });
        const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
        const BatchAsrSummary summary = runBatch(service, { id }, false);
        QCOMPARE(summary.failed, 1);
        QCOMPARE(summary.items.first().error, BatchAsrError::AuthFailed);
        QVERIFY(!summary.items.first().realtime);
        // The result flag and the factory trace agree that the fallback was not even created.
        QVERIFY(!realtimeUsed);
    } else if (path == QLatin1String("flood")) {
        m_flash->setHandler([](const MockHttpServer::Request&) {
            MockHttpServer::Reply reply;
            reply.body = R"({"status":40000010,"message":"FREE_TRIAL_EXPIRED"})";
            return reply;
        });
        m_gatewayFloods = true;
        // Replaces the DashScope credentials set at the top. The factories set there stay in
        // force, so the two lines below put the real recognisers back.
        useFlash(service);
        // The real recognisers: the flash one, then the realtime channel.
        service.setProviderFactory([&service] { return service.makeDefaultProvider(); });
        service.setFallbackFactory([&service] { return service.makeFallbackProvider(); });
        const int id = addRecording(QStringLiteral("sine.mp4"), 1000);
        const BatchAsrSummary summary = runBatch(service, { id }, false);
        QCOMPARE(summary.failed, 1);
        // The flash refusal led to the streaming channel, and the oversized message then failed
        // the recording there instead of being stored.
        QVERIFY(summary.items.first().realtime);
        QVERIFY(Subtitle::findByRecording(id).isEmpty());
        QVERIFY(!m_gateway->connections().isEmpty());
    }
    // Providers take themselves off the list when answered, cancelled or destroyed, so an entry
    // left here would be a request the service had forgotten.
    QVERIFY(ScriptedBatchProvider::held.isEmpty());
    QTRY_VERIFY(tempFolders(m_temp.path()).isEmpty());
}

// A main() without a graphical application, so the tests run without a display but still have the
// event loop that timers and sockets need.
QTEST_GUILESS_MAIN(TestBatchAsrService)
#include "tst_batchasrservice.moc"
