/*
 * Runs the script alignment code against a database file, a mock HTTP server in place of the cloud
 * and, where the needed programs exist, a private D-Bus session with a keyring. The environment,
 * log capture and keyring last for the whole run, while init() gives each test a new database and
 * server and cleanup() takes back changed settings. Service tests share one path: create a
 * recording, call alignRecording(), wait for finished or failed, then compare the stored rows and
 * the requests the mock received. Tests that cannot do without the API key skip themselves when
 * the bus has no address.
 */
#include "cut/ScriptAlignProvider.h"
#include "cut/ScriptAlignService.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/AlignmentFinding.h"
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

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::services::align;
using database::AlignmentFinding;
using test::MockHttpServer;

namespace
{

// One constant serves the keyring entry, the Authorization header check and the search of the log
// for a leaked key, so the three texts stay identical.
const QString kAlignKey = QStringLiteral("sk-align-0123456789abcdef");

// This instance outlives a single test, so a value set through it stays in force until cleanup()
// or the test itself removes it.
ConfigManager& alignConfig()
{
    return Singleton<ConfigManager>::instance();
}

// The return type is auto& because plain auto would ask for a copy of the singleton.
auto& crypto()
{
    return Singleton<services::security::CryptoService>::instance();
}

// Builds a reply whose text sits at choices[0].message.content. The content is a JSON string, so a
// findings array passed in is escaped here and has to be parsed a second time by the receiver. An
// empty content still produces the field, with "" as its value.
MockHttpServer::Reply alignAnswer(const QString& content, int status = 200, int delayMs = 0)
{
    const QJsonObject message { { "role", "assistant" }, { "content", content } };
    MockHttpServer::Reply reply;
    reply.status = status;
    reply.delayMs = delayMs;
    reply.body = QJsonDocument(QJsonObject { { "choices", QJsonArray { QJsonObject { { "message", message } } } } })
                     .toJson(QJsonDocument::Compact);
    return reply;
}

// Flattens a finding to type|point|detail|severity, the layout storedFindings() uses too, so that
// parsed and stored items compare with the same literals. An empty field leaves nothing between
// its bars, as in "wrong|c||medium". The arg() overload with several strings fills the places in
// one pass, so a %1 inside a finding's text is not replaced again.
QStringList describeFindings(const QList<AlignmentFinding::Item>& items)
{
    QStringList out;
    for (const AlignmentFinding::Item& item : items)
        out << QStringLiteral("%1|%2|%3|%4").arg(item.findingType, item.outlinePoint, item.detail, item.severity);
    return out;
}

// Reads the rows back from the database rather than from the service, in the order
// findByRecording() returns them.
QStringList storedFindings(int recordingId)
{
    QStringList out;
    for (const AlignmentFinding& row : AlignmentFinding::findByRecording(recordingId))
        out << QStringLiteral("%1|%2|%3|%4").arg(row.findingType, row.outlinePoint, row.detail, row.severity);
    return out;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls initTestCase(), init() and
// cleanup() by name. A slot ending in _data supplies the rows for the slot of the same name, which
// then runs once per row with init() and cleanup() around it.
class TestScriptAlign : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void prompts();
    void findings_data();
    void findings();
    void storesTheModelsFindings();
    void failuresKeepThePreviousFindings_data();
    void failuresKeepThePreviousFindings();
    void emptyArrayClearsTheFindings();
    void aFailedStoreIsAFailure();
    void outlineFromTheScriptFile();
    void refusalsBeforeAnythingIsSent();
    void oneTaskAtATime();

private:
    // Returns the new row's id, or 0 when a step of the setup failed.
    int newRecording(const QStringList& subtitles, const QString& scriptPath = {});
    bool runUntilDone(ScriptAlignService& service);

    // Declared first and so destroyed last, after the log capture whose file lies in its
    // directory.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Remains without an address when initTestCase() returns early; the tests that need a key
    // check for that.
    test::DbusSession m_bus;
    std::unique_ptr<MockHttpServer> m_server;
    // Counts on across tests, giving r1.mp4, r2.mp4 and so on. The names must differ within one
    // database because recordings.file_path is unique.
    int m_counter = 0;
};

void TestScriptAlign::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    alignConfig().load(m_env->root() + QStringLiteral("/config.ini"));
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock
    // A machine without these programs still runs the prompt, parsing and refusal tests; the bus
    // is not started and no key is stored, so the rest skip.
    if (!test::DbusSession::missingPrograms(true).isEmpty())
        return;
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
    // Stored once for the whole run. A test that removes the key has to put it back for the tests
    // after it.
    QVERIFY(crypto().store("dashscope/api_key", kAlignKey));
}

// Runs before each test function and each data row. Replacing m_dir and m_server destroys those of
// the previous test, so no rows, requests or handlers carry over.
void TestScriptAlign::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(test::openFreshDatabase(*m_dir));
    m_server = std::make_unique<MockHttpServer>();
    QVERIFY(m_server->listen());
    // Set anew for each test, after listen(), because the address belongs to the server just
    // created.
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_server->baseUrl().toUtf8());
    m_log->mark();
}

// Qt Test calls this after a failed test as well, so a check that returns early cannot leave
// local-only mode or another model switched on for the next test.
void TestScriptAlign::cleanup()
{
    alignConfig().remove("privacy/localOnlyMode");
    alignConfig().remove("align/llmModel");
}

int TestScriptAlign::newRecording(const QStringList& subtitles, const QString& scriptPath)
{
    database::Recording recording;
    recording.fileName = QStringLiteral("r%1.mp4").arg(++m_counter);
    recording.filePath = m_dir->filePath(recording.fileName);
    // The path has its own update, which needs the id that store() assigns. A store() on an
    // existing row does not write the script path, as the entity tests show.
    if (!recording.store()
        || (!scriptPath.isEmpty() && !database::Recording::updateScriptPath(recording.id, scriptPath)))
        return 0;
    QList<database::Subtitle::Item> items;
    // Places one cue per second, 900 ms long: index 0 covers 0 to 900, index 1 covers 1000 to
    // 1900. Rising start times keep the texts in list order when they are read back by time.
    for (int i = 0; i < subtitles.size(); ++i)
        items.append({ i * 1000, i * 1000 + 900, subtitles.at(i), {} });
    // No texts means no insert at all, which makes a recording without subtitles. A batch that was
    // written only in part counts as a failed setup.
    if (!items.isEmpty() && database::Subtitle::insertBatch(recording.id, items, "mock") != items.size())
        return 0;
    return recording.id;
}

// qWaitFor() keeps the event loop turning, which the service needs to receive its replies. Gives
// false if the service is still busy after 10 seconds.
bool TestScriptAlign::runUntilDone(ScriptAlignService& service)
{
    return QTest::qWaitFor([&] { return !service.isBusy(); }, 10000);
}

void TestScriptAlign::prompts()
{
    // The limit is inclusive: 6000 characters pass unchanged, while 6001 are cut to 6000 and then
    // get the 7-character marker, so a truncated text is 6007 long.
    QCOMPARE(ScriptAlignProvider::truncate(QString(6000, 'a'), 6000), QString(6000, 'a'));
    QCOMPARE(ScriptAlignProvider::truncate(QString(6001, 'a'), 6000), QString(6000, 'a') + "\n…(已截断)");
    // Outer whitespace of both parts is trimmed, which leaves exactly one blank line between the
    // outline and the subtitle heading whatever the inputs ended with.
    QCOMPARE(ScriptAlignProvider::buildUserPrompt(" 1. 开场\n", "\n大家好 "),
        QStringLiteral("【讲稿大纲】\n1. 开场\n\n【实际讲解字幕】\n大家好"));
    const QStringList system = ScriptAlignProvider::systemPrompt().split('\n');
    // The lines are checked by index, so adding or removing a line in the prompt means adjusting
    // the numbers here.
    QCOMPARE(system.size(), 5);
    QCOMPARE(system.at(1), QStringLiteral("- missing(漏讲): 大纲有的要点,实际讲解未涉及"));
    QVERIFY(system.at(4).endsWith(QStringLiteral("不要任何解释或 markdown 代码块包裹。")));
}

// The ok column separates "the model found nothing" from "the answer could not be read". Both give
// an empty list, yet the first clears the stored findings and the second must keep them.
void TestScriptAlign::findings_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("expected");

    const QString one = R"([{"type":"missing","point":"第二章","detail":"没讲","severity":"high"}])";
    QTest::newRow("bare") << one << true << QStringList { "missing|第二章|没讲|high" };
    QTest::newRow("code fence") << "```json\n" + one + "\n```" << true << QStringList { "missing|第二章|没讲|high" };
    QTest::newRow("prose before") << "结果如下:" + one << true << QStringList { "missing|第二章|没讲|high" };
    // Six elements go in and three come out. "Missing" falls to a case-sensitive match, "skipped"
    // is no known type and 7 is no object. An absent or empty severity becomes medium, while the
    // unlisted "critical" is kept as it came.
    QTest::newRow("types and severities")
        << R"([{"type":"Missing","point":"a"},{"type":"skipped","point":"b"},{"type":"wrong","point":"c"},)"
           R"({"type":"disorder","point":"d","severity":"critical"},{"type":"missing","severity":""},7])"
        << true << QStringList { "wrong|c||medium", "disorder|d||critical", "missing|||medium" };
    QTest::newRow("empty array") << "[]" << true << QStringList {};
    QTest::newRow("no array") << "没有发现问题" << false << QStringList {};
    QTest::newRow("object, not array") << R"({"type":"missing"})" << false << QStringList {};
    QTest::newRow("broken array") << "[{\"type\":" << false << QStringList {};
    // Both brackets are present, but no array lies between them; a check for mere presence would
    // not be enough.
    QTest::newRow("brackets in the wrong order") << "] [" << false << QStringList {};
}

void TestScriptAlign::findings()
{
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(QStringList, expected);
    // Starts as the opposite of the expected value, so a parser that does not set the flag fails
    // the comparison.
    bool parsed = !ok;
    QCOMPARE(describeFindings(ScriptAlignProvider::parseFindings(answer, &parsed)), expected);
    QCOMPARE(parsed, ok);
}

// Follows one successful run from call to database: signals, busy state, stored row, log line and
// the exact request. A second call then checks the model setting.
void TestScriptAlign::storesTheModelsFindings()
{
    if (m_bus.address().isEmpty())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    m_server->setHandler([](const MockHttpServer::Request&) {
        return alignAnswer(R"([{"type":"missing","point":"第二章 导出","detail":"没有讲导出","severity":"high"}])");
    });
    // The blank middle cue is there to be left out: the prompt checked below holds the two other
    // lines with no gap.
    const int id = newRecording({ "大家好", "  ", "今天讲录制" });
    ScriptAlignService service;
    QSignalSpy started(&service, &ScriptAlignService::started);
    QSignalSpy finished(&service, &ScriptAlignService::finished);
    int busyWithAtStart = 0; // the mock may answer before the test looks again: noted as it starts
    // Records the id seen inside the signal, or -1 if the service did not count as busy at that
    // moment. The initial 0 remains if the signal did not come.
    connect(&service, &ScriptAlignService::started, this,
        [&service, &busyWithAtStart] { busyWithAtStart = service.isBusy() ? service.currentRecordingId() : -1; });
    service.alignRecording(id, QStringLiteral("1. 录制\n2. 导出"));
    QVERIFY(service.isBusy()); // busy while the key is read on the keyring's worker
    QVERIFY(finished.wait(10000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(busyWithAtStart, id);
    QCOMPARE(finished.first().at(0).toInt(), id);
    // The second argument is the number of findings stored.
    QCOMPARE(finished.first().at(1).toInt(), 1);
    QVERIFY(!service.isBusy());
    QCOMPARE(service.currentRecordingId(), 0);
    QCOMPARE(storedFindings(id), QStringList { "missing|第二章 导出|没有讲导出|high" });
    QCOMPARE(m_log->count("INF", QStringLiteral("ScriptAlignService: 对齐落库 1 项 · id=%1").arg(id)), 1);

    QCOMPARE(m_server->requests().size(), 1);
    const MockHttpServer::Request& request = m_server->requests().first();
    QCOMPARE(request.target, QByteArray("/compatible-mode/v1/chat/completions"));
    QCOMPARE(request.headers.value("authorization"), ("Bearer " + kAlignKey).toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // QJsonObject::keys() is sorted, hence the alphabetical list. Comparing the whole list also
    // catches a field that was added to the request.
    QCOMPARE(body.keys(), (QStringList { "messages", "model", "temperature" }));
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen-turbo"));
    // With -1 as the default, a missing or non-numeric temperature fails instead of passing as 0.
    QCOMPARE(body.value("temperature").toDouble(-1), 0.0);
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.at(0).toObject().value("content").toString(), ScriptAlignProvider::systemPrompt());
    QCOMPARE(messages.at(1).toObject().value("content").toString(),
        QStringLiteral("【讲稿大纲】\n1. 录制\n2. 导出\n\n【实际讲解字幕】\n大家好\n今天讲录制"));
    QVERIFY(!m_log->lines().join('\n').contains(kAlignKey));

    // The same service object is used again, which shows that the model is looked up per call and
    // not kept from construction.
    alignConfig().setValue("align/llmModel", "qwen-long");
    service.alignRecording(id, QStringLiteral("1. 录制"));
    QVERIFY(runUntilDone(service));
    QCOMPARE(QJsonDocument::fromJson(m_server->requests().last().body).object().value("model").toString(),
        QStringLiteral("qwen-long"));
}

void TestScriptAlign::failuresKeepThePreviousFindings_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    // The content "[]" would be a valid answer that clears the findings; the row shows that the
    // HTTP status is judged first.
    QTest::newRow("server error") << 500 << "[]"
                                  << "DashScope 请求失败 (HTTP 500): ";
    QTest::newRow("no JSON array") << 200 << "大纲都讲到了,没有问题。"
                                   << "DashScope 响应无有效 JSON 数组";
    QTest::newRow("no content") << 200 << ""
                                << "DashScope 响应无 content";
}

// Stores an old finding, lets the request fail in one of three ways and expects that finding to
// survive, with a failed signal and no finished one.
void TestScriptAlign::failuresKeepThePreviousFindings()
{
    if (m_bus.address().isEmpty())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QString, error);
    const int id = newRecording({ "大家好" });
    QCOMPARE(AlignmentFinding::replaceForRecording(id, { { "wrong", "旧要点", "旧说明", "low" } }), 1);
    m_server->setHandler([&](const MockHttpServer::Request&) { return alignAnswer(answer, status); });
    ScriptAlignService service;
    QSignalSpy finished(&service, &ScriptAlignService::finished);
    QSignalSpy failed(&service, &ScriptAlignService::failed);
    service.alignRecording(id, QStringLiteral("1. 开场"));
    QVERIFY(failed.wait(10000));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toInt(), id);
    // Rows hold the fixed start of the message, since an HTTP failure can carry further detail
    // after the colon.
    QVERIFY2(failed.first().at(1).toString().startsWith(error), qPrintable(failed.first().at(1).toString()));
    QVERIFY(!service.isBusy());
    QCOMPARE(storedFindings(id), QStringList { "wrong|旧要点|旧说明|low" });
}

// The counterpart of the failure rows: a readable answer with no findings, here inside a code
// fence, is a success with count 0 and removes what was stored before.
void TestScriptAlign::emptyArrayClearsTheFindings()
{
    if (m_bus.address().isEmpty())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    const int id = newRecording({ "大家好" });
    QCOMPARE(AlignmentFinding::replaceForRecording(id, { { "wrong", "旧要点", "旧说明", "low" } }), 1);
    m_server->setHandler([](const MockHttpServer::Request&) { return alignAnswer("```json\n[]\n```"); });
    ScriptAlignService service;
    QSignalSpy finished(&service, &ScriptAlignService::finished);
    service.alignRecording(id, QStringLiteral("1. 开场"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(1).toInt(), 0);
    QVERIFY(storedFindings(id).isEmpty());
}

// The answer is sound and the database refuses it. The old finding must come through, so deleting
// the old rows and inserting the new ones have to be undone together.
void TestScriptAlign::aFailedStoreIsAFailure()
{
    if (m_bus.address().isEmpty())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    const int id = newRecording({ "大家好" });
    // Has to come before the trigger is created, which would refuse this insert too.
    QCOMPARE(AlignmentFinding::replaceForRecording(id, { { "wrong", "旧要点", "旧说明", "low" } }), 1);
    QSqlDatabase db = Singleton<database::DatabaseManager>::instance().diskDatabase();
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER refuse_findings BEFORE INSERT ON alignment_findings "
                                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")));
    m_server->setHandler([](const MockHttpServer::Request&) {
        return MockHttpServer::chatCompletionReply(R"([{"type":"missing","point":"新要点"}])");
    });
    ScriptAlignService service;
    QSignalSpy finished(&service, &ScriptAlignService::finished);
    QSignalSpy failed(&service, &ScriptAlignService::failed);
    service.alignRecording(id, QStringLiteral("1. 开场"));
    QVERIFY(failed.wait(10000));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toInt(), id);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("对齐结果写录制库失败"));
    QVERIFY(!service.isBusy());
    QCOMPARE(storedFindings(id), QStringList { "wrong|旧要点|旧说明|low" });
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TRIGGER refuse_findings")));
}

// The stored outline file is read on the pool (the service busy meanwhile); a given text never
// reads it; a file that is gone or a FIFO counts as no outline, with its reason in the log.
void TestScriptAlign::outlineFromTheScriptFile()
{
    const QString outlinePath = m_dir->filePath("outline.md");
    QFile outline(outlinePath);
    QVERIFY(outline.open(QIODevice::WriteOnly));
    outline.write("# 大纲\n1. 录制\n");
    // QFile buffers what is written; closing it puts the text on disk before the service reads the
    // file from another thread.
    outline.close();
    ScriptAlignService service;
    QSignalSpy failed(&service, &ScriptAlignService::failed);
    // Local-only mode refuses after the outline and the subtitles were found: the file was read.
    alignConfig().setValue("privacy/localOnlyMode", true);
    service.alignRecording(newRecording({ "大家好" }, outlinePath), QString());
    // Busy with no signal yet shows that the call returned before the file was read. QTRY_COMPARE
    // then runs the event loop until the refusal arrives.
    QVERIFY(service.isBusy());
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("本地优先模式已开启,脚本对齐不会发送到云端"));
    QVERIFY(!service.isBusy());

    const int unreadable = newRecording({ "大家好" }, m_dir->filePath("gone.md"));
    failed.clear();
    // With a given text there is no file to wait for, so the refusal is already there when the
    // call returns, and the missing gone.md does not matter.
    service.alignRecording(unreadable, QStringLiteral("  给定  "));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("本地优先模式已开启,脚本对齐不会发送到云端"));
    QCOMPARE(m_log->count("WRN", "ScriptAlignService: 打开大纲失败"), 0); // given text: the file is never read
    alignConfig().remove("privacy/localOnlyMode");
    failed.clear();
    // Whitespace alone counts as no given text, which sends the service to the stored path and its
    // missing file.
    service.alignRecording(unreadable, QStringLiteral(" \n "));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), "讲稿大纲读不了：" + m_dir->filePath("gone.md") + "（不存在）");
    QCOMPARE(m_log->count("WRN", "ScriptAlignService: 打开大纲失败 · " + m_dir->filePath("gone.md") + "（不存在）"), 1);

    // A stored path that became a FIFO counts as unreadable, without waiting for a writer; one
    // past 1 MiB is not read. Each refusal names the outline and why.
    const QString pipe = m_dir->filePath("pipe.md");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString big = m_dir->filePath("big.md");
    QFile bigFile(big);
    QVERIFY(bigFile.open(QIODevice::WriteOnly));
    // 1600 * 1024 is 1,638,400 bytes, above the limit of 1,048,576.
    QVERIFY(bigFile.write(QByteArray(1600 * 1024, 'x')) > 0);
    bigFile.close();
    const QString blank = m_dir->filePath("blank.md");
    QFile blankFile(blank);
    // This file can be read but holds just whitespace, so it gets the message for an empty
    // outline, not the one for an unreadable file.
    QVERIFY(blankFile.open(QIODevice::WriteOnly) && blankFile.write(" \n") == 2);
    blankFile.close();
    const QList<QPair<QString, QString>> refusals { { pipe, "讲稿大纲读不了：" + pipe + "（不是普通文件）" },
        { big, "讲稿大纲读不了：" + big + "（文件太大）" }, { blank, "讲稿大纲是空的：" + blank } };
    for (const auto& [path, text] : refusals) {
        failed.clear();
        service.alignRecording(newRecording({ "大家好" }, path), QString());
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(1).toString(), text);
    }
    QCOMPARE(m_log->count("WRN", "ScriptAlignService: 打开大纲失败 · " + pipe + "（不是普通文件）"), 1);

    // Cue texts are trimmed, empty ones dropped and the rest joined with a newline: " a ", "" and
    // "b" give "a\nb".
    QCOMPARE(service.loadSubtitleText(newRecording({ " a ", "", "b" })), QStringLiteral("a\nb"));
}

void TestScriptAlign::refusalsBeforeAnythingIsSent()
{
    ScriptAlignService service;
    QSignalSpy started(&service, &ScriptAlignService::started);
    QSignalSpy failed(&service, &ScriptAlignService::failed);
    // Returns the message when exactly one failed signal came during the call itself. Otherwise it
    // returns the count, so a refusal that arrives late shows up as "(0 signals)" in the
    // comparison.
    auto refusal = [&](int id, const QString& outline) {
        failed.clear();
        service.alignRecording(id, outline);
        return failed.count() == 1 ? failed.first().at(1).toString()
                                   : QStringLiteral("(%1 signals)").arg(failed.count());
    };

    QCOMPARE(refusal(newRecording({ " ", "" }), "1. 开场"), QStringLiteral("该录制无字幕,无法对齐"));
    QCOMPARE(refusal(newRecording({ "大家好" }), ""), QStringLiteral("未配置讲稿大纲,请先上传 .md 大纲文件"));

    alignConfig().setValue("privacy/localOnlyMode", true);
    const int local = newRecording({ "大家好" });
    QCOMPARE(refusal(local, "1. 开场"), QStringLiteral("本地优先模式已开启,脚本对齐不会发送到云端"));
    QCOMPARE(
        m_log->count("INF", QStringLiteral("ScriptAlignService: 本地优先模式,不发送到云端 · id=%1").arg(local)), 1);
    alignConfig().remove("privacy/localOnlyMode");

    // Without a keyring this part is passed over and the checks around it still run.
    if (!m_bus.address().isEmpty()) {
        QVERIFY(crypto().remove("dashscope/api_key"));
        // The key is read on the keyring's worker: the refusal comes once it answered.
        failed.clear();
        service.alignRecording(local, "1. 开场");
        QCOMPARE(failed.count(), 0);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("脚本对齐需 DashScope API Key,请在设置中配置"));
        QVERIFY(!service.isBusy());
        // oneTaskAtATime() runs after this test and needs the key again.
        QVERIFY(crypto().store("dashscope/api_key", kAlignKey));
    }
    QCOMPARE(started.count(), 0);
    // Gives a request sent by mistake time to reach the mock before the list is found empty.
    QTest::qWait(100);
    QVERIFY(m_server->requests().isEmpty());
}

void TestScriptAlign::oneTaskAtATime()
{
    if (m_bus.address().isEmpty())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    // The 300 ms delay keeps the first task in progress well after the second call was made.
    m_server->setHandler([](const MockHttpServer::Request&) {
        return alignAnswer(R"([{"type":"wrong","point":"p","detail":"d"}])", 200, 300);
    });
    const int first = newRecording({ "大家好" });
    const int second = newRecording({ "你好" });
    ScriptAlignService service;
    QSignalSpy finished(&service, &ScriptAlignService::finished);
    QSignalSpy failed(&service, &ScriptAlignService::failed);
    service.alignRecording(first, QStringLiteral("1. 开场"));
    service.alignRecording(second, QStringLiteral("1. 开场"));
    // The second call is refused before it returns, and the signal carries the refused recording's
    // id, not that of the running task.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), second);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("脚本对齐任务进行中,请稍候"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().at(0).toInt(), first);
    QCOMPARE(storedFindings(first), QStringList { "wrong|p|d|medium" });
    QVERIFY(storedFindings(second).isEmpty());
    QCOMPARE(m_server->requests().size(), 1);
}

// Provides an event loop through QCoreApplication, so signals and timers work without a display.
QTEST_GUILESS_MAIN(TestScriptAlign)
#include "tst_script_align.moc"
