/*
 * Runs whole cut plans from their sources to the stored rows: silence found in real audio,
 * transcript rules, manual marks and retake suggestions from a mocked model. Each test gets a new
 * database and HTTP server, while the environment, speech file, log and keyring are shared by the
 * whole run. A plan that waits for the silence or retake detector reports through planReady from
 * the event loop; one without such a source finishes inside generatePlan. Signal spies therefore
 * have to be attached before the call.
 */
#include "cut/CutPlanService.h"
#include "cut/RetakeDetector.h"

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "database/DatabaseTestSupport.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "speech/AsrTypes.h"
#include "speech/CryptoService.h"
#include "support/DbusSession.h"
#include "support/LogCapture.h"
#include "support/MediaFixture.h"
#include "support/MockHttpServer.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::services::cut;
using database::CutDecision;
using database::Subtitle;
using test::MockHttpServer;

namespace
{

const QString kKey = QStringLiteral("sk-plan-0123456789abcdef");

// One instance serves the whole process, so a setting changed by one test stays until `cleanup`
// removes it.
ConfigManager& config()
{
    return Singleton<ConfigManager>::instance();
}

// "type start-end reason confidence" per stored row, "(unaccepted)" for a cut to confirm.
QStringList storedRows(int recordingId)
{
    QStringList out;
    for (const CutDecision& row : CutDecision::findByRecording(recordingId))
        out << QStringLiteral("%1 %2-%3 %4 %5%6")
                   .arg(row.decisionType)
                   .arg(row.startMs)
                   .arg(row.endMs)
                   .arg(row.reason)
                   .arg(row.confidence)
                   .arg(row.accepted ? QString() : QStringLiteral(" (unaccepted)"));
    return out;
}

QString wordsJson(const QList<services::asr::AsrWord>& words)
{
    return services::asr::encodeAsrWords(words);
}

// Wraps `content` the way a chat completion carries it, in the message of the first choice.
// `status` changes only the HTTP code, so an error reply still has a well-formed body.
MockHttpServer::Reply chatAnswer(const QString& content, int status = 200)
{
    const QJsonObject message { { "role", "assistant" }, { "content", content } };
    MockHttpServer::Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(QJsonObject { { "choices", QJsonArray { QJsonObject { { "message", message } } } } })
                     .toJson(QJsonDocument::Compact);
    return reply;
}

} // namespace

class TestCutPlanService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void postRecordingDecision();
    void silenceBetweenSpeech();
    void silencesOnPictureTime_data();
    void silencesOnPictureTime();
    void nothingFoundKeepsEverythingInOneCall();
    void transcriptRulesReboundOnWords();
    void cutMarksAloneWhenAutomaticCuttingIsOff();
    void busyAndInvalidDurationAreRefused();
    void silenceFailureFallsBackToTheTranscript();
    void retakeSuggestionsFromTheModel();
    void retakeFailureDoesNotStopThePlan();
    void retakeDetectorFromSettings();

private:
    int newRecording(const QString& name);
    // The bus is started only when its programs are installed; without it the address stays empty
    // and tests that need a stored key skip themselves.
    bool keyringReady() const { return !m_bus.address().isEmpty(); }

    // Declared first and so destroyed last: the log file, settings and speech file live under its
    // root.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    test::DbusSession m_bus;
    QString m_speech; // 8 s: tone, silence from 2 to 5 s, tone
    // Replaced before each test, so the recorded requests belong to the current test alone.
    std::unique_ptr<MockHttpServer> m_server;
};

void TestCutPlanService::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    config().load(m_env->root() + QStringLiteral("/config.ini"));
    qputenv("ORVANTA_DEV", "1"); // plain http to the loopback mock

    m_speech = m_env->root() + QStringLiteral("/speech.wav");
    // The expression yields 0 between 2 and 5 s and a 440 Hz sine at half amplitude elsewhere. The
    // expected cut 2000-5000 rests on these numbers.
    QVERIFY(test::makeLavfiAudio(
        QStringLiteral("aevalsrc='if(between(t,2,5),0,0.5*sin(2*PI*440*t))':s=48000:d=8"), m_speech));

    // Missing programs are tolerated, but once they are present a bus or keyring that fails to
    // start fails the run.
    if (test::DbusSession::missingPrograms(true).isEmpty()) {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        QVERIFY2(m_bus.startKeyring(&error), qPrintable(error));
        // Stored once for all tests, so a test that removes the key has to put it back.
        QVERIFY(Singleton<services::security::CryptoService>::instance().store("dashscope/api_key", kKey));
    }
}

void TestCutPlanService::init()
{
    // The temporary directory must exist before the database is opened in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(test::openFreshDatabase(*m_dir));
    m_server = std::make_unique<MockHttpServer>();
    QVERIFY(m_server->listen());
    // Set again for each test, because the address belongs to the server just created.
    qputenv("ORVANTA_CLOUD_OVERRIDE", m_server->baseUrl().toUtf8());
    // Log checks count from here on. One test expects no lines at all, so output of the set-up and
    // of earlier tests has to stay out.
    m_log->mark();
}

void TestCutPlanService::cleanup()
{
    // Qt Test calls this after failed and skipped tests as well, so an early return cannot leave a
    // setting behind for the next one.
    for (const char* key : { "cut/retakeLlmEnabled", "cut/retakeLlmModel", "privacy/localOnlyMode" })
        config().remove(QString::fromLatin1(key));
}

// Stores only the database row and creates no media file under that name. Returns 0 when storing
// fails.
int TestCutPlanService::newRecording(const QString& name)
{
    database::Recording recording;
    recording.filePath = m_dir->filePath(name);
    recording.fileName = name;
    return recording.store() ? recording.id : 0;
}

void TestCutPlanService::postRecordingDecision()
{
    auto decide = [](bool autoCut, bool marks, bool silence, bool rules) {
        const PostRecordingDecision d = CutPlanService::decidePostRecording(autoCut, marks, silence, rules);
        // Three digits: whether a plan runs, whether it uses silence, and whether it uses the
        // subtitle rules.
        return QStringLiteral("%1%2%3").arg(d.runPlan).arg(d.useSilence).arg(d.useSubtitleRules);
    };
    QCOMPARE(decide(false, false, true, true), QStringLiteral("000"));
    // Marks alone are enough to run a plan, but they switch on neither silence nor subtitle rules,
    // even though both are enabled in the settings passed.
    QCOMPARE(decide(false, true, true, true), QStringLiteral("100"));
    // Automatic cutting runs a plan even with both sources off.
    QCOMPARE(decide(true, false, false, false), QStringLiteral("100"));
    QCOMPARE(decide(true, false, true, false), QStringLiteral("110"));
    QCOMPARE(decide(true, true, false, true), QStringLiteral("101"));
    QCOMPARE(decide(true, false, true, true), QStringLiteral("111"));
}

void TestCutPlanService::silenceBetweenSpeech()
{
    const int id = newRecording("speech.mp4");
    CutPlanService service;
    QSignalSpy started(&service, &CutPlanService::started);
    QSignalSpy ready(&service, &CutPlanService::planReady);
    // No subtitles were stored for this recording, so the line list is empty and silence is the
    // only source.
    service.generatePlan(id, m_speech, 8000, CutPlanService::subtitleLinesForRecording(id));
    QCOMPARE(started.count(), 1);
    QCOMPARE(ready.count(), 0); // waits for the silence detector
    QVERIFY(service.isBusy());
    QVERIFY(ready.wait(10000));
    QCOMPARE(ready.first().at(0).toInt(), id);
    // The second argument is the number of stored rows, here keep, cut, keep.
    QCOMPARE(ready.first().at(1).toInt(), 3);
    QVERIFY(!service.isBusy());
    QCOMPARE(
        storedRows(id), (QStringList { "keep 0-2000 开场 1", "cut 2000-5000 silence 1", "keep 5000-8000 正文 1" }));
    // 160 envelope values over 8000 ms, one for each 50 ms.
    QCOMPARE(
        m_log->count("INF",
            QStringLiteral("CutPlanService: EDL 落库 3 段 (cut 源 1 → 精修后 1 · 逐字 0 · 包络 160) · id=%1").arg(id)),
        1);

    // A second plan on the same service hears only its own results, once.
    service.silenceOptions.minSilenceMs = 4000; // the 3 s gap no longer counts
    service.generatePlan(id, m_speech, 8000, {});
    QVERIFY(ready.wait(10000));
    // Gives a duplicate signal time to arrive; otherwise the count of 2, one per plan, could pass
    // too early.
    QTest::qWait(100);
    QCOMPARE(ready.count(), 2);
    // The new plan replaces the three rows of the first one instead of adding to them.
    QCOMPARE(storedRows(id), QStringList { "keep 0-8000 正文 1" });
}

void TestCutPlanService::silencesOnPictureTime_data()
{
    QTest::addColumn<QString>("path");
    QString error;
    // Written below the shared root because Qt Test calls a data function before `init`, when the
    // directory of the coming test does not exist yet.
    const QList<test::NamedMedia> videos = test::makeSpeechOnPictureTime(m_env->root(), &error);
    QVERIFY2(!videos.isEmpty(), qPrintable(error));
    for (const test::NamedMedia& video : videos)
        QTest::newRow(qPrintable(video.name)) << video.path;
}

// The plan's silences and its cut edges lie on picture time: no cut covers the speech at 3 to
// 5 s, the silences before and after it are cut up to it, and a long word over the speech is
// tightened to it, wherever the sound starts.
void TestCutPlanService::silencesOnPictureTime()
{
    QFETCH(QString, path);
    const int id = newRecording(QFileInfo(path).fileName());
    CutPlanService service;
    QSignalSpy ready(&service, &CutPlanService::planReady);
    // The single word spans 2600-5400 and so sticks out 400 ms on each side of the speech at
    // 3000-5000. Unless it is tightened, it would hold the cuts away from the speech.
    service.generatePlan(id, path, 10000,
        { { 2600, 5400, QStringLiteral("你好"), { { 2600, 5400, QStringLiteral("你好"), {} } } } });
    QVERIFY(ready.wait(10000));
    // Used as the failure message, so that a failed check shows the whole plan.
    const QString rows = storedRows(id).join(QStringLiteral(" | "));
    bool cutBefore = false;
    bool cutAfter = false;
    for (const CutDecision& row : CutDecision::findByRecording(id)) {
        if (row.decisionType != QLatin1String("cut"))
            continue;
        // A cut has to end before the speech or start after it; one that reaches into 3000-5000
        // fails.
        QVERIFY2(row.endMs <= 3000 || row.startMs >= 5000, qPrintable(rows));
        // Together with the check above, the first cut ends between 2700 and 3000. The word began
        // at 2600, so an end from 2700 on shows that its start was moved.
        cutBefore = cutBefore || (row.startMs == 0 && row.endMs >= 2700);
        // Likewise the last cut starts between 5000 and 5300, before the word's old end at 5400,
        // and runs to the end of the recording.
        cutAfter = cutAfter || (row.startMs <= 5300 && row.endMs == 10000);
    }
    QVERIFY2(cutBefore && cutAfter, qPrintable(rows));
}

void TestCutPlanService::nothingFoundKeepsEverythingInOneCall()
{
    const int id = newRecording("quiet.mp4");
    CutPlanService service;
    service.silenceEnabled = false;
    QSignalSpy ready(&service, &CutPlanService::planReady);
    // With silence detection off no media is needed, so the path may be empty.
    service.generatePlan(id, QString(), 8000, {});
    QCOMPARE(ready.count(), 1); // no outside source: done inside the call
    QCOMPARE(ready.first().at(1).toInt(), 1);
    QCOMPARE(storedRows(id), QStringList { "keep 0-8000 正文 1" });
    QCOMPARE(m_log->count("INF", "CutPlanService: 静音检测已禁用,仅使用字幕规则"), 1);
}

void TestCutPlanService::transcriptRulesReboundOnWords()
{
    const int id = newRecording("talk.mp4");
    using services::asr::AsrWord;
    // Only the last two lines carry word timings. The first has none, so its cut can use nothing
    // finer than the line's own span.
    const Subtitle::ReplaceResult written = Subtitle::replaceForRecording(id,
        { { 1000, 2000, QStringLiteral("今天天气"), {} },
            { 6000, 9000, QStringLiteral("这段不对重来一遍"),
                wordsJson(
                    { { 6200, 6800, "这段", {} }, { 6900, 7500, "不对", {} }, { 7600, 8600, "重来一遍", "。" } }) },
            { 12000, 14000, QStringLiteral("好的继续"),
                wordsJson({ { 12000, 12500, "好的", {} }, { 12600, 13900, "继续", {} } }) } },
        "mock");
    QVERIFY(written.ok);
    // The edited text of the first line is what the rules read.
    const QList<Subtitle> rows = Subtitle::findByRecording(id);
    QCOMPARE(Subtitle::updatePolishedBatch({ { rows.first().id, QStringLiteral("嗯，那个那个") } }), 1);

    const QList<SubtitleLine> lines = CutPlanService::subtitleLinesForRecording(id);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).text, QStringLiteral("嗯，那个那个"));
    QCOMPARE(lines.at(1).words.size(), 3);
    // The punctuation has survived being encoded to JSON, stored and read back.
    QCOMPARE(lines.at(1).words.at(2).punctuation, QStringLiteral("。"));

    CutPlanService service;
    service.silenceEnabled = false;
    QSignalSpy ready(&service, &CutPlanService::planReady);
    service.generatePlan(id, QString(), 20000, lines);
    QCOMPARE(ready.count(), 1);
    // The redo line's cut starts in the gap before its first word and ends halfway to the next
    // word; the filler-only line has no words and keeps its span.
    QCOMPARE(storedRows(id),
        (QStringList { "keep 0-1000 开场 1", "cut 1000-2000 filler:那个那个 0.9", "keep 2000-6100 正文 1",
            "cut 6100-10260 ng:重来一遍 1", "keep 10260-20000 正文 1" }));

    service.subtitleRulesEnabled = false;
    // The same lines are passed again but no longer read for cuts, and the earlier rows are
    // replaced by a single keep.
    service.generatePlan(id, QString(), 20000, lines);
    QCOMPARE(storedRows(id), QStringList { "keep 0-20000 正文 1" });
}

void TestCutPlanService::cutMarksAloneWhenAutomaticCuttingIsOff()
{
    const int id = newRecording("marks.mp4");
    // The highlight is stored next to the cut mark to show that it produces no cut: the log line
    // below counts one mark, not two.
    QCOMPARE(database::RecordingMark::insertBatch(
                 id, { { 8000, database::RecordingMark::Cut, {} }, { 9000, database::RecordingMark::Highlight, {} } }),
        2);
    QVERIFY(CutPlanService::hasManualCutMarks(id));
    // Automatic cutting is off but marks exist, so the decision runs a plan with both automatic
    // sources disabled.
    const PostRecordingDecision decision = CutPlanService::decidePostRecording(false, true, true, true);
    CutPlanService service;
    service.silenceEnabled = decision.useSilence;
    service.subtitleRulesEnabled = decision.useSubtitleRules;
    QSignalSpy ready(&service, &CutPlanService::planReady);
    // The mark at 8000 aligns to the line that began at 1000, giving the cut 1000-8000. The speech
    // file has a silence and 嗯 is a filler, yet neither adds a cut of its own, and the plan is
    // ready without waiting for a detector.
    service.generatePlan(id, m_speech, 10000, { { 1000, 2000, QStringLiteral("嗯"), {} } });
    QCOMPARE(ready.count(), 1);
    QCOMPARE(storedRows(id),
        (QStringList { "keep 0-1000 开场 1", "cut 1000-8000 手动标记：剪掉刚才 1", "keep 8000-10000 正文 1" }));
    QCOMPARE(m_log->count("INF", QStringLiteral("CutPlanService: 手动剪除标记 1 次 → 1 段 · id=%1").arg(id)), 1);
}

void TestCutPlanService::busyAndInvalidDurationAreRefused()
{
    const int id = newRecording("busy.mp4");
    // Stands for a plan with a cut that is still unaccepted; a refused call must leave these rows
    // as they are.
    QCOMPARE(CutDecision::replaceForRecording(
                 id, { { 0, "keep", 0, 3000, "开场", 1, true }, { 1, "cut", 3000, 4000, "reviewed", 1, false } }),
        2);
    const QStringList reviewed = storedRows(id);

    CutPlanService service;
    QSignalSpy started(&service, &CutPlanService::started);
    QSignalSpy ready(&service, &CutPlanService::planReady);
    QSignalSpy failed(&service, &CutPlanService::failed);
    for (qint64 duration : { 0LL, -5LL }) {
        service.generatePlan(id, m_speech, duration, {});
        QCOMPARE(failed.count(), 1);
        // takeFirst also empties the spy, so the count is 1 again in the next round and 0 before
        // the busy check further down.
        QCOMPARE(failed.takeFirst().at(1).toString(), QStringLiteral("录制时长无效,无法生成剪辑计划"));
    }
    QCOMPARE(started.count(), 0);
    // A run started in spite of the refusal would report later, so the test lets events pass
    // before it checks that nothing came.
    QTest::qWait(100);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(storedRows(id), reviewed);

    service.generatePlan(id, m_speech, 8000, {});
    // The first plan is still waiting for the silence detector. The refusal is reported at once
    // under the id of the refused recording, and the running plan goes on to its end.
    service.generatePlan(id + 1, m_speech, 8000, {});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), id + 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("剪辑计划生成中,请稍候"));
    QCOMPARE(started.count(), 1);
    QVERIFY(ready.wait(10000));
    QTest::qWait(100);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.first().at(0).toInt(), id);
}

void TestCutPlanService::silenceFailureFallsBackToTheTranscript()
{
    const int id = newRecording("missing.mp4");
    CutPlanService service;
    QSignalSpy ready(&service, &CutPlanService::planReady);
    // No file exists at this path, so opening it fails. That costs the plan its silence cuts only:
    // a warning is logged, failed silence detection does not stop planReady, and 呃 is still cut.
    service.generatePlan(id, m_dir->filePath("missing.mp4"), 5000, { { 1000, 2000, QStringLiteral("呃"), {} } });
    QVERIFY(ready.wait(10000));
    QCOMPARE(
        storedRows(id), (QStringList { "keep 0-1000 开场 1", "cut 1000-2000 filler:呃 0.9", "keep 2000-5000 正文 1" }));
    QCOMPARE(m_log->count("WRN", "CutPlanService: 静音检测失败,仅用字幕 cut · avformat_open_input 失败"), 1);
}

void TestCutPlanService::retakeSuggestionsFromTheModel()
{
    // The detector built from the settings takes its key from the keyring, so without one this
    // test cannot run.
    if (!keyringReady())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    m_server->setHandler([](const MockHttpServer::Request&) { return chatAnswer(R"({"drop":[{"id":0,"redo":1}]})"); });
    config().setValue("cut/retakeLlmEnabled", true);
    const int id = newRecording("retake.mp4");
    const QList<SubtitleLine> lines { { 60000, 64000, QStringLiteral("我们先打开这个设置"), {} },
        { 75300, 79000, QStringLiteral("我们先打开设置"), {} } };

    CutPlanService service;
    service.silenceEnabled = false;
    // Created with the service as its parent, which ties its lifetime to the service. The setting
    // has to be on before this call, or the function returns null.
    service.setRetakeDetector(createRetakeDetectorFromConfig(&service));
    QVERIFY(service.retakeDetector());
    QCOMPARE(service.retakeDetector()->parent(), &service);
    QSignalSpy ready(&service, &CutPlanService::planReady);
    service.generatePlan(id, QString(), 90000, lines);
    // The model's answer is still outstanding, so the plan cannot be ready when the call returns.
    QCOMPARE(ready.count(), 0);
    QVERIFY(ready.wait(10000));
    // The time in the reason is the start of the repeated line, 75300 ms, shown in whole seconds
    // as 01:15. The dropped line keeps its full span and stays unaccepted until confirmed.
    QCOMPARE(storedRows(id),
        (QStringList { "keep 0-60000 开场 1", "cut 60000-64000 retake:重说见 01:15 0.7 (unaccepted)",
            "keep 64000-90000 正文 1" }));

    QCOMPARE(m_server->requests().size(), 1);
    const MockHttpServer::Request& request = m_server->requests().first();
    QCOMPARE(request.target, QByteArray("/compatible-mode/v1/chat/completions"));
    QCOMPARE(request.headers.value("authorization"), ("Bearer " + kKey).toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value("model").toString(), QStringLiteral("qwen-plus"));
    QCOMPARE(body.value("temperature").toDouble(), 0.1);
    // The user's message is second in the list. Its numbers in brackets are the ids that the
    // model's answer refers to.
    QCOMPARE(body.value("messages").toArray().at(1).toObject().value("content").toString(),
        QStringLiteral("[0] 我们先打开这个设置\n[1] 我们先打开设置"));
    // The key was sent in a header during this test and must not turn up in the log.
    QVERIFY(!m_log->lines().join('\n').contains(kKey));

    // With the subtitle rules off the detector is not asked.
    service.subtitleRulesEnabled = false;
    service.generatePlan(id, QString(), 90000, lines);
    // Ready without waiting, since no detector runs; the request count stays at the 1 of the first
    // plan.
    QCOMPARE(ready.count(), 2);
    QCOMPARE(m_server->requests().size(), 1);
}

void TestCutPlanService::retakeFailureDoesNotStopThePlan()
{
    m_server->setHandler([](const MockHttpServer::Request&) { return chatAnswer("{}", 500); });
    const int id = newRecording("retake-fail.mp4");
    CutPlanService service;
    service.silenceEnabled = false;
    auto* detector = new RetakeDetector;
    // Set directly instead of read from the keyring, so this test also runs where no keyring is
    // available.
    detector->apiKey = kKey;
    service.setRetakeDetector(detector);
    QSignalSpy ready(&service, &CutPlanService::planReady);
    service.generatePlan(id, QString(), 5000, { { 1000, 2000, QStringLiteral("嗯"), {} } });
    // Replacing the detector while the plan waits for it is refused.
    service.setRetakeDetector(new RetakeDetector);
    QCOMPARE(service.retakeDetector(), detector);
    QCOMPARE(m_log->count("WRN", "CutPlanService: 生成中,忽略重说检测器替换"), 1);
    QVERIFY(ready.wait(10000));
    // The cut from the transcript rules is stored although the model failed; the failed request
    // only adds a warning.
    QCOMPARE(
        storedRows(id), (QStringList { "keep 0-1000 开场 1", "cut 1000-2000 filler:嗯 0.9", "keep 2000-5000 正文 1" }));
    QCOMPARE(m_log->count("WRN", "CutPlanService: 重说检测失败 · DashScope 请求失败 (HTTP 500)"), 1);
}

void TestCutPlanService::retakeDetectorFromSettings()
{
    QObject parent;
    QVERIFY(!createRetakeDetectorFromConfig(&parent)); // off by default, silently
    QCOMPARE(m_log->lines().size(), 0);

    config().setValue("cut/retakeLlmEnabled", true);
    // Local-only mode overrides the enabled setting, and this time the reason is logged. The check
    // comes before the keyring skip because no key is needed for it.
    config().setValue("privacy/localOnlyMode", true);
    QVERIFY(!createRetakeDetectorFromConfig(&parent));
    QCOMPARE(m_log->count("INF", "重说检测: 本地优先模式,跳过"), 1);
    config().remove("privacy/localOnlyMode");

    if (!keyringReady())
        QSKIP("no Secret Service here (dbus-daemon, gnome-keyring-daemon)");
    config().setValue("cut/retakeLlmModel", "qwen-max");
    RetakeDetector* detector = createRetakeDetectorFromConfig(&parent);
    QVERIFY(detector);
    QCOMPARE(detector->parent(), &parent);
    QCOMPARE(detector->model, QStringLiteral("qwen-max"));
    QVERIFY(detector->keyFromStore); // read from the keyring's worker when it runs

    // Without a stored key it sends nothing, reports no cuts and says why.
    auto& crypto = Singleton<services::security::CryptoService>::instance();
    // The detector already exists at this point; the removal still takes effect because the key is
    // looked up when detect runs, not when the detector is created.
    QVERIFY(crypto.remove("dashscope/api_key"));
    QSignalSpy ready(detector, &RetakeDetector::ready);
    detector->detect({ { 1000, 2000, QStringLiteral("一句"), {} } });
    // Even with nothing to send, the empty result arrives through the event loop and not inside
    // detect, so callers can rely on a later signal.
    QCOMPARE(ready.size(), 0);
    QTRY_COMPARE(ready.size(), 1);
    QVERIFY(ready.first().first().value<QList<RawCut>>().isEmpty());
    QCOMPARE(m_log->count("WRN", "重说检测: 已开启但未配置 DashScope Key,跳过"), 1);
    // Restores what `initTestCase` stored, since the keyring is shared by the whole run.
    QVERIFY(crypto.store("dashscope/api_key", kKey));
    QVERIFY(m_server->requests().isEmpty());
}

// Runs on a QCoreApplication: timers, network and queued signals work, and no display is needed.
QTEST_GUILESS_MAIN(TestCutPlanService)
#include "tst_cut_plan_service.moc"
