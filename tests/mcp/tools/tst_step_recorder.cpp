// The step recorder and its three tools over a facade with a scripted screen capturer and the
// real encoder, called through the real dispatcher, on tutorial folders made by the real store:
// the first-frame answer, take booking with its lead and verdict, pruning, interruptions from
// elsewhere, the first-frame time-out, pause reasons and take selection; tutorial.json written in
// the tutorial's order beside the tutorial tools, and a big one kept off the GUI thread.

#include "core/ConfigManager.h"
#include "core/Singleton.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "mcp/tools/McpRecordingSession.h"
#include "mcp/tools/RecordingTools.h"
#include "mcp/tools/StepRecorder.h"
#include "recorder/FfmpegEncoder.h"
#include "recorder/RecordingFacade.h"
#include "support/FileSizeLimit.h"
#include "support/GuiHeartbeat.h"
#include "support/ScriptedCapture.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"
#include "tutorial/TutorialStore.h"
#include "tutorial/tools/TutorialTools.h"

#include <QSemaphore>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;
using namespace orvanta::services;
using namespace orvanta::services::tutorial;

namespace
{

// A tool result reduced to what the tests compare. text holds the first content entry as sent.
// data is that same text parsed as JSON, so for a plain-text refusal such as "[busy] …" it is an
// empty object and the tests compare text instead.
struct StepAnswer {
    bool isError = false;
    QString text;
    QJsonObject data;
};

// Handed to the recorder in init() and used for the bounds in firstFrameTimeoutRestoresTheStep().
// The message expected there spells out 1500, so a change here needs that string changed too.
constexpr int kFirstFrameTimeoutMs = 1500;

// The answer of a call dispatched without waiting; empty until it comes.
using PendingAnswer = std::shared_ptr<QJsonObject>;

// The payload travels as a JSON string inside content[0].text, so it is parsed a second time here.
// Text that is not a JSON object gives an empty data and no failure.
StepAnswer answerOf(const QJsonObject& result)
{
    StepAnswer a;
    a.isError = result.value("isError").toBool();
    a.text = result.value("content").toArray().at(0).toObject().value("text").toString();
    a.data = QJsonDocument::fromJson(a.text.toUtf8()).object();
    // Events waiting for the client can ride along in a reply. Dropping them from data keeps
    // lookups on the tool's own fields; text still has them.
    a.data.remove("pending_events");
    return a;
}

// Another writer already at work in the tutorial's order: it has loaded tutorial.json and
// changes the narration of s2 when opened, whatever was saved in between.
class WriterInOrder
{
public:
    // Queues the job at once and returns. The job captures the gate, the store and the id by
    // value, so it does not depend on this object's members while it waits.
    WriterInOrder(const QString& root, const QString& tutorialId)
    {
        const auto gate = m_gate;
        services::tutorial::runInTutorialOrder(
            &m_context, tutorialId, [gate, store = TutorialStore(root), tutorialId]() -> std::function<void()> {
                // The load comes before the wait on purpose: the job then holds a copy from before
                // the gate opens and writes that copy back. Anything saved outside the tutorial's
                // order in between would be overwritten, which is what the test wants to expose.
                std::optional<Tutorial> tutorial = store.load(tutorialId);
                // The wait is bounded at 30 s so that a gate left closed cannot block the worker
                // for good. After a time-out the job still goes on and saves.
                gate->tryAcquire(1, 30000);
                // steps[1] is s2, the second of the three steps created in init().
                tutorial->steps[1].narration = QStringLiteral("门后改的口播");
                store.save(*tutorial);
                return {};
            });
    }
    // Opens the gate even when a failed check returns early from the test, so the queued job need
    // not sit out its 30 s.
    ~WriterInOrder() { open(); }
    void open()
    {
        // Makes open() repeatable: an explicit call followed by the destructor releases one
        // permit, not two.
        if (!m_opened)
            m_gate->release();
        m_opened = true;
    }

private:
    QObject m_context;
    // Shared with the queued job, which may still be using the semaphore when this object is
    // destroyed.
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_opened = false;
};

} // namespace

// Each test function, and each data row, gets a new facade, bus, dispatcher, session, recorder and
// tutorial from init(). Only the environment and the temporary directory last for the whole run.
// Tests act through call() when they can wait for the answer and through dispatch() when something
// must happen before it comes, then compare the answer, the bus events and the tutorial read back
// from disk.
class TestStepRecorder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void beginAnswersAtTheFirstFrameAndEndBooksTheTake();
    void leadNotesAndPruning();
    void stopsFromElsewhereKeepAnInterruptedTake();
    void prunedTakesOutliveAFailedSave();
    void firstFrameTimeoutRestoresTheStep();
    void pausesCarryTheirReasons();
    void zeroVoiceCountsAsNoVoice();
    void backToBackWritesAllSurvive_data();
    void backToBackWritesAllSurvive();
    void bigTutorialKeepsTheGuiThreadFree();

private:
    PendingAnswer dispatch(const QString& tool, const QJsonObject& args, quint64 client = 1);
    StepAnswer call(const QString& tool, const QJsonObject& args, quint64 client = 1, int timeoutMs = 5000);
    // step_record_end straight to the handler, as client 1.
    ToolReply endDirect(const QJsonObject& args);
    StepAnswer begin(const QString& step, quint64 client = 1);
    StepAnswer end(const QJsonObject& extra = {}, const QString& step = QStringLiteral("s1"), quint64 client = 1);
    QList<McpEvent> events(const QString& type) const;
    TutorialStep loadStep(const QString& step) const;

    test::TestEnv m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<RecordingFacade> m_facade;
    // Borrowed: the capturer is owned by the facade, so the pointer is of use only until cleanup()
    // resets m_facade.
    test::ScriptedScreenCapture* m_screen = nullptr;
    std::unique_ptr<McpEventBus> m_bus;
    std::unique_ptr<McpClientRegistry> m_registry;
    std::unique_ptr<McpToolDispatcher> m_dispatcher;
    std::unique_ptr<McpRecordingSession> m_session;
    std::unique_ptr<McpStepRecorder> m_recorder;
    QString m_root;
    QString m_tutorialId;
    // Read through the keepTakes callback, so a test can set it after init() and the recorder sees
    // the new value without being rebuilt.
    int m_keep = 3;
};

void TestStepRecorder::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The settings path lies in the temporary directory, so the run does not load a user's
    // configuration.
    Singleton<ConfigManager>::instance().load(m_dir.filePath("config.ini"));
}

// Builds from the bottom up, because the session is given plain pointers to the facade, bus and
// registry, and the recorder a plain pointer to the session. cleanup() takes the users down before
// what they point to.
void TestStepRecorder::init()
{
    RecordingFacade::Components c;
    auto screen = std::make_unique<test::ScriptedScreenCapture>();
    // Must be taken before screen is moved into the components below; after the move the
    // unique_ptr is empty.
    m_screen = screen.get();
    platform::MonitorInfo primary;
    primary.geometry = QRect(0, 0, 1920, 1080);
    primary.scale = 1.0;
    primary.primary = true;
    screen->setMonitors({ primary });
    screen->setAutoFrames(QSize(320, 240), 15);
    c.screen = std::move(screen);
    c.encoder = std::make_unique<encode::FfmpegEncoder>();
    m_facade = std::make_unique<RecordingFacade>(std::move(c));
    m_facade->setDefaultOutputDir(m_dir.filePath("rec"));
    m_bus = std::make_unique<McpEventBus>();
    m_registry = std::make_unique<McpClientRegistry>();
    // Ids and names must match those dispatch() puts into the call context. The refusal of a
    // foreign end quotes the name of the client that began the take, 「alpha」.
    for (quint64 id : { 1, 2 })
        m_registry->touch(id, id == 1 ? "alpha" : "beta", "1", "2025-06-18", 0);
    m_dispatcher = std::make_unique<McpToolDispatcher>();
    m_dispatcher->setCapabilitiesProvider([] { return McpCapabilities(); });
    RecordingToolDeps deps;
    deps.facade = m_facade.get();
    deps.bus = m_bus.get();
    deps.registry = m_registry.get();
    m_session = std::make_unique<McpRecordingSession>(deps);
    registerRecordingTools(*m_dispatcher, *m_session);

    // m_dir is shared by the whole run while init() runs before every test and data row. The
    // counter gives each its own library (lib1/tutorials, lib2/tutorials, …), so take numbers
    // start again at t1.
    static int round = 0;
    m_root = m_dir.filePath(QStringLiteral("lib%1/tutorials").arg(++round));
    QVERIFY(QDir().mkpath(m_root));
    m_keep = 3;
    StepRecordDeps stepDeps;
    stepDeps.session = m_session.get();
    stepDeps.tutorialsRoot = [this] { return m_root; };
    stepDeps.keepTakes = [this] { return m_keep; };
    stepDeps.firstFrameTimeoutMs = kFirstFrameTimeoutMs;
    m_recorder = std::make_unique<McpStepRecorder>(stepDeps);
    registerStepRecordTools(*m_dispatcher, *m_recorder);
    TutorialToolDeps tutorialDeps;
    tutorialDeps.bus = m_bus.get();
    tutorialDeps.tutorialsRoot = [this] { return m_root; };
    tutorialDeps.isStepRecording = [this](const QString& tutorialId, const QString& stepId) {
        // cleanup() resets the recorder before the dispatcher, so the callback can outlive it; a
        // null recorder counts as no step being recorded.
        return m_recorder && m_recorder->isStepRecording(tutorialId, stepId);
    };
    registerTutorialTools(*m_dispatcher, tutorialDeps);

    // s1 voiced (60 s), s2 without a voice, s3 with a broken voice of 0 ms.
    const TutorialStore store(m_root);
    // The store numbers the steps in this order as s1, s2 and s3, the ids used throughout the
    // tests.
    CreateParams params;
    params.title = "Demo";
    params.steps = { { "Open", "打开设置", "click settings", {}, {} }, { "Type", "输入名字", {}, {}, {} },
        { "Save", "保存", {}, {}, {} } };
    std::optional<Tutorial> t = store.create(params);
    QVERIFY(t);
    // A new step has no voice, so one is filled in by hand. Its 60000 ms is the target_ms a begin
    // returns and the length the short-video hint is worked out from. The wav files are named here
    // but not created.
    t->steps[0].voice = StepVoice { "voice/s1.wav", 60000, 4, "h1", "2025-01-01T00:00:00" };
    t->steps[0].status = StepStatus::Voiced;
    // Status and duration disagree on purpose: the status lets a begin pass without
    // allow_unvoiced, while the 0 ms has to be treated as no voice when the take ends.
    t->steps[2].voice = StepVoice { "voice/s3.wav", 0, 2, "h3", "2025-01-01T00:00:00" };
    t->steps[2].status = StepStatus::Voiced;
    QVERIFY(store.save(*t));
    m_tutorialId = t->id;
}

// The facade is shut down while the session and recorder still exist, so whatever it reports on
// the way out finds them alive. They then go in reverse order of dependence: recorder, session,
// dispatcher, facade. The bus and registry stay until the next init() replaces them, when nothing
// built on them is left.
void TestStepRecorder::cleanup()
{
    m_facade->shutdown();
    m_recorder.reset();
    m_session.reset();
    m_dispatcher.reset();
    m_facade.reset();
}

// Starts a call and returns at once. The callback holds its own share of the result, so an answer
// that arrives after the test has given up still writes to valid memory. An empty object means no
// answer yet.
PendingAnswer TestStepRecorder::dispatch(const QString& tool, const QJsonObject& args, quint64 client)
{
    CallContext ctx;
    ctx.source = "external_mcp";
    ctx.clientId = client;
    ctx.clientName = client == 1 ? "alpha" : "beta";
    auto result = std::make_shared<QJsonObject>();
    m_dispatcher->dispatch(ctx, tool, args, [result](const QJsonObject& r) { *result = r; });
    return result;
}

// Waits by running the event loop, so timers, frames and queued replies go on meanwhile. With no
// answer in time it returns an error reading "no reply", which the callers' checks then print.
StepAnswer TestStepRecorder::call(const QString& tool, const QJsonObject& args, quint64 client, int timeoutMs)
{
    const PendingAnswer result = dispatch(tool, args, client);
    if (!QTest::qWaitFor([&result] { return !result->isEmpty(); }, timeoutMs))
        return { true, "no reply", {} };
    return answerOf(*result);
}

// Skips the dispatcher and with it the argument schema, so values the schema would turn away reach
// the recorder's own checks. The reply is shared with the callback for the same reason as in
// dispatch().
ToolReply TestStepRecorder::endDirect(const QJsonObject& args)
{
    CallContext alpha;
    alpha.clientId = 1;
    auto reply = std::make_shared<std::optional<ToolReply>>();
    m_recorder->end(alpha, args, [reply](const ToolReply& r) { *reply = r; });
    if (!QTest::qWaitFor([&reply] { return reply->has_value(); }, 5000))
        return ToolReply::failure(ErrorCode::Error, "no reply");
    return **reply;
}

StepAnswer TestStepRecorder::begin(const QString& step, quint64 client)
{
    return call("step_record_begin",
        { { "tutorial_id", m_tutorialId }, { "step", step }, { "target", QJsonObject { { "mode", "full" } } } },
        client);
}

// The ids are inserted after extra is copied and replace any it holds; extra is meant for further
// arguments such as content_start_epoch_ms.
StepAnswer TestStepRecorder::end(const QJsonObject& extra, const QString& step, quint64 client)
{
    QJsonObject args = extra;
    args.insert("tutorial_id", m_tutorialId);
    args.insert("step", step);
    return call("step_record_end", args, client);
}

// The bus is new for each test, so the counts cover that test alone. Callers use first() and
// last() to pick out one of several takes.
QList<McpEvent> TestStepRecorder::events(const QString& type) const
{
    QList<McpEvent> found;
    for (const McpEvent& e : m_bus->eventsAfter(0, 1000, nullptr)) {
        if (e.type == type)
            found << e;
    }
    return found;
}

// Reads the file anew on every call, so it shows what was saved, not what the recorder holds in
// memory. A tutorial that does not load or an index out of range gives a default step with no
// takes, so a check for missing files should go with one on the number of takes.
TutorialStep TestStepRecorder::loadStep(const QString& step) const
{
    const std::optional<Tutorial> t = TutorialStore(m_root).load(m_tutorialId);
    return t ? t->steps.value(t->indexOfStep(step)) : TutorialStep();
}

void TestStepRecorder::beginAnswersAtTheFirstFrameAndEndBooksTheTake()
{
    // Both refusals come before a take is set up: the first good begin below still gets the id
    // s1_t1.
    QCOMPARE(begin("s2").text,
        QString("[invalid] step_not_voiced — 步骤 s2 还没配音（status=needs_voice）。先 step_tts "
                "配音（进度条以配音时长为满、对齐要用它）；只是彩排或先录后配，传 allow_unvoiced=true"));
    QCOMPARE(begin("s9").text, QString("[notfound] 教程 %1 没有步骤 s9。现有步骤：s1, s2, s3").arg(m_tutorialId));

    // The hint is sent with blanks around it; the started event must carry it trimmed.
    const StepAnswer started = call("step_record_begin",
        { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "action_hint", "  点开设置 " },
            { "target", QJsonObject { { "mode", "full" } } } });
    QVERIFY2(!started.isError, qPrintable(started.text));
    // Answered only at the first frame: the recording runs by then.
    QCOMPARE(m_facade->state(), RecordingState::Recording);
    QCOMPARE(started.data.value("take_id").toString(), QString("s1_t1"));
    QCOMPARE(started.data.value("target_ms").toInt(), 60000);
    // The default passed to toBool() is the opposite of the expected value, so an absent key fails
    // the check and cannot pass as false. The same is done for aligned, interrupted and active
    // further down.
    QCOMPARE(started.data.value("unvoiced").toBool(true), false);
    QCOMPARE(started.data.value("target").toObject(), QJsonObject({ { "mode", "full" } }));
    QCOMPARE(started.data.value("recording_id").toString(), m_session->recordingId());
    QCOMPARE(started.data.value("path").toString(), TutorialStore(m_root).dirFor(m_tutorialId) + "/takes/s1_t1.mp4");
    QCOMPARE(started.data.value("note").toString(),
        QString("首帧已到，现在开始操作即可（之后的画面都会录进去）。做完这一步调 step_record_end。"));
    // Milliseconds since the epoch do not fit a 32-bit int, so the value goes through double,
    // which holds whole numbers of this size exactly.
    const qint64 firstFrame = qint64(started.data.value("first_frame_epoch_ms").toDouble());
    QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - firstFrame) < 5000);
    QCOMPARE(events("step_record_started").size(), 1);
    QCOMPARE(events("step_record_started").first().detail.value("action_hint").toString(), QString("点开设置"));
    // The Recording status is already in the file while the take runs, which is why a failed begin
    // has to put the old one back.
    QCOMPARE(loadStep("s1").status, StepStatus::Recording);
    RecordingSnapshot snap;
    m_recorder->fillSnapshot(snap);
    QCOMPARE(snap.step, QString("s1"));
    QCOMPARE(snap.takeId, QString("s1_t1"));

    // While the take runs: another begin, a selection on that step, bad or foreign ends.
    const StepAnswer second = call(
        "step_record_begin", { { "tutorial_id", m_tutorialId }, { "step", "s2" }, { "allow_unvoiced", true } }, 2);
    QCOMPARE(second.text,
        QString("[busy] step_recording_in_progress — 教程 %1 的步骤 s1 正在录（s1_t1）。同一时间只能录一步：先对它调 "
                "step_record_end")
            .arg(m_tutorialId));
    QCOMPARE(
        call("step_take_select", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t1" } }).text,
        QString("[busy] 步骤 s1 正在录，等 step_record_end 之后再选"));
    // An empty step id asks about the tutorial as a whole, so it is true while one of its steps is
    // being recorded; a named step must be the one on the take.
    QVERIFY(m_recorder->isStepRecording(m_tutorialId, QString()));
    QVERIFY(!m_recorder->isStepRecording(m_tutorialId, "s2"));
    // Straight to the handler: the catalog's schema stops a string first.
    for (const QJsonValue& bad : { QJsonValue("123"), QJsonValue(0), QJsonValue(-5), QJsonValue(true) }) {
        const ToolReply r
            = endDirect({ { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "content_start_epoch_ms", bad } });
        QCOMPARE(r.code, ErrorCode::Invalid);
        QVERIFY2(r.text.startsWith("content_start_epoch_ms 须是正整数"), qPrintable(r.text));
    }
    QCOMPARE(end({}, "s1", 2).text, QString("[busy] 这一步是「alpha」开始录的，只有它能结束"));
    QCOMPARE(
        end({}, "s2").text, QString("[invalid] 正在录的是教程 %1 的步骤 s1（s1_t1），不是 %1 / s2").arg(m_tutorialId));
    QCOMPARE(m_facade->state(), RecordingState::Recording);

    // Long enough for a lead of 1200 ms to stay unclamped: the lead may be at most the video less
    // 500 ms, so the video has to reach 1700 ms.
    QTest::qWait(2000);
    const StepAnswer done = end({ { "content_start_epoch_ms", double(firstFrame + 1200) } });
    QVERIFY2(!done.isError, qPrintable(done.text));
    const qint64 videoMs = done.data.value("video_ms").toInteger();
    QVERIFY2(videoMs > 1700, qPrintable(done.text));
    // The lead is the given content start minus the first frame: (firstFrame + 1200) − firstFrame
    // = 1200. A video of 2100 ms would leave 900 ms of content.
    QCOMPARE(done.data.value("lead_ms").toInt(), 1200);
    QCOMPARE(done.data.value("content_ms").toInteger(), videoMs - 1200);
    // "window" marks a take whose content start was given; without one the verdict is "legacy", as
    // in leadNotesAndPruning().
    QCOMPARE(done.data.value("aligned_by").toString(), QString("window"));
    QCOMPARE(done.data.value("aligned").toBool(true), false);
    QCOMPARE(done.data.value("status").toString(), QString("recorded"));
    QCOMPARE(done.data.value("interrupted").toBool(true), false);
    QVERIFY(!done.data.contains("lead_note"));
    QVERIFY(!done.data.contains("pauses"));
    const qint64 contentMs = videoMs - 1200;
    // The gap is voice less content, in seconds with one decimal. With 900 ms of content against
    // 60000 ms of voice it would read 59.1.
    QCOMPARE(done.data.value("hint").toString(),
        QString("画面比配音短 %1 秒：合成时会冻结最后一帧补齐，定格超过 1 秒会显得卡住。想更自然就放慢操作，重录这一步")
            .arg((60000 - contentMs) / 1000.0, 0, 'f', 1));
    QVERIFY(QFileInfo(done.data.value("path").toString()).size() > 0);

    const TutorialStep step = loadStep("s1");
    QCOMPARE(step.status, StepStatus::Recorded);
    QCOMPARE(step.takes.size(), 1);
    const QJsonObject take = step.takes.first().toObject();
    QStringList keys = take.keys();
    keys.sort();
    // Compares the full key set, so a field added to a stored take shows up here. A good voiced
    // take carries neither interrupted nor unvoiced.
    QCOMPARE(keys,
        QStringList({ "active", "aligned", "aligned_by", "content_start_epoch_ms", "created_at", "first_frame_epoch_ms",
            "lead_ms", "path", "take_id", "video_ms", "voice_ms" }));
    // Stored relative to the tutorial's folder, while the tool answers with the full path.
    QCOMPARE(take.value("path").toString(), QString("takes/s1_t1.mp4"));
    QCOMPARE(take.value("lead_ms").toInt(), 1200);
    QCOMPARE(qint64(take.value("first_frame_epoch_ms").toDouble()), firstFrame);
    QCOMPARE(events("step_record_done").size(), 1);
    const QJsonObject event = events("step_record_done").first().detail;
    // The event is leaner than the answer: the advice and the list of pruned files go to the
    // caller alone.
    QVERIFY(!event.contains("hint") && !event.contains("removed_takes"));
    QCOMPARE(event.value("lead_ms").toInt(), 1200);
    // The finished take has freed the slot, so a second end finds nothing to end.
    QCOMPARE(end().text,
        QString("[invalid] 当前没有在录的步骤。先 step_record_begin；不确定就调 get_status / tutorial_get"));
}

void TestStepRecorder::leadNotesAndPruning()
{
    // With one take kept, every new good take pushes out the one before it.
    m_keep = 1;
    // No content start: the legacy verdict, lead 0.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(700);
    const StepAnswer plain = end();
    QVERIFY2(!plain.isError, qPrintable(plain.text));
    QCOMPARE(plain.data.value("lead_ms").toInt(), 0);
    QCOMPARE(plain.data.value("content_ms"), plain.data.value("video_ms"));
    QCOMPARE(plain.data.value("aligned_by").toString(), QString("legacy"));
    QVERIFY(!plain.data.contains("lead_note") && !plain.data.contains("removed_takes"));
    const QString firstFile = plain.data.value("path").toString();

    // An absurd content start is clamped to the video less 500 ms; the older take is pruned.
    const StepAnswer started = begin("s1");
    QCOMPARE(started.data.value("take_id").toString(), QString("s1_t2"));
    const qint64 firstFrame = qint64(started.data.value("first_frame_epoch_ms").toDouble());
    QTest::qWait(700);
    // A lead of 1000000000 ms is more than eleven days. It is cut to the video length less 500 ms:
    // a video of 900 ms gives a lead of 400 and leaves 500 ms of content.
    const StepAnswer clamped = end({ { "content_start_epoch_ms", double(firstFrame + 1000000000) } });
    QVERIFY2(!clamped.isError, qPrintable(clamped.text));
    const qint64 videoMs = clamped.data.value("video_ms").toInteger();
    QCOMPARE(clamped.data.value("lead_ms").toInteger(), videoMs - 500);
    QCOMPARE(clamped.data.value("lead_clamped").toBool(), true);
    const QString warning = clamped.data.value("warnings").toArray().at(0).toString();
    QCOMPARE(clamped.data.value("warnings").toArray().size(), 1);
    QVERIFY(warning.startsWith("lead_clamped — content_start_epoch_ms − first_frame_epoch_ms = 1000000000 ms"));
    QCOMPARE(clamped.data.value("lead_note").toString(), warning);
    QCOMPARE(clamped.data.value("removed_takes").toArray(), QJsonArray({ "takes/s1_t1.mp4" }));
    // Checks the disk as well as the answer: the pruned take's file is gone, not just its entry.
    QVERIFY(!QFileInfo::exists(firstFile));
    QVERIFY(!events("step_record_done").last().detail.contains("lead_clamped"));

    // A content start before the first frame counts as 0 with a note.
    const StepAnswer third = begin("s1");
    QTest::qWait(700);
    // Straight to the handler (the schema refuses fractions): the fraction is dropped.
    const ToolReply early = endDirect({ { "tutorial_id", m_tutorialId }, { "step", "s1" },
            { "content_start_epoch_ms", third.data.value("first_frame_epoch_ms").toDouble() - 300 + 0.7 } });
    QVERIFY2(early.ok, qPrintable(early.text));
    QCOMPARE(early.data.value("lead_ms").toInt(), 0);
    QVERIFY2(early.data.value("lead_note")
                 .toString()
                 .startsWith("content_start_epoch_ms − first_frame_epoch_ms = -300 ms，早于首帧"),
        qPrintable(early.data.value("lead_note").toString()));
    // Three takes were recorded, and the limit of one still holds after the last.
    QCOMPARE(loadStep("s1").takes.size(), 1);
}

void TestStepRecorder::stopsFromElsewhereKeepAnInterruptedTake()
{
    // recording_stop during a take: the partial file becomes an interrupted, inactive take.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(700);
    const StepAnswer stopped = call("recording_stop", {});
    QVERIFY2(!stopped.isError, qPrintable(stopped.text));
    // Told once the interrupted take is booked.
    QTRY_COMPARE(events("step_record_failed").size(), 1);
    const QJsonObject failed = events("step_record_failed").first().detail;
    QCOMPARE(failed.value("reason").toString(), QString("recording_stopped"));
    QCOMPARE(failed.value("message").toString(),
        QString("录制被 recording_stop 停止。逐步录制请用 step_record_end 结束每一步"));
    QVERIFY(QFileInfo(failed.value("kept_path").toString()).size() > 0);
    TutorialStep step = loadStep("s1");
    // An interrupted take does not count as the step's recording, so the status goes back to what
    // it was before the begin.
    QCOMPARE(step.status, StepStatus::Voiced);
    QCOMPARE(step.takes.first().toObject().value("interrupted").toBool(), true);
    QCOMPARE(step.takes.first().toObject().value("active").toBool(true), false);
    QCOMPARE(
        step.takes.first().toObject().value("video_ms").toInteger(), stopped.data.value("duration_ms").toInteger());
    const StepAnswer refused
        = call("step_take_select", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t1" } });
    QVERIFY2(refused.text.startsWith("[invalid] "), qPrintable(refused.text));
    QVERIFY(services::tutorial::activeTake(loadStep("s1")).isEmpty());

    // A good take whose file went away cannot be selected again.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    const StepAnswer good = end();
    QVERIFY2(!good.isError, qPrintable(good.text));
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    QVERIFY(!end().isError);
    const StepAnswer reselected
        = call("step_take_select", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t2" } });
    QVERIFY2(!reselected.isError, qPrintable(reselected.text));
    QCOMPARE(reselected.data.value("take").toObject().value("take_id").toString(), QString("s1_t2"));
    QCOMPARE(events("step_take_selected").size(), 1);
    QVERIFY(QFile::remove(good.data.value("path").toString()));
    // s1_t3 is made active before s1_t2 is tried, so a refused selection that still changed the
    // file would show in the last check of this part.
    const StepAnswer back
        = call("step_take_select", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t3" } });
    QVERIFY2(!back.isError, qPrintable(back.text));
    QCOMPARE(
        call("step_take_select", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t2" } }).text,
        QString("[notfound] take s1_t2 的文件不见了（takes/s1_t2.mp4），请重录"));
    QCOMPARE(services::tutorial::activeTake(loadStep("s1")).value("take_id").toString(), QString("s1_t3"));

    // A user stop with one take kept: the interrupted take is pruned at once, so no kept_path.
    m_keep = 1;
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    // Stops the facade directly and not through the tool, and the reason becomes stopped_by_user
    // where recording_stop gives recording_stopped.
    QVERIFY(m_facade->stop());
    QTRY_COMPARE(events("step_record_failed").size(), 2);
    const QJsonObject byUser = events("step_record_failed").last().detail;
    QCOMPARE(byUser.value("reason").toString(), QString("stopped_by_user"));
    QVERIFY2(!byUser.contains("kept_path"), qPrintable(QJsonDocument(byUser).toJson()));
    // The newer s1_t4 is the one deleted while the step is still Recorded: with room for one take,
    // an interrupted one does not displace the good one.
    QVERIFY(!QFileInfo::exists(TutorialStore(m_root).dirFor(m_tutorialId) + "/takes/s1_t4.mp4"));
    QCOMPARE(loadStep("s1").status, StepStatus::Recorded);

    // A take the capture ends by an error is the error's, although the error is told after the
    // stop.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    m_screen->failAndStop("显示器已断开");
    // Polls the last event's reason, not the count. The event before it says stopped_by_user, so
    // the check cannot pass until the new failure is told.
    QTRY_COMPARE(events("step_record_failed").last().detail.value("reason").toString(), QString("error"));
    QCOMPARE(events("step_record_failed").last().detail.value("message").toString(),
        QString("录制出错收尾：屏幕捕获错误：显示器已断开"));
}

// A pruned take is deleted only once tutorial.json no longer names it: when the save fails (a
// full disk), an interrupted take and a finished one both leave every named take in place.
void TestStepRecorder::prunedTakesOutliveAFailedSave()
{
    m_keep = 2;
    const QString dir = TutorialStore(m_root).dirFor(m_tutorialId);
    // Lists the takes tutorial.json names whose files are not on disk. The list is also empty when
    // no takes load at all, so each use goes with a check that two takes are named.
    auto missingTakes = [&] {
        QStringList missing;
        for (const QJsonValue& take : loadStep("s1").takes) {
            const QString path = take.toObject().value("path").toString();
            if (!QFileInfo::exists(dir + "/" + path))
                missing << path;
        }
        return missing;
    };
    // s1_t1 interrupted, s1_t2 good: the next take prunes s1_t1.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    QVERIFY(!call("recording_stop", {}).isError);
    QTRY_COMPARE(events("step_record_failed").size(), 1);
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    QVERIFY(!end().isError);
    // A tutorial.json of 6 MiB, which a limit of 3 MiB on written files cannot save; the takes
    // stay well below it.
    {
        QFile stored(dir + "/tutorial.json");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QJsonObject json = QJsonDocument::fromJson(stored.readAll()).object();
        stored.close();
        // The padding is 6291456 characters of one byte each, against a limit of 3145728. The
        // later saves fail only if the store writes this extra key back, which the size check in
        // bigTutorialKeepsTheGuiThreadFree() confirms.
        json.insert("padding", QString(6 << 20, QLatin1Char('x')));
        QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(stored.write(QJsonDocument(json).toJson(QJsonDocument::Compact)) > (6 << 20));
    }

    // Begun before the limit is set, because a begin saves the Recording status and would itself
    // fail under it.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    {
        // The limit holds until the end of this block. Waiting for the event inside it makes sure
        // the booking is tried while writing still fails.
        const test::FileSizeLimit full(3 << 20);
        QVERIFY(full.isActive());
        QVERIFY(!call("recording_stop", {}).isError);
        QTRY_COMPARE(events("step_record_failed").size(), 2);
    }
    // s1_t3 could not be booked, so the file still names s1_t1 and s1_t2, and both must still have
    // their files.
    QCOMPARE(loadStep("s1").takes.size(), 2);
    QCOMPARE(missingTakes(), QStringList());

    // The next begin books the left file s1_t3 and prunes s1_t1 (saved first); its end would
    // prune s1_t2.
    QVERIFY(!begin("s1").isError);
    QTest::qWait(600);
    StepAnswer failed;
    {
        const test::FileSizeLimit full(3 << 20);
        QVERIFY(full.isActive());
        // Only the answer is stored under the limit; the checks that read the tutorial follow once
        // it is lifted.
        failed = end();
    }
    QVERIFY2(failed.isError && failed.text.contains(QStringLiteral("但写不回教程")), qPrintable(failed.text));
    QCOMPARE(loadStep("s1").takes.size(), 2);
    QCOMPARE(missingTakes(), QStringList());
    // Names the file at stake: s1_t2 is what a prune ahead of the save would have deleted.
    QVERIFY(QFileInfo::exists(dir + "/takes/s1_t2.mp4"));
}

// No first frame: the take fails at the time-out and the step's status comes back. While it
// starts, a second begin and an end are refused with their reasons; after it failed, an end
// finds nothing to end.
void TestStepRecorder::firstFrameTimeoutRestoresTheStep()
{
    // The capturer starts without delivering a frame, so the begin stays pending until its
    // time-out.
    m_screen->setSilentStart(true);
    QElapsedTimer timer;
    // Started before the dispatch, so the measured time covers the recorder's whole wait and
    // cannot come out too short.
    timer.start();
    // Dispatched without waiting, since the answer comes only with the time-out and the refusals
    // below must be seen before it.
    const PendingAnswer began = dispatch("step_record_begin",
        { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "target", QJsonObject { { "mode", "full" } } } });
    // The slot is taken from the start of the begin, not from the first frame; the refusals that
    // follow depend on that.
    QTRY_VERIFY(m_recorder->isStepRecording(m_tutorialId, "s1"));
    QCOMPARE(call("step_record_begin", { { "tutorial_id", m_tutorialId }, { "step", "s3" } }, 2).text,
        QString("[busy] step_recording_in_progress — 教程 %1 的步骤 s1 正在录（s1_t1）。同一时间只能录一步：先对它调 "
                "step_record_end")
            .arg(m_tutorialId));
    // An end by the owner during the start is refused and does not cancel the begin, which still
    // runs into its own time-out.
    QCOMPARE(end().text, QString("[busy] 这一步还在启动（首帧未到），等 step_record_begin 返回后再结束"));
    RecordingSnapshot starting;
    m_recorder->fillSnapshot(starting);
    // The snapshot names a take only once frames are coming, unlike isStepRecording(), which is
    // already true.
    QVERIFY(starting.takeId.isEmpty());
    // The upper limit is 3 × 1500 + 5000 = 9500 ms, so a slow machine does not fail the test; the
    // lower bound below checks that the answer did not come early.
    QTRY_VERIFY_WITH_TIMEOUT(!began->isEmpty(), 3 * kFirstFrameTimeoutMs + 5000);
    const StepAnswer failed = answerOf(*began);
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(timer.elapsed() >= kFirstFrameTimeoutMs * 9 / 10, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(failed.text,
        QString("[error] step_record_failed first_frame_timeout — 1500 "
                "毫秒内没有收到第一帧（显示器睡眠 / 锁屏 / 远程会话断开时不出帧）。点亮显示器后重试"));
    const QJsonObject event = events("step_record_failed").first().detail;
    QCOMPARE(event.value("reason").toString(), QString("first_frame_timeout"));
    QVERIFY(!event.contains("kept_path"));
    const TutorialStep step = loadStep("s1");
    // The status is neither left at Recording nor changed to anything else, and no take is booked
    // for a recording without frames.
    QCOMPARE(step.status, StepStatus::Voiced);
    QVERIFY(step.takes.isEmpty());
    QCOMPARE(m_facade->state(), RecordingState::Idle);
    QVERIFY(!m_recorder->isStepRecording(m_tutorialId, QString()));
    QCOMPARE(end().text,
        QString("[invalid] 当前没有在录的步骤。先 step_record_begin；不确定就调 get_status / tutorial_get"));
}

// Opens three pauses from three sources in one take: the tool, the session lock and the emergency
// stop. The recording is running before each of them, so each makes an entry of its own.
void TestStepRecorder::pausesCarryTheirReasons()
{
    QVERIFY(!begin("s1").isError);
    QTest::qWait(300);
    QVERIFY(!call("recording_pause", { { "paused", true } }).isError);
    QTest::qWait(200);
    QVERIFY(!call("recording_pause", { { "paused", false } }).isError);
    m_session->onSessionLocked();
    QCOMPARE(m_facade->state(), RecordingState::Paused);
    QTest::qWait(200);
    m_session->onSessionUnlocked();
    // Unpaused through the tool after the unlock, so the emergency stop below begins a third pause
    // and does not fall into the second.
    QVERIFY(!call("recording_pause", { { "paused", false } }).isError);
    m_session->emergencyStop("tamsel", "hotkey");
    QCOMPARE(m_facade->state(), RecordingState::Paused);
    QTest::qWait(100);
    // Left open: step_record_end closes it.
    const StepAnswer done = end();
    QVERIFY2(!done.isError, qPrintable(done.text));
    // The reasons are listed in the order the pauses came.
    QCOMPARE(done.data.value("pause_reasons").toArray(), QJsonArray({ "ai", "lock_screen", "emergency_stop" }));
    QCOMPARE(done.data.value("interrupted").toBool(), true);
    QCOMPARE(done.data.value("pauses").toArray().size(), 3);
    // The waits add up to 200 + 200 + 100 = 500 ms; 450 leaves room for timers that fire a little
    // early, as 90 does for the last pause of 100.
    QVERIFY(done.data.value("paused_ms").toInteger() >= 450);
    // The third pause was still open when the take ended, so its length shows that the end closed
    // it.
    QVERIFY(done.data.value("pauses").toArray().at(2).toObject().value("duration_ms").toInteger() >= 90);
    QCOMPARE(done.data.value("interrupted_note").toString(),
        QString("这一步录制期间被用户叫停过（ai、lock_screen、emergency_stop），画面里可能有多余操作或断点。先问用户，"
                "再决定是否重录这一步"));
    // The latch refuses the next take.
    const QString denied = begin("s1").text;
    QVERIFY2(denied.startsWith("[denied] paused_by_emergency_stop"), qPrintable(denied));
}

void TestStepRecorder::zeroVoiceCountsAsNoVoice()
{
    // Passes without allow_unvoiced because the stored status says voiced; the 0 ms shows its
    // effect at the end of the take.
    QVERIFY(!begin("s3").isError);
    QTest::qWait(600);
    const StepAnswer done = end({}, "s3");
    QVERIFY2(!done.isError, qPrintable(done.text));
    // isNull() is false for an absent key, so the answer must hold an explicit null here. The
    // stored take below leaves the same fields out instead.
    QVERIFY(done.data.value("voice_ms").isNull());
    QVERIFY(done.data.value("aligned").isNull());
    // Ending the take also corrects the step's status, which was Voiced before.
    QCOMPARE(done.data.value("status").toString(), QString("needs_voice"));
    QCOMPARE(done.data.value("hint").toString(),
        QString("无配音录制：这一步仍是 needs_voice，配音后再按配音时长重录更易对齐"));
    const QJsonObject take = loadStep("s3").takes.first().toObject();
    QCOMPARE(take.value("unvoiced").toBool(), true);
    QVERIFY(!take.contains("aligned") && !take.contains("voice_ms"));
}

// Calls issued back to back: a second begin is refused once the first holds the slot; a take's
// booking and tutorial_update_step, in either order, both survive behind a writer already at
// work in the tutorial's order (it loaded the file before they came and saves its change after).
void TestStepRecorder::backToBackWritesAllSurvive_data()
{
    // True sends the end before the update, false the other way round; both rows expect the same
    // tutorial afterwards.
    QTest::addColumn<bool>("endFirst");
    QTest::newRow("end, then update") << true;
    QTest::newRow("update, then end") << false;
}

void TestStepRecorder::backToBackWritesAllSurvive()
{
    QFETCH(bool, endFirst);
    const QJsonObject target { { "mode", "full" } };
    // Both begins are sent before the event loop runs again, so the second meets a first one that
    // has not been answered. It asks for s3, which a begin would otherwise accept, so the busy
    // slot is the one reason to refuse it.
    const PendingAnswer began
        = dispatch("step_record_begin", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "target", target } });
    const PendingAnswer refused = dispatch("step_record_begin",
        { { "tutorial_id", m_tutorialId }, { "step", "s3" }, { "target", target } }, 2);
    QTRY_VERIFY(!began->isEmpty() && !refused->isEmpty());
    QVERIFY2(!answerOf(*began).isError, qPrintable(answerOf(*began).text));
    QCOMPARE(answerOf(*refused).text,
        QString("[busy] step_recording_in_progress — 教程 %1 的步骤 s1 正在录（s1_t1）。同一时间只能录一步：先对它调 "
                "step_record_end")
            .arg(m_tutorialId));
    // The refused begin left s3 as it was: its status was not set to Recording.
    QCOMPARE(loadStep("s3").status, StepStatus::Voiced);
    QTest::qWait(600);

    // Queued after the begin is finished, which would otherwise wait behind it, and before the end
    // and the update, which must line up after it.
    WriterInOrder writer(m_root, m_tutorialId);
    // Uses dispatch() where the member end() would wait: with the gate closed no answer can come,
    // and call() would give up after 5 s.
    const auto end = [this] { return dispatch("step_record_end", { { "tutorial_id", m_tutorialId }, { "step", "s1" } }); };
    const auto update = [this] {
        return dispatch(
            "tutorial_update_step", { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "title", "新标题" } });
    };
    PendingAnswer ended;
    PendingAnswer updated;
    if (endFirst) {
        ended = end();
        updated = update();
    } else {
        updated = update();
        ended = end();
    }
    // The recording stopped at once; the take is booked, and answered, behind the other writer.
    QCOMPARE(m_facade->state(), RecordingState::Idle);
    // Still empty although the recording is idle: the answer waits for the booking, and the
    // booking for the other writer.
    QVERIFY(ended->isEmpty());
    writer.open();
    QTRY_VERIFY(!ended->isEmpty() && !updated->isEmpty());
    QVERIFY2(!answerOf(*ended).isError, qPrintable(answerOf(*ended).text));
    QVERIFY2(!answerOf(*updated).isError, qPrintable(answerOf(*updated).text));

    const TutorialStep step = loadStep("s1");
    // This title, the take and the narration of s2 come from three writers. One that saved from a
    // copy loaded too early would wipe out another's change.
    QCOMPARE(step.title, QString("新标题"));
    QCOMPARE(step.status, StepStatus::Recorded);
    QCOMPARE(step.takes.size(), 1);
    QCOMPARE(services::tutorial::activeTake(step).value("take_id").toString(), QString("s1_t1"));
    QCOMPARE(loadStep("s2").narration, QString("门后改的口播"));
}

// With a tutorial.json of 30 MiB a whole take (begin, end, select) keeps the GUI thread free:
// the file is read and written in the tutorial's order on the pool.
void TestStepRecorder::bigTutorialKeepsTheGuiThreadFree()
{
    const QString file = TutorialStore(m_root).dirFor(m_tutorialId) + "/tutorial.json";
    {
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QJsonObject json = QJsonDocument::fromJson(stored.readAll()).object();
        stored.close();
        // 30 << 20 is 31457280 characters, which makes reading or writing the file slow enough to
        // be noticed if it happened on the GUI thread.
        json.insert("padding", QString(30 << 20, QLatin1Char('x')));
        QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(stored.write(QJsonDocument(json).toJson(QJsonDocument::Compact)) > (30 << 20));
    }

    // Started only after the padding is written, since the test does that itself on the GUI thread
    // and it would count as a hold.
    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    // The calls here get 60 s in place of the usual 5, as each may have to read and write the big
    // file before it answers.
    const StepAnswer started = call("step_record_begin",
        { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "target", QJsonObject { { "mode", "full" } } } }, 1,
        60000);
    QVERIFY2(!started.isError, qPrintable(started.text));
    QTest::qWait(600);
    const StepAnswer done = call("step_record_end", { { "tutorial_id", m_tutorialId }, { "step", "s1" } }, 1, 60000);
    QVERIFY2(!done.isError, qPrintable(done.text));
    const StepAnswer selected = call("step_take_select",
        { { "tutorial_id", m_tutorialId }, { "step", "s1" }, { "take_id", "s1_t1" } }, 1, 60000);
    QVERIFY2(!selected.isError, qPrintable(selected.text));
    // Stopped before loadStep(), which reads the whole file on this thread and would spoil the
    // figures.
    heartbeat.stop();

    QCOMPARE(done.data.value("status").toString(), QString("recorded"));
    const TutorialStep step = loadStep("s1");
    QCOMPARE(step.takes.size(), 1);
    QCOMPARE(step.status, StepStatus::Recorded);
    // The padding is still there after the recorder's saves, so the calls measured above really
    // did write the big file.
    QVERIFY(QFileInfo(file).size() > (30 << 20));
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

QTEST_MAIN(TestStepRecorder)
#include "tst_step_recorder.moc"
