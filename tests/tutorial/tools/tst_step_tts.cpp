// step_tts against the speech-synthesis mock on 127.0.0.1: content-addressed voice files,
// events, the cache, the per-call limits, fatal and per-step failures, and the busy rules
// while a run is in progress; and the writing tools with a link planted at their target.

#include "ToolHarness.h"
#include "support/TtsMock.h"

#include "speech/TtsCredentialStore.h"
#include "speech/VolcTtsClient.h"
#include "tutorial/tools/StepTts.h"

using namespace orvanta;
using namespace orvanta::test;

namespace
{

// Handed to the tools through the ttsCredentials hook in harness(), so a run uses these fixed
// values whatever is stored on the machine.
services::tts::VolcCredentials credentials()
{
    services::tts::VolcCredentials c;
    c.appId = "app-4711";
    c.accessToken = "tok-secret-abcdef";
    c.source = services::tts::CredentialSource::Dpapi;
    return c;
}

} // namespace

// QtTest calls initTestCase() once, then init() and cleanup() around each test function and each
// data row, so no mock server, request count or client carries over. The ToolHarness is a local of
// each test and holds a plain pointer to m_client. It is destroyed when the test function returns,
// before cleanup() deletes the client.
class TestStepTts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void voicesAllStepsThenAllCached();
    void batchTooLarge();
    void authFailureFirstAndThird();
    void busyWhileRunning();
    void perStepFailuresAndTimeBudget();
    void narrationChangedDuringSynthesis();
    void voiceFolderThroughLinkRefused();
    void writesNeverFollowALinkAtTheTarget_data();
    void writesNeverFollowALinkAtTheTarget();

private:
    // Builds a ToolHarness whose tools speak to the mock. budgetMs ends up in deps.ttsTimeoutMs;
    // the tests that want no time budget leave it at 0.
    std::unique_ptr<ToolHarness> harness(int budgetMs = 0);

    MockHttpServer* m_server = nullptr;
    services::tts::VolcTtsClient* m_client = nullptr;
};

// Both variables are process-wide and have to be settled before init() creates the first client.
// The second is cleared so that a value inherited from the shell cannot influence the tests.
void TestStepTts::initTestCase()
{
    qputenv("ORVANTA_DEV", "1"); // plain http to loopback only in development mode
    qunsetenv("ORVANTA_CLOUD_OVERRIDE");
}

// The server must be listening before baseUrl() is read for the client's endpoint. A test that
// needs other replies swaps the handler later with setHandler(); ttsSpeak is just the starting
// one.
void TestStepTts::init()
{
    m_server = new MockHttpServer(this);
    QVERIFY(m_server->listen());
    m_server->setHandler(ttsSpeak);
    m_client = new services::tts::VolcTtsClient(this);
    m_client->setEndpoint(QUrl(m_server->baseUrl() + "/api/v1/tts"));
    // Minimal waits between retries, so the tests that provoke errors do not spend their time
    // sleeping.
    m_client->setBackoff(1, 1);
    m_client->setNetworkRetryDelayMs(1);
}

void TestStepTts::cleanup()
{
    // The client goes first, while the server it talks to still exists. Deleting a QObject also
    // takes it off its parent's child list, so the fixture's destructor does not delete either one
    // again.
    delete m_client;
    delete m_server;
}

std::unique_ptr<ToolHarness> TestStepTts::harness(int budgetMs)
{
    // ToolHarness runs this callback inside its constructor, after filling in its own defaults and
    // before registerTutorialTools(), so the fields set here are part of what gets registered.
    // Setting them on a bundle afterwards would change nothing.
    return std::make_unique<ToolHarness>([this, budgetMs](mcp::TutorialToolDeps& deps) {
        deps.tts = m_client;
        deps.ttsCredentials = [] { return credentials(); };
        deps.ttsTimeoutMs = budgetMs;
    });
}

// Runs step_tts twice on one tutorial. The first run must send a request per step and store the
// voices; the second must answer from those files alone.
void TestStepTts::voicesAllStepsThenAllCached()
{
    auto h = harness();
    const QStringList narrations { "第一步口播", "第二步口播", "第三步口播" };
    const QString id = h->create(narrations);
    ToolOutcome out = h->call("step_tts", { { "tutorial_id", id } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QJsonObject data = out.data();
    QCOMPARE(data.value("requests").toInt(), 3);
    QCOMPARE(data.value("voice_source").toString(), QString("default"));
    const QJsonArray results = data.value("results").toArray();
    QCOMPARE(results.size(), 3);
    const QString voice = services::tts::VolcTtsClient::defaultVoice();
    for (int i = 0; i < 3; ++i) {
        // The key is recomputed from the narration, the voice and two numbers, which must equal
        // the ones step_tts applies when the tutorial sets no voice of its own. The first 16
        // characters name both the .wav and the .words.json, while the step's voice record keeps
        // the whole key as its hash.
        const QString key = mcp::tutorialtools::ttsCacheKey(narrations.at(i), voice, 1.11, 1.02);
        const QString path = h->store().dirFor(id) + "/voice/" + key.left(16) + ".wav";
        const QJsonObject r = results.at(i).toObject();
        QCOMPARE(r.value("path").toString(), path);
        QCOMPARE(r.value("voice_ms").toInt(), 50);
        // Characters are counted, not UTF-8 bytes: 第一步口播 is 5 characters but 15 bytes.
        QCOMPARE(r.value("chars").toInt(), 5);
        QVERIFY(!r.value("cached").toBool());
        QVERIFY(r.value("word_timing").toBool());
        QVERIFY(QFileInfo(path).isFile());
        QVERIFY(QFileInfo(h->store().dirFor(id) + "/voice/" + key.left(16) + ".words.json").isFile());
        const QJsonObject step = h->tutorialJson(id).value("steps").toArray().at(i).toObject();
        QCOMPARE(step.value("status").toString(), QString("voiced"));
        QCOMPARE(step.value("voice").toObject().value("hash").toString(), key);
    }
    const QList<QJsonObject> voiced = h->events("step_voiced");
    QCOMPARE(voiced.size(), 3);
    // The whole object is compared, so an added or dropped field fails the test too. index counts
    // from 1: the third event carries index 3 of total 3.
    QCOMPARE(voiced.at(2),
        QJsonObject({ { "tutorial_id", id }, { "step", "s3" }, { "voice_ms", 50 }, { "chars", 5 }, { "cached", false },
            { "index", 3 }, { "total", 3 } }));
    QVERIFY(m_server->requests().at(0).body.contains(voice.toUtf8()));

    // Again: everything from the cache, nothing sent, tutorial.json untouched.
    const QByteArray before = [&] {
        QFile f(h->store().dirFor(id) + "/tutorial.json");
        // An unreadable file gives an empty array, which then fails the comparison with the
        // tutorial read back at the end.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // s2 is named twice and out of tutorial order. The result order checked below is s2, s1, s3: a
    // repeat is dropped and the caller's order is kept.
    out = h->call("step_tts", { { "tutorial_id", id }, { "steps", QJsonArray { "s2", "s2", "s1", "s3" } } });
    data = out.data();
    QCOMPARE(data.value("requests").toInt(), 0);
    // The mock's list covers the whole test, so 3 here means the second run added nothing to the
    // first run's three requests.
    QCOMPARE(m_server->requests().size(), 3);
    QStringList order;
    for (const QJsonValue& r : data.value("results").toArray()) {
        QVERIFY(r.toObject().value("cached").toBool());
        order.append(r.toObject().value("step").toString());
    }
    QCOMPARE(order, QStringList({ "s2", "s1", "s3" }));
    QFile after(h->store().dirFor(id) + "/tutorial.json");
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

// 21 steps of 1000 characters make 21000, over the limit of 20000, and the estimate of 84 requests
// (4 per step) is over 50. The call is refused as a whole, without voicing the part that would
// fit.
void TestStepTts::batchTooLarge()
{
    auto h = harness();
    QStringList narrations;
    for (int i = 0; i < 21; ++i)
        narrations.append(QString(1000, QChar(u'字')));
    const QString id = h->create(narrations);
    QCOMPARE(failure(h->call("step_tts", { { "tutorial_id", id } })),
        QString(
            "[invalid] tts_batch_too_large — 这次要合成 21 步、共 21000 字、预计 84 个请求，超过单次上限（20000 字 / "
            "50 个请求），一个请求都没发。请用 steps 分批调用"));
    QCOMPARE(m_server->requests().size(), 0);
    // An empty steps array is an error, unlike leaving steps out, which selects every step.
    QVERIFY(failure(h->call("step_tts", { { "tutorial_id", id }, { "steps", QJsonArray() } }))
                .startsWith("[invalid] steps 必须是"));
    // Only the first 28 characters are compared: the 14 of "[notfound] 教程 " and the 14 that
    // follow, starting with the tutorial id.
    QCOMPARE(failure(h->call("step_tts", { { "tutorial_id", id }, { "steps", QJsonArray { "s99" } } })).left(28),
        QString("[notfound] 教程 %1 没有步骤 s99").arg(id).left(28));
}

// A refused credential ends the run in either case, but the shape of the answer depends on what
// was achieved: an error when no step was voiced, a success listing results, failed and remaining
// when some were.
void TestStepTts::authFailureFirstAndThird()
{
    auto h = harness();
    const QString id = h->create({ "一一", "二二", "三三", "四四" });
    m_server->setHandler([](const MockHttpServer::Request&) { return ttsUnauthorized(); });
    ToolOutcome out = h->call("step_tts", { { "tutorial_id", id } });
    QVERIFY2(out.text().startsWith("[error] tts_auth_failed — "), qPrintable(out.text()));
    // One request for four steps shows that the refusal is neither retried nor repeated for the
    // later steps.
    QVERIFY2(out.text().endsWith("不要重试（本次共发出 1 个请求）"), qPrintable(out.text()));
    QCOMPARE(h->events("tts_failed").value(0).value("reason").toString(), QString("tts_auth_failed"));

    // Refused on the third request: the two voiced steps come back with the reason.
    int served = 0;
    // Nothing was voiced by the refused run, so all four steps are still uncached. Each of these
    // short narrations takes one request, which makes the third request the one for s3. served is
    // captured by reference, so the handler must not be called after this function returns.
    m_server->setHandler(
        [&served](const MockHttpServer::Request& r) { return ++served == 3 ? ttsUnauthorized() : ttsSpeak(r); });
    out = h->call("step_tts", { { "tutorial_id", id } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    const QJsonObject data = out.data();
    QCOMPARE(data.value("results").toArray().size(), 2);
    QCOMPARE(data.value("failed").toArray().at(0).toObject().value("step").toString(), QString("s3"));
    QCOMPARE(data.value("failed").toArray().at(0).toObject().value("reason").toString(), QString("tts_auth_failed"));
    // s4 was never attempted, so it is listed as remaining and not as failed.
    QCOMPARE(data.value("remaining").toArray(), QJsonArray({ "s4" }));
    QVERIFY(data.value("stopped_reason").toString().startsWith("tts_auth_failed — 后续步骤未合成（同样会失败）。"));
}

void TestStepTts::busyWhileRunning()
{
    auto h = harness();
    const QString id = h->create({ "一一", "二二" });
    const QString other = h->create({ "三三" });
    // dispatchTool() is used directly because call() would wait until the run was done, leaving
    // nothing in progress for the checks below.
    auto running = dispatchTool(h->dispatcher, h->context, "step_tts", { { "tutorial_id", id } });
    QVERIFY(!running->done());
    QCOMPARE(failure(h->call("step_tts", { { "tutorial_id", id } })),
        QString("[busy] tts_in_progress — 这个教程已有一个 step_tts 在跑，等它返回"));
    QCOMPARE(failure(h->call(
                 "tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "v" } } } })),
        QString("[busy] tts_in_progress — 这个教程正在配音，等 step_tts 返回"));
    // Refused even though the new narration equals the current one: during a run, passing a
    // narration at all is enough.
    QCOMPARE(
        failure(h->call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "narration", "一一" } })),
        QString("[busy] tts_in_progress — 这个教程正在配音，等 step_tts 返回后再改口播"));
    // A title is not part of ttsCacheKey(), so changing it cannot make the voice being produced
    // wrong.
    QVERIFY(failure(h->call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s2" }, { "title", "新" } }))
                .isEmpty());
    // This call waits in the event loop, where the first run can progress and even finish. The
    // checks that expect busy therefore have to come before it.
    QVERIFY(failure(h->call("step_tts", { { "tutorial_id", other } })).isEmpty()); // another tutorial runs
    QVERIFY(QTest::qWaitFor([&] { return running->done(); }, 10000));
    QCOMPARE(running->data().value("results").toArray().size(), 2);
    // The title edit made during the run survived its saves.
    QCOMPARE(h->tutorialJson(id).value("steps").toArray().at(1).toObject().value("title").toString(), QString("新"));
    // The same call that was refused above succeeds once the run is over, so the busy state is
    // released with it.
    QVERIFY(failure(
        h->call("tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "v" } } } }))
                .isEmpty());
}

void TestStepTts::perStepFailuresAndTimeBudget()
{
    auto h = harness(1);
    const QString id = h->create({ "一一", "二二", "三三" });
    auto store = h->store();
    auto t = store.load(id).value();
    // The narration is emptied through the store, behind the tools' back, to get a step that has
    // nothing to speak.
    t.steps[1].narration.clear();
    t.steps[1].title = "无口播";
    QVERIFY(store.save(t));
    // A server error on the first step; the budget of 1 ms stops the run after it.
    int served = 0;
    m_server->setHandler([&served](const MockHttpServer::Request& r) {
        // Only the first reply is an error. Later requests would be voiced, so the empty results
        // below show that none of them got through.
        if (++served == 1) {
            MockHttpServer::Reply reply;
            reply.status = 500;
            reply.body = R"({"code":3032,"message":"busy"})";
            return reply;
        }
        return ttsSpeak(r);
    });
    ToolOutcome out = h->call("step_tts", { { "tutorial_id", id }, { "steps", QJsonArray { "s1", "s2", "s3" } } });
    QJsonObject data = out.data();
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QCOMPARE(data.value("results").toArray(), QJsonArray());
    QCOMPARE(data.value("failed").toArray().size(), 1);
    QVERIFY(data.value("stopped_reason").toString().startsWith("time_budget — "));
    // s2 has no narration, yet it counts as remaining: a step the run did not reach is not
    // examined.
    QCOMPARE(data.value("remaining").toArray(), QJsonArray({ "s2", "s3" }));

    // Without a budget: the empty step is reported, the others voiced.
    auto h2 = harness();
    const QString id2 = h2->create({ "一一", "二二" });
    auto store2 = h2->store();
    auto t2 = store2.load(id2).value();
    t2.steps[0].narration.clear();
    QVERIFY(store2.save(t2));
    out = h2->call("step_tts", { { "tutorial_id", id2 }, { "steps", QJsonArray { "s1", "s2" } } });
    data = out.data();
    // Here s1 is reached and reported for its empty narration, and the run still goes on to voice
    // s2.
    QCOMPARE(data.value("failed").toArray().at(0).toObject().value("reason").toString(), QString("no_narration"));
    QCOMPARE(data.value("results").toArray().size(), 1);
}

// Another writer changes a narration while its voice is being made: that voice is not given to
// the step, and the next step's voice is saved onto the tutorial as it is by then.
void TestStepTts::narrationChangedDuringSynthesis()
{
    auto h = harness();
    const QString id = h->create({ "一一", "二二" });
    bool edited = false;
    m_server->setHandler([&](const MockHttpServer::Request& r) {
        // The handler runs while step_tts waits for its reply, so the edit lands between the
        // request for s1 and its answer. The flag limits the edit to that first request; it takes
        // the result of save(), so a failed save is caught by the check after the call.
        if (!edited) {
            auto store = h->store();
            auto t = store.load(id).value();
            t.steps[0].narration = "改过的口播";
            edited = store.save(t);
        }
        return ttsSpeak(r);
    });
    const ToolOutcome out = h->call("step_tts", { { "tutorial_id", id } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QVERIFY(edited);
    QCOMPARE(out.data().value("failed").toArray(),
        QJsonArray({ QJsonObject { { "step", "s1" }, { "reason", "changed_during_tts" },
            { "message", "配音期间口播被改了，这次结果没挂上；再调一次 step_tts" } } }));
    QCOMPARE(out.data().value("results").toArray().size(), 1);
    const QJsonArray steps = h->tutorialJson(id).value("steps").toArray();
    // Read back from disk after s2 was saved: had that save written the tutorial as loaded at the
    // start of the run, the old narration would be back.
    QCOMPARE(steps.at(0).toObject().value("narration").toString(), QString("改过的口播"));
    QCOMPARE(steps.at(0).toObject().value("status").toString(), QString("needs_voice"));
    QVERIFY(steps.at(0).toObject().value("voice").isUndefined() || steps.at(0).toObject().value("voice").isNull());
    QCOMPARE(steps.at(1).toObject().value("status").toString(), QString("voiced"));
}

void TestStepTts::voiceFolderThroughLinkRefused()
{
    auto h = harness();
    const QString id = h->create({ "一一" });
    const QString voiceDir = h->store().dirFor(id) + "/voice";
    const QString outside = h->dir.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    // The folder has to be gone first, since QFile::link() does not replace something that already
    // exists at the link's path.
    QVERIFY(QDir(voiceDir).removeRecursively());
    QVERIFY(QFile::link(outside, voiceDir));

    // Refused before anything is sent: a voice that could not be stored costs no request.
    const ToolOutcome out = h->call("step_tts", { { "tutorial_id", id } });
    QVERIFY2(failure(out).contains(QString("unsafe_path — 配音文件：%1 是符号链接，已拒绝").arg(voiceDir)),
        qPrintable(out.text()));
    QCOMPARE(m_server->requests().size(), 0);
    // Looks at the real folder behind the link, where a write that followed it would have left a
    // file.
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList());
    QCOMPARE(h->tutorialJson(id).value("steps").toArray().at(0).toObject().value("status").toString(),
        QString("needs_voice"));
}

// QtTest runs this before the test of the same name, then runs that test once per row. linkAt is a
// path pattern and tool the call that would write there. The row whose pattern is exactly "<id>"
// takes a branch of its own in the test.
void TestStepTts::writesNeverFollowALinkAtTheTarget_data()
{
    // Under the tutorials root; <id> is the tutorial, <voice> the name its narration's voice gets.
    QTest::addColumn<QString>("linkAt");
    QTest::addColumn<QString>("tool");
    QTest::newRow("tutorial.json") << "<id>/tutorial.json"
                                   << "tutorial_update_step";
    QTest::newRow("tutorial folder") << "<id>"
                                     << "tutorial_update_step";
    QTest::newRow("sources.json") << "<id>/assets/sources.json"
                                  << "tutorial_add_asset";
    QTest::newRow("voice") << "<id>/voice/<voice>.wav"
                           << "step_tts";
    QTest::newRow("word timings") << "<id>/voice/<voice>.words.json"
                                  << "step_tts";
    QTest::newRow("trash record") << ".trash/<id>.json"
                                  << "tutorial_delete";
}

// A same-user process plants a link to another of the user's files where a tool will write
// (every name follows from tutorial.json); the tool runs and the file stays as it was.
void TestStepTts::writesNeverFollowALinkAtTheTarget()
{
    QFETCH(QString, linkAt);
    QFETCH(QString, tool);
    auto h = harness();
    const QString id = h->create({ "一一" });
    // The voice's file name can be worked out from the narration before any synthesis, which lets
    // the link be planted before step_tts first runs.
    const QString key
        = mcp::tutorialtools::ttsCacheKey("一一", services::tts::VolcTtsClient::defaultVoice(), 1.11, 1.02);
    const QString target = h->root() + '/' + QString(linkAt).replace("<id>", id).replace("<voice>", key.left(16));
    QString victim = h->dir.filePath("victim.json");
    if (linkAt == "<id>") {
        // The folder itself: moved away and a link to it left in its place.
        const QString moved = h->dir.filePath("moved");
        // The real folder keeps its contents under the new name, so the tutorial can still be read
        // through the link. The file to protect is then its own tutorial.json.
        QVERIFY(QDir().rename(target, moved));
        QVERIFY(QFile::link(moved, target));
        victim = moved + "/tutorial.json";
    } else {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"keep": true})");
        file.close();
        // The parent folder may not exist yet, for instance .trash before the first deletion.
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        // The result is ignored because most targets do not exist yet. For tutorial.json the real
        // file is removed to make room for the link.
        QFile::remove(target);
        QVERIFY(QFile::link(victim, target));
    }
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        // The marker differs from an empty file's bytes, so a victim that was deleted or made
        // unreadable is not mistaken for one that was emptied.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    const QByteArray before = bytesOf(victim);

    // step_tts and tutorial_delete need no more than the id; the other two tools get their extra
    // arguments below.
    QJsonObject args { { "tutorial_id", id } };
    if (tool == "tutorial_update_step") {
        args.insert("step", "s1");
        args.insert("title", "新标题");
    } else if (tool == "tutorial_add_asset") {
        // The asset to import lies outside the tutorials root, so the only link in play is the one
        // at sources.json.
        const QString png = h->dir.filePath("in/a.png");
        QVERIFY(QDir().mkpath(QFileInfo(png).path()));
        QFile file(png);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PNG");
        file.close();
        args.insert("path", png);
        args.insert("source", "用户提供");
    }
    const ToolOutcome out = h->call(tool, args);
    // Refused or warned about, never written through.
    QVERIFY2(out.text().contains("链接"), qPrintable(out.text()));
    QCOMPARE(bytesOf(victim), before);
    // The link itself must also survive: replacing it with a regular file would spare the victim
    // but fail here.
    QVERIFY(QFileInfo(target).isSymLink());
    // This holds for the two step_tts rows as well, so a link at either voice file is noticed
    // before synthesis is requested.
    QCOMPARE(m_server->requests().size(), 0);
}

// Runs on a QCoreApplication, so no display is needed while the sockets and qWaitFor() still get
// an event loop.
QTEST_GUILESS_MAIN(TestStepTts)
#include "tst_step_tts.moc"
