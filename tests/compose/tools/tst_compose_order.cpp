// compose and its completion read and write tutorial.json in the tutorial's order, off the GUI
// thread: an edit queued beside a completion is kept with its build record, and a big file
// holds neither the request nor the completion on the window's thread.
#include "ComposeToolFixture.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/tools/TutorialTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>

using namespace orvanta;
using namespace orvanta::test;
namespace tut = orvanta::services::tutorial;

namespace
{

// A finished two-step compose of `id`, as the service reports it.
compose::ComposeResult finishedCompose(const ComposeToolFixture& f, const QString& id)
{
    compose::ComposeResult result;
    result.path = f.store().dirFor(id) + "/build/演示_1.mp4";
    result.durationMs = 2000;
    result.encoder = "libx264";
    result.plans = { compose::StepPlan(), compose::StepPlan() };
    result.cues = { { 0, 900, "打开设置", 0 }, { 1000, 1900, "选择声音", 1 } };
    return result;
}

} // namespace

class TestComposeOrder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buildRecordAndAnEditBesideItAreBothKept();
    void bigTutorialHoldsNeitherRequestNorCompletion();

private:
    TestEnv m_env;
    QTemporaryDir m_dbDir;
    std::unique_ptr<ComposeToolFixture> f;
};

void TestComposeOrder::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestComposeOrder::init()
{
    QVERIFY(openFreshDatabase(m_dbDir, QStringLiteral("%1.db").arg(QTest::currentTestFunction())));
    f = std::make_unique<ComposeToolFixture>();
    mcp::TutorialToolDeps deps;
    deps.bus = &f->bus;
    const QString tutorials = f->root();
    deps.tutorialsRoot = [tutorials] { return tutorials; };
    deps.voiceSnapshot = [] { return mcp::VoiceSettingsSnapshot(); };
    const QString data = f->dir.filePath("data");
    deps.dataDir = [data] { return data; };
    mcp::registerTutorialTools(f->dispatcher, deps);
}

void TestComposeOrder::cleanup()
{
    f.reset();
    for (const char* name : { "ORVANTA_FFMPEG", "FAKE_SLOW_SEGMENTS" })
        qunsetenv(name);
}

void TestComposeOrder::buildRecordAndAnEditBesideItAreBothKept()
{
    const QString id = f->makeTutorial();
    QVERIFY(!id.isEmpty());
    const compose::ComposeResult result = finishedCompose(*f, id);

    // The completion reads the tutorial, then stores the work, then writes the record. A job of
    // the tutorial held behind its first read lets an edit come in between read and record.
    auto started = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    auto opened = qScopeGuard([gate] { gate->release(); });
    emit f->service.finished("cmp_edit", id, result);
    tut::runInTutorialOrder(&f->bus, id, [started, gate]() -> std::function<void()> {
        started->release();
        gate->acquire();
        return {};
    });
    started->acquire(); // the first read is done; its answer waits for the event loop
    auto edit = f->start("tutorial_update_step", { { "tutorial_id", id }, { "step", "s2" }, { "title", "选声音" } });

    // Ended but not yet announced: compose_wait still counts the job.
    auto running = f->start("compose_wait", { { "job_id", "cmp_edit" }, { "timeout_ms", 0 } });
    QVERIFY(running->done());
    QCOMPARE(running->data().value("status").toString(), QString("running"));
    QCOMPARE(running->data().value("stage").toString(), QString("done"));

    const QString workRows = "SELECT COUNT(*) FROM recordings WHERE capture_mode = 'tutorial'";
    QTRY_COMPARE(scalar(workRows).toInt(), 1); // the work is stored: the record is queued
    opened.dismiss();
    gate->release();

    const QJsonObject done = f->call("compose_wait", { { "job_id", "cmp_edit" }, { "timeout_ms", 60000 } }).data();
    QCOMPARE(done.value("status").toString(), QString("done"));
    QTRY_VERIFY(edit->done());
    QVERIFY2(failure(*edit).isEmpty(), qPrintable(edit->text()));
    const tut::Tutorial stored = *f->store().load(id);
    QCOMPARE(stored.steps.at(1).title, QString("选声音"));
    const QJsonObject build = stored.extra.value("builds").toArray().last().toObject();
    QCOMPARE(build.value("job_id").toString(), QString("cmp_edit"));
    QCOMPARE(build.value("work_id").toInt(), done.value("work_id").toInt());
    QCOMPARE(build.value("cue_steps").toArray(), QJsonArray({ "s1", "s2" }));
}

void TestComposeOrder::bigTutorialHoldsNeitherRequestNorCompletion()
{
    const QString id = f->makeTutorial();
    QVERIFY(!id.isEmpty());
    const QString file = f->store().dirFor(id) + "/tutorial.json";
    {
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadWrite));
        QJsonObject json = QJsonDocument::fromJson(stored.readAll()).object();
        json.insert("padding", QString(30 << 20, QLatin1Char('x')));
        QVERIFY(stored.resize(0));
        QVERIFY(stored.write(QJsonDocument(json).toJson(QJsonDocument::Compact)) > (30 << 20));
    }
    qputenv("ORVANTA_FFMPEG", fakeFfmpeg().toUtf8());
    qputenv("FAKE_SLOW_SEGMENTS", "1");

    GuiHeartbeat heartbeat;
    heartbeat.start();
    // A refusal found in the file, then a start.
    auto refused = f->start("compose",
        { { "tutorial_id", id }, { "visual", QJsonObject { { "subtitle", QJsonObject { { "font_px", 200 } } } } } });
    QVERIFY(!refused->done());
    QTRY_VERIFY_WITH_TIMEOUT(refused->done(), 60000);
    auto started = f->start("compose", { { "tutorial_id", id } });
    QVERIFY(!started->done());
    QTRY_VERIFY_WITH_TIMEOUT(started->done(), 60000);
    const QString jobId = started->data().value("job_id").toString();
    const ToolOutcome cancelled = f->call("compose_cancel", { { "job_id", jobId } });
    // A completion: its read, the work, the record and the announcement.
    emit f->service.finished("cmp_big", id, finishedCompose(*f, id));
    const ToolOutcome done = f->call("compose_wait", { { "job_id", "cmp_big" }, { "timeout_ms", 60000 } });
    heartbeat.stop();

    QCOMPARE(failure(*refused), QString("[invalid] visual.subtitle.font_px 不合法（取值见 compose 的 inputSchema）"));
    QVERIFY2(!jobId.isEmpty(), qPrintable(started->text()));
    QVERIFY2(failure(cancelled).isEmpty(), qPrintable(cancelled.text()));
    QCOMPARE(done.data().value("status").toString(), QString("done"));
    QVERIFY(done.data().value("warnings").toArray().isEmpty());
    const tut::Tutorial stored = *f->store().load(id);
    QCOMPARE(stored.extra.value("padding").toString().size(), 30 << 20);
    QCOMPARE(stored.extra.value("builds").toArray().last().toObject().value("job_id").toString(), QString("cmp_big"));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

QTEST_GUILESS_MAIN(TestComposeOrder)
#include "tst_compose_order.moc"
