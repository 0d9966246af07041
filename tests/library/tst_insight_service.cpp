/*
 * Runs InsightService end to end: a test stores a recording with subtitles in a fresh database,
 * starts a summary or chapter task, and compares the signals, the stored rows and the log lines
 * with exact expectations. The chat model is a mock HTTP server on loopback, and the API key comes
 * from a keyring on a D-Bus session that the test starts itself. Tests that need the cloud set
 * insight/provider to "llm" and are skipped when the keyring programs are absent; the others run
 * on the local rules, which answer inside the call. Settings, keyring and environment variables
 * are shared by the whole process, so a test that changes one has to put it back, or leave it to
 * cleanup().
 */
#include "library/InsightService.h"
#include "library/LlmInsightProvider.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "cut/ChatCompletion.h"
#include "database/Chapter.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/Subtitle.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/LogCapture.h"
#include "support/MockHttpServer.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::services::insight;
using database::Subtitle;
using test::MockHttpServer;

namespace
{

// Stored in the keyring, expected back as "Bearer sk-test" in the request, and searched for in the
// log after every test, so it has to be text that no ordinary log line would contain.
const QString kKey = QStringLiteral("sk-test");

// The same instance the service reads, so a value set here steers the next task and stays in force
// until it is removed.
ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// A key stored or removed here is what the service finds at its next cloud task.
services::security::CryptoService& crypto()
{
    return Singleton<services::security::CryptoService>::instance();
}

// "start-end title provider" per stored chapter row.
QStringList storedChapters(int recordingId)
{
    QStringList out;
    // Title and provider go in through one two-argument arg() call, so a percent sign in a title
    // is not taken for a placeholder. An empty provider leaves a trailing space, as in "0-5 kept
    // ".
    for (const database::Chapter& row : database::Chapter::findByRecording(recordingId))
        out << QStringLiteral("%1-%2 %3 %4").arg(row.startMs).arg(row.endMs).arg(row.title, row.provider);
    return out;
}

// The column name is pasted into the SQL because an identifier cannot be bound as a value; pass
// only fixed names. The QVariant lets a caller tell NULL from empty text.
QVariant storedColumn(int recordingId, const QString& column)
{
    return test::scalar(QStringLiteral("SELECT %1 FROM recordings WHERE id = %2").arg(column).arg(recordingId));
}

// Every signal of the service, in the order emitted.
class SignalLog
{
public:
    explicit SignalLog(InsightService* service)
    {
        // These connections run directly inside the emission, so after a task that answers in the
        // call the events are already here. The lambdas keep a bare pointer to this object, so the
        // log must stay alive and in place for as long as the service can still emit.
        QObject::connect(
            service, &InsightService::started, [this](int id) { m_events << QStringLiteral("started %1").arg(id); });
        // The bool is written as 0 or 1, so "summary 7 [hello] 0" means recording 7, text "hello",
        // no fallback.
        QObject::connect(service, &InsightService::summaryFinished, [this](int id, const QString& text, bool fallback) {
            m_events << QStringLiteral("summary %1 [%2] %3").arg(id).arg(text).arg(fallback);
        });
        QObject::connect(service, &InsightService::chaptersFinished, [this](int id, int count, bool fallback) {
            m_events << QStringLiteral("chapters %1 %2 %3").arg(id).arg(count).arg(fallback);
        });
        QObject::connect(service, &InsightService::failed,
            [this](int id, const QString& error) { m_events << QStringLiteral("failed %1 %2").arg(id).arg(error); });
    }
    const QStringList& events() const { return m_events; }
    // Runs the event loop until at least this many events have come since construction, not since
    // the last wait; returns false on time-out. Surplus events do not fail it, so callers compare
    // the whole list afterwards.
    bool waitForCount(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_events.size() >= count; }, timeoutMs);
    }

private:
    QStringList m_events;
};

} // namespace

// Qt Test runs init() and cleanup() around every test function, and around every data row of a
// data-driven one, so database and mock server are new each time while environment, log, bus and
// keyring last for the whole run.
class TestInsightService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void localChaptersInFiveMinuteWindows();
    void localSummariesAtEachLevel();
    void chapterTaskFromTheSummarySlot();
    void cloudChaptersFromTheModel();
    void cloudSummary();
    void cloudFailureFallsBackOnce_data();
    void cloudFailureFallsBackOnce();
    void providerChoice();
    void secondTaskWhileTheCloudWaits();
    void nothingToSend();
    void destroyedServiceDropsTheLateAnswer();
    void defaultEndpointOnlyThroughTheDevelopmentOverride();

private:
    int newRecording(const QList<Subtitle::Item>& subtitles);
    std::unique_ptr<InsightService> makeService();
    // The bus has an address only once initTestCase() has started it, so an empty one means the
    // programs are not installed and the cloud tests must skip.
    bool keyringReady() const { return !m_bus.address().isEmpty(); }

    // The log file lies inside this environment's root. Members are destroyed in reverse order, so
    // m_env has to be declared before m_log to outlive it.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    test::DbusSession m_bus;
    // Replaced in init(), so requests() holds only what the current test caused.
    std::unique_ptr<MockHttpServer> m_server;
    // Never reset, so file names stay distinct over the whole run although the database is new for
    // each test.
    int m_recordings = 0;
};

void TestInsightService::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    // Log and configuration both live under the test root, so the environment must exist and be
    // valid before either is opened.
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    // Missing programs are no failure: the bus stays unstarted and the cloud tests skip. Once the
    // programs are there, a bus or keyring that does not start fails the run. The key is stored
    // after ORVANTA_DEV is set, because that mode decides which keyring item is used.
    if (test::DbusSession::missingPrograms(true).isEmpty()) {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
        QVERIFY(crypto().store(QStringLiteral("dashscope/api_key"), kKey));
    }
}

void TestInsightService::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(test::openFreshDatabase(*m_dir));
    m_server = std::make_unique<MockHttpServer>();
    QVERIFY(m_server->listen());
    // The default answer is one valid chapter line, so a task that reaches the mock without a
    // handler of its own yields a single chapter titled "x".
    m_server->setHandler([](const MockHttpServer::Request&) { return MockHttpServer::chatCompletionReply("00:00 x"); });
    // The "no content" and "no JSON" rows of cloudFailureFallsBackOnce() expect the same warning
    // exactly once each, so log counting has to start afresh for every test.
    m_log->mark();
}

void TestInsightService::cleanup()
{
    // Checked after every test rather than in one of its own, so error paths and fallbacks are
    // covered as well as the successful requests.
    for (const QString& line : m_log->lines())
        QVERIFY2(!line.contains(kKey), qPrintable(line));
    // With no provider set the service uses the local rules, which the local tests count on
    // without setting anything.
    config().remove(QStringLiteral("insight/provider"));
    config().remove(QStringLiteral("insight/llmModel"));
}

// Returns the id of the new row, or 0 when the recording or even one of its subtitles could not be
// stored. An empty list is valid and gives a recording without subtitle rows.
int TestInsightService::newRecording(const QList<Subtitle::Item>& subtitles)
{
    database::Recording recording;
    recording.fileName = QStringLiteral("r%1.mp4").arg(++m_recordings);
    recording.filePath = m_dir->filePath(recording.fileName);
    if (!recording.store())
        return 0;
    // insertBatch() reports how many rows it stored, so a partial insert is treated as a failure
    // too.
    if (!subtitles.isEmpty()
        && Subtitle::insertBatch(recording.id, subtitles, QStringLiteral("test")) != subtitles.size())
        return 0;
    return recording.id;
}

// The endpoint is taken from the current mock, so call this only after init() has made it listen.
// The caller owns the service and may destroy it in the middle of a request.
std::unique_ptr<InsightService> TestInsightService::makeService()
{
    auto service = std::make_unique<InsightService>();
    service->setChatEndpoint(QUrl(m_server->baseUrl() + MockHttpServer::chatCompletionPath()));
    return service;
}

void TestInsightService::localChaptersInFiveMinuteWindows()
{
    // Exactly at the title limit, so it must come back uncut. One such character takes three bytes
    // in UTF-8, so a limit counted in bytes would cut it at ten.
    const QString thirty = QString(30, QChar(0x7AE0));
    const int id
        = newRecording({ { 0, 5000, QStringLiteral("   "), {} }, { 1000, 9000, QStringLiteral(" 开场白 "), {} },
            { 310000, 320000, QString(31, 'x'), {} }, { 650000, 700000, thirty, {} } });
    QVERIFY(id > 0);
    // An older chapter is stored first, so the exact list below also shows that new chapters
    // replace the old ones instead of joining them.
    QCOMPARE(database::Chapter::replaceForRecording(id, { { 0, 5, QStringLiteral("old") } }, QStringLiteral("old")), 1);

    auto service = makeService();
    SignalLog signalLog(service.get());
    service->generateChapters(id);
    // The local rules answer inside the call.
    QCOMPARE(signalLog.events(),
        (QStringList { QStringLiteral("started %1").arg(id), QStringLiteral("chapters %1 3 0").arg(id) }));
    // The blank line at 0 does not supply the title; the trimmed line at 1000 does. The 31
    // characters at 310000 are cut to 30 plus an ellipsis. The last window would run to 900000 but
    // ends with the last subtitle, at 700000.
    QCOMPARE(storedChapters(id),
        (QStringList { "0-300000 开场白 local_extract",
            "300000-600000 " + QString(30, 'x') + QChar(0x2026) + " local_extract",
            "600000-700000 " + thirty + " local_extract" }));
    QCOMPARE(m_log->count("INF", QStringLiteral("InsightService: 章节落库 3 章 · id=%1 · fallback=0").arg(id)), 1);
}

void TestInsightService::localSummariesAtEachLevel()
{
    QList<Subtitle::Item> four;
    for (int i = 0; i < 4; ++i)
        four << Subtitle::Item { i * 1000, i * 1000 + 900, QStringLiteral("line %1").arg(i), {} };
    QList<Subtitle::Item> many;
    for (int i = 0; i < 25; ++i)
        many << Subtitle::Item { i * 1000, i * 1000 + 900, QStringLiteral("line %1").arg(i), {} };
    QStringList detail;
    // Ten lines spread over 25: the picks equal i * 25 / 10 rounded down for i from 0 to 9, for
    // example 1 gives 2 and 3 gives 7.
    for (int i : { 0, 2, 5, 7, 10, 12, 15, 17, 20, 22 })
        detail << QStringLiteral("line %1").arg(i);

    struct Case {
        QList<Subtitle::Item> subtitles;
        SummaryLevel level;
        QString summary;
        // The level as it is written to the summary_level column and to the log.
        QString word;
    };
    const QList<Case> cases = {
        { four, SummaryLevel::Medium, QStringLiteral("line 0\nline 2\nline 3"), QStringLiteral("medium") },
        { many, SummaryLevel::Detail, detail.join('\n'), QStringLiteral("detail") },
        { { { 0, 900, QString(60, 'b'), {} } }, SummaryLevel::Brief, QString(50, 'b') + QChar(0x2026),
            QStringLiteral("brief") },
    };
    auto service = makeService();
    // One service takes the cases in turn, so each task must leave it ready for the next. The spy
    // is made anew in each round and counts that round's task alone.
    for (const Case& c : cases) {
        const int id = newRecording(c.subtitles);
        QVERIFY(id > 0);
        QSignalSpy finished(service.get(), &InsightService::summaryFinished);
        service->summarizeRecording(id, c.level);
        // No waiting, as the local rules answer in the call. The count is checked before first()
        // is used, which must not be called on an empty list.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), c.summary);
        QCOMPARE(storedColumn(id, "summary").toString(), c.summary);
        QCOMPARE(storedColumn(id, "summary_level").toString(), c.word);
        QCOMPARE(m_log->count("INF",
                     QStringLiteral("InsightService: 摘要落库 · id=%1 · level=%2 · fallback=0").arg(id).arg(c.word)),
            1);
    }

    // An edited line is summarised in its edited form.
    const int edited = newRecording({ { 0, 900, QStringLiteral("recognised"), {} } });
    // insertBatch() returns only a count, so the row is read back to learn the id that the edit
    // needs.
    const QList<Subtitle> rows = Subtitle::findByRecording(edited);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(Subtitle::updatePolishedBatch({ { rows.first().id, QStringLiteral("edited") } }), 1);
    service->summarizeRecording(edited, SummaryLevel::Brief);
    QCOMPARE(storedColumn(edited, "summary").toString(), QStringLiteral("edited"));
}

void TestInsightService::chapterTaskFromTheSummarySlot()
{
    const int id = newRecording({ { 0, 1000, QStringLiteral("hello"), {} } });
    auto service = makeService();
    SignalLog signalLog(service.get());
    // Connected after the log, so the log's own slot runs first and the summary is recorded before
    // the nested task starts. The nested call succeeds only if the service has stopped counting
    // the summary as running before it emits summaryFinished; otherwise the log would show
    // "failed".
    connect(service.get(), &InsightService::summaryFinished, service.get(),
        [&service](int recordingId) { service->generateChapters(recordingId); });
    service->summarizeRecording(id, SummaryLevel::Brief);
    QCOMPARE(signalLog.events(),
        (QStringList { QStringLiteral("started %1").arg(id), QStringLiteral("summary %1 [hello] 0").arg(id),
            QStringLiteral("started %1").arg(id), QStringLiteral("chapters %1 1 0").arg(id) }));
    QCOMPARE(storedChapters(id), (QStringList { "0-1000 hello local_extract" }));
}

void TestInsightService::cloudChaptersFromTheModel()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    // Three ways of writing a chapter line: brackets around the time, a dash after it, and a colon
    // with no space.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(QStringLiteral("[00:00] 开场\n00:45 - 安装\n02:10:总结"));
    });
    // The times in the answer move to the nearest subtitle start: 00:45 is 45000 and goes to
    // 44000, 02:10 is 130000 and goes to 131000. A chapter ends where the next begins, and the
    // last one at 200000, the end of the last subtitle.
    const int id = newRecording({ { 0, 40000, QStringLiteral("大家好"), {} },
        { 44000, 120000, QStringLiteral("先安装"), {} }, { 131000, 200000, QStringLiteral("最后总结"), {} } });

    auto service = makeService();
    SignalLog signalLog(service.get());
    service->generateChapters(id);
    QCOMPARE(signalLog.events(), (QStringList { QStringLiteral("started %1").arg(id) })); // the answer comes later
    QVERIFY(signalLog.waitForCount(2));
    QCOMPARE(signalLog.events().last(), QStringLiteral("chapters %1 3 0").arg(id));
    QCOMPARE(storedChapters(id),
        (QStringList {
            "0-44000 开场 llm_dashscope", "44000-131000 安装 llm_dashscope", "131000-200000 总结 llm_dashscope" }));

    QCOMPARE(m_server->requests().size(), 1);
    const MockHttpServer::Request& request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(request.target), MockHttpServer::chatCompletionPath());
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer sk-test"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // Compared as raw text, so field order, spacing and the form of 0.3 are fixed as well. Inside
    // the raw literal \n stays as two characters, just as JSON writes a line break. The system
    // prompt is inserted unescaped, so this works only while it holds no quote, backslash or line
    // break.
    const QString expected = QStringLiteral(
        R"({"model":"qwen-turbo","messages":[{"role":"system","content":"%1"},)"
        R"({"role":"user","content":"[00:00] 大家好\n[00:44] 先安装\n[02:11] 最后总结"}],"temperature":0.3})")
                                 .arg(LlmInsightProvider::chapterSystemPrompt());
    QCOMPARE(QString::fromUtf8(request.body), expected);
    QCOMPARE(m_log->count("INF", QStringLiteral("LlmInsightProvider: 章节切分成功 3 章")), 1);

    // Past the hundredth minute: the chapter starts at the line nearest 105:00.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(QStringLiteral("00:00 开场\n105:00 总结"));
    });
    // 105:00 is 6300000 ms, which is 10000 away from the second line and 100000 from the third, so
    // the chapter starts at 6290000.
    const int longId = newRecording({ { 0, 1000, QStringLiteral("a"), {} },
        { 6290000, 6295000, QStringLiteral("b"), {} }, { 6400000, 6500000, QStringLiteral("c"), {} } });
    QSignalSpy finished(service.get(), &InsightService::chaptersFinished);
    service->generateChapters(longId);
    QVERIFY(finished.wait(5000));
    QCOMPARE(
        storedChapters(longId), (QStringList { "0-6290000 开场 llm_dashscope", "6290000-6500000 总结 llm_dashscope" }));
    // The mock still holds the first request of this test, hence last().
    const QJsonObject body = QJsonDocument::fromJson(m_server->requests().last().body).object();
    // Minutes run on past 60: 6290 s is 104 * 60 + 50, and 6400 s is 106 * 60 + 40.
    QCOMPARE(body.value("messages").toArray().at(1).toObject().value("content").toString(),
        QStringLiteral("[00:00] a\n[104:50] b\n[106:40] c"));
}

void TestInsightService::cloudSummary()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    // Replaces the model "qwen-turbo", which cloudChaptersFromTheModel() sees when this setting is
    // absent.
    config().setValue(QStringLiteral("insight/llmModel"), QStringLiteral("qwen-plus"));
    // Space around the whole answer is removed, while the line breaks inside it are kept.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(QStringLiteral("  开头\n重点\n结论 \n"));
    });
    // The blank middle line must not reach the model, and the others are sent trimmed.
    const int id = newRecording({ { 0, 1000, QStringLiteral(" 第一句 "), {} }, { 1000, 2000, QStringLiteral(" "), {} },
        { 2000, 3000, QStringLiteral("第二句"), {} } });
    auto service = makeService();
    QSignalSpy finished(service.get(), &InsightService::summaryFinished);
    service->summarizeRecording(id, SummaryLevel::Medium);
    // wait() needs an emission that happens while it runs; that holds here because the answer
    // arrives through the event loop, after summarizeRecording() has returned.
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("开头\n重点\n结论"));
    QCOMPARE(finished.first().at(2).toBool(), false);
    QCOMPARE(storedColumn(id, "summary").toString(), QStringLiteral("开头\n重点\n结论"));
    QCOMPARE(storedColumn(id, "summary_level").toString(), QStringLiteral("medium"));

    const QJsonObject body = QJsonDocument::fromJson(m_server->requests().first().body).object();
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen-plus"));
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.at(0).toObject().value("content").toString(),
        LlmInsightProvider::summarySystemPrompt(SummaryLevel::Medium));
    QCOMPARE(messages.at(1).toObject().value("content").toString(), QStringLiteral("第一句\n第二句"));
    QCOMPARE(m_log->count("INF", QStringLiteral("LlmInsightProvider: 摘要生成成功")), 1);
}

// Each row is one way for the cloud to fail, with the mock's status, body and delay, and the
// reason expected at the end of the warning.
void TestInsightService::cloudFailureFallsBackOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("logged");
    const QByteArray noChapter = MockHttpServer::chatCompletionReply(QStringLiteral("这个视频没有章节")).body;
    QTest::newRow("HTTP 500") << 500 << QByteArray("{}") << 0 << QStringLiteral("DashScope 请求失败 (HTTP 500): ");
    // The delay is ten times the 300 ms limit set in the test, and HTTP 0 means no status arrived.
    // The body would cause a fallback too, but with another reason, so the logged text tells the
    // time-out apart.
    QTest::newRow("time-out") << 200 << noChapter << 3000 << QStringLiteral("DashScope 请求失败 (HTTP 0): ");
    QTest::newRow("no content") << 200 << QByteArray(R"({"choices":[]})") << 0
                                << QStringLiteral("DashScope 响应无 content");
    QTest::newRow("no JSON") << 200 << QByteArray("<html>") << 0 << QStringLiteral("DashScope 响应无 content");
    // The request itself succeeds here; an answer without a single chapter line also counts as a
    // cloud failure.
    QTest::newRow("no chapter line") << 200 << noChapter << 0 << QStringLiteral("LLM 章节解析为空,已回退本地规则");
}

void TestInsightService::cloudFailureFallsBackOnce()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(QString, logged);
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    // Captured by value because the server keeps the handler until the next init(), longer than
    // these locals exist.
    m_server->setHandler([=](const MockHttpServer::Request&) {
        MockHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.delayMs = delayMs;
        return reply;
    });
    const int id
        = newRecording({ { 0, 1000, QStringLiteral("开场"), {} }, { 1000, 200000, QStringLiteral("讲解"), {} } });
    auto service = makeService();
    service->setChatTimeoutMs(300);
    SignalLog signalLog(service.get());
    service->generateChapters(id);
    QVERIFY(signalLog.waitForCount(2));
    // A fallback still ends in one chaptersFinished, with its flag set, and never in failed. Both
    // subtitles start in the first window, so the local rules give one chapter ending at 200000.
    QCOMPARE(signalLog.events(),
        (QStringList { QStringLiteral("started %1").arg(id), QStringLiteral("chapters %1 1 1").arg(id) }));
    QCOMPARE(storedChapters(id), (QStringList { "0-200000 开场 local_extract" }));
    // One request only: a failure goes straight to the local rules without a second try.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_log->count("WRN", QStringLiteral("InsightService: 云端失败,回退本地 · ") + logged), 1);
    QCOMPARE(m_log->count("INF", QStringLiteral("InsightService: 章节落库 1 章 · id=%1 · fallback=1").arg(id)), 1);
}

void TestInsightService::providerChoice()
{
    const int id = newRecording({ { 0, 1000, QStringLiteral("hello"), {} } });
    auto service = makeService();

    // The choice is compared exactly: "LLM" means the local rules, and says nothing about it.
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("LLM"));
    // Serves both halves of the test, so the second task is awaited as a count of 2.
    QSignalSpy finished(service.get(), &InsightService::chaptersFinished);
    service->generateChapters(id);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.last().at(2).toBool(), false);
    QCOMPARE(storedChapters(id), (QStringList { "0-1000 hello local_extract" }));
    QCOMPARE(m_log->count("WRN", QStringLiteral("降级本地提取式")), 0);

    // The skip stands here and not at the top, so the first half also runs on machines without a
    // keyring.
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    // "llm" without a stored key: the local rules, a warning, and no fallback reported.
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    QVERIFY(crypto().remove(QStringLiteral("dashscope/api_key")));
    service->generateChapters(id);
    // The key is read on the keyring's worker: the local rules run once it answered.
    QTRY_COMPARE(finished.size(), 2);
    // The keyring outlives this test, so the key is put back before the remaining checks, since a
    // failed check returns at once.
    QVERIFY(crypto().store(QStringLiteral("dashscope/api_key"), kKey));
    QCOMPARE(finished.last().at(2).toBool(), false);
    QCOMPARE(m_log->count("WRN", QStringLiteral("InsightService: 选了 LLM 但无 DashScope key,降级本地提取式")), 1);
    QVERIFY(m_server->requests().isEmpty());
}

void TestInsightService::secondTaskWhileTheCloudWaits()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    // The answer is held back for 300 ms so that the first task is still open when the next two
    // calls are made.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(QStringLiteral("摘要"), 200, 300);
    });
    const int first = newRecording({ { 0, 1000, QStringLiteral("one"), {} } });
    const int second = newRecording({ { 0, 1000, QStringLiteral("two"), {} } });
    auto service = makeService();
    SignalLog signalLog(service.get());
    service->summarizeRecording(first, SummaryLevel::Brief);
    // Both calls are refused inside the call with the other recording's id and without "started".
    // One task at a time holds for the whole service, whatever the recording or the kind of task.
    service->summarizeRecording(second, SummaryLevel::Detail);
    service->generateChapters(second);
    QVERIFY(signalLog.waitForCount(4));
    QCOMPARE(signalLog.events(),
        (QStringList { QStringLiteral("started %1").arg(first),
            QStringLiteral("failed %1 内容理解任务进行中,请稍候").arg(second),
            QStringLiteral("failed %1 内容理解任务进行中,请稍候").arg(second),
            QStringLiteral("summary %1 [摘要] 0").arg(first) }));
    // A refused task is dropped, not queued: the second recording gets no summary and the mock
    // sees a single request.
    QCOMPARE(storedColumn(first, "summary_level").toString(), QStringLiteral("brief"));
    QVERIFY(storedColumn(second, "summary").isNull());
    QCOMPARE(m_server->requests().size(), 1);
}

void TestInsightService::nothingToSend()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    auto service = makeService();

    // Blank lines only: nothing is sent, the old chapters and summary are cleared.
    const int blank = newRecording({ { 0, 1000, QStringLiteral("  "), {} }, { 1000, 2000, QStringLiteral("\t"), {} } });
    // Old results are planted so that clearing them can be told apart from never having written
    // anything.
    QCOMPARE(database::Chapter::replaceForRecording(blank, { { 0, 5, QStringLiteral("old") } }, QString()), 1);
    QVERIFY(database::Recording::updateSummary(blank, QStringLiteral("old"), QStringLiteral("brief")));
    SignalLog signalLog(service.get());
    // Each task reads the key on the keyring's worker first.
    service->generateChapters(blank);
    // The first task must have finished before the next call, or that one would be refused as a
    // second task. The counts add up: two events for the chapters, four with the summary.
    QVERIFY(signalLog.waitForCount(2));
    service->summarizeRecording(blank, SummaryLevel::Brief);
    QVERIFY(signalLog.waitForCount(4));
    // Nothing but blank lines is a valid empty result, so the fallback flag stays 0.
    QCOMPARE(signalLog.events(),
        (QStringList { QStringLiteral("started %1").arg(blank), QStringLiteral("chapters %1 0 0").arg(blank),
            QStringLiteral("started %1").arg(blank), QStringLiteral("summary %1 [] 0").arg(blank) }));
    QVERIFY(storedChapters(blank).isEmpty());
    QVERIFY(storedColumn(blank, "summary").isNull());

    // No subtitle rows at all: only the finishing signal, and what was stored stays.
    const int none = newRecording({});
    QCOMPARE(database::Chapter::replaceForRecording(none, { { 0, 5, QStringLiteral("kept") } }, QString()), 1);
    QVERIFY(database::Recording::updateSummary(none, QStringLiteral("kept"), QStringLiteral("brief")));
    SignalLog noneLog(service.get());
    // No wait is needed here: without subtitle rows the task ends inside the call, before the
    // keyring is asked, and "started" is not emitted.
    service->generateChapters(none);
    service->summarizeRecording(none, SummaryLevel::Medium);
    QCOMPARE(noneLog.events(),
        (QStringList { QStringLiteral("chapters %1 0 0").arg(none), QStringLiteral("summary %1 [] 0").arg(none) }));
    QCOMPARE(storedChapters(none), (QStringList { "0-5 kept " }));
    QCOMPARE(storedColumn(none, "summary").toString(), QStringLiteral("kept"));

    // Lets the event loop run for a moment, so that a request sent by mistake would reach the mock
    // before the check.
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());
}

void TestInsightService::destroyedServiceDropsTheLateAnswer()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(QStringLiteral("00:00 开场"), 200, 200);
    });
    const int id = newRecording({ { 0, 1000, QStringLiteral("hello"), {} } });
    auto service = makeService();
    service->generateChapters(id);
    // The service is destroyed only once the request has reached the mock, so there is certainly
    // an answer on its way.
    QVERIFY(QTest::qWaitFor([this] { return !m_server->requests().isEmpty(); }, 5000));
    service.reset();
    // Well beyond the 200 ms delay of the answer. Afterwards there must be neither the model's
    // chapter nor one from a local fallback.
    QTest::qWait(500);
    QVERIFY(storedChapters(id).isEmpty());
}

void TestInsightService::defaultEndpointOnlyThroughTheDevelopmentOverride()
{
    if (!keyringReady())
        QSKIP("needs dbus-daemon and gnome-keyring-daemon");
    config().setValue(QStringLiteral("insight/provider"), QStringLiteral("llm"));
    const int id = newRecording({ { 0, 1000, QStringLiteral("hello"), {} } });
    // DashScope's endpoint moved to a closed loopback port, so a broken override never sends
    // the key anywhere else.
    QUrl endpoint = services::cut::defaultChatCompletionEndpoint();
    endpoint.setHost(QStringLiteral("127.0.0.1"));
    endpoint.setPort(1);
    // Built directly because makeService() would point it at the mock; here only the override may
    // lead there.
    InsightService service;
    service.setChatEndpoint(endpoint);
    QSignalSpy finished(&service, &InsightService::chaptersFinished);

    // In development mode the override sends the request to the mock, path kept.
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_server->baseUrl().toUtf8());
    // The override was set after setChatEndpoint() and still applies, so it is taken into account
    // when the task runs, not when the endpoint is set.
    service.generateChapters(id);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(QString::fromUtf8(m_server->requests().first().target), MockHttpServer::chatCompletionPath());
    // The title "x" comes from the default handler in init(), which shows that the mock's answer
    // was used.
    QCOMPARE(storedChapters(id), (QStringList { "0-1000 x llm_dashscope" }));

    qunsetenv("ORVANTA_CLOUD_OVERRIDE");

    // Outside it the key never goes to plain http, not even to loopback: nothing is sent and
    // the local rules answer.
    auto plain = makeService();
    QSignalSpy plainFinished(plain.get(), &InsightService::chaptersFinished);
    qunsetenv("ORVANTA_DEV");
    // Outside development mode the key is the installed program's own keyring item.
    QVERIFY(crypto().store(QStringLiteral("dashscope/api_key"), kKey));
    plain->generateChapters(id); // the request goes out once the key has been read
    QVERIFY(plainFinished.wait(5000));
    // Restored before the checks, because a failed one returns at once and later code relies on
    // development mode.
    qputenv("ORVANTA_DEV", "1");
    QCOMPARE(plainFinished.first().at(2).toBool(), true);
    // Still the one request from the first half, so the refused address caused no traffic to the
    // mock.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(storedChapters(id), (QStringList { "0-1000 hello local_extract" }));
    QCOMPARE(m_log->count("WRN",
                 QStringLiteral("InsightService: 云端失败,回退本地 · DashScope 请求失败 (HTTP 0): 云服务地址不安全")),
        1);
}

// Starts a QCoreApplication, so no display is needed, yet there is an event loop for the waits and
// the network answers.
QTEST_GUILESS_MAIN(TestInsightService)
#include "tst_insight_service.moc"
