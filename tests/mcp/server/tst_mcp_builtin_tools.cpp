/*
 * Runs the get_status and events_wait tools through a real dispatcher, event bus and client
 * registry, and checks the JSON a client would receive. Every test gets a new bus, registry and
 * dispatcher, with clients 1 and 2 registered and no event acknowledged yet. Tests publish events,
 * call a tool, then compare the seqs in the reply with the registry's cursor for that client. A
 * test that needs providers edits the shared deps and registers the tools again before calling.
 * Some waits are answered inside the call or inside publish(); the ones that time out need the
 * event loop, so they are polled.
 */
#include "mcp/server/McpBuiltinTools.h"
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"
#include "support/TestEnv.h"
#include "ToolOutcome.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;
using orvanta::test::ToolOutcome;

namespace
{

// Keeps the order of the reply, so comparing the list checks order as well as content. A reply
// without "events" gives an empty list.
QList<qint64> seqs(const QJsonObject& data)
{
    QList<qint64> out;
    for (const QJsonValue& e : data.value("events").toArray())
        out << e.toObject().value("seq").toInteger();
    return out;
}

// Both ends are included: range(3, 10) gives eight seqs. A from above to gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 s = from; s <= to; ++s)
        out << s;
    return out;
}

} // namespace

class TestMcpBuiltinTools : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void phases_data();
    void phases();
    void statusIdleDefaults();
    void statusRecordingAndStepTake();
    void statusComposeAndProviders();
    void waitReturnsAtOnceAndMovesCursor();
    void waitTimesOutEmpty();
    void waitWakesOnPublish();
    void typesFilterLeavesOthersPending();
    void typesValidation();
    void moreAndMissed();
    void sinceBeyondLatest();
    void sinceBelowCursorRewinds();
    void twoWaitsShareNoEvent();
    void schemaRejectsOutOfRange();
    void noBusIsAnError();

private:
    // Client 1 is the default because init() registers it; an id of 0 makes a call that belongs to
    // no client.
    std::shared_ptr<ToolOutcome> call(const QString& tool, const QJsonObject& args = {}, quint64 clientId = 1);
    void publishN(int n, const QString& type = QStringLiteral("e"));

    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<McpEventBus> m_bus;
    std::unique_ptr<McpClientRegistry> m_registry;
    std::unique_ptr<McpToolDispatcher> m_d;
    // A member so that a test can add providers to the bus and registry already set here. It may
    // hold lambdas that point at a finished test's locals until init() resets it.
    BuiltinToolDeps m_deps;
};

void TestMcpBuiltinTools::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestMcpBuiltinTools::init()
{
    m_bus = std::make_unique<McpEventBus>();
    m_registry = std::make_unique<McpClientRegistry>();
    m_d = std::make_unique<McpToolDispatcher>();
    // The lambda copies raw pointers, so bus and registry must outlive the dispatcher that holds
    // it.
    McpEventBus* bus = m_bus.get();
    McpClientRegistry* registry = m_registry.get();
    // As the host wires it.
    m_d->setPendingEventsProvider([bus, registry](const CallContext& ctx) {
        // This 0 is only what the dispatcher adds by itself. An events_wait without a client still
        // reports its own count, 900 in moreAndMissed().
        return ctx.clientId == 0 ? 0 : pendingEventsFor(*bus, *registry, ctx.clientId);
    });
    // Drops providers left by the previous test; their captured locals are gone by now.
    m_deps = BuiltinToolDeps();
    m_deps.bus = bus;
    m_deps.registry = registry;
    registerBuiltinTools(*m_d, m_deps);
    m_registry->touch(1, "claude-code", "1.0", "2025-06-18", m_bus->latestSeq());
    m_registry->touch(2, "codex", "0.9", "2025-06-18", m_bus->latestSeq());
}

void TestMcpBuiltinTools::cleanup()
{
    // Dispatcher first, since its pending events provider points into the registry and the bus.
    m_d.reset();
    m_registry.reset();
    m_bus.reset(); // takes pending waits (holders are its children) with it
}

std::shared_ptr<ToolOutcome> TestMcpBuiltinTools::call(const QString& tool, const QJsonObject& args, quint64 clientId)
{
    return test::dispatchTool(*m_d, CallContext { QStringLiteral("external_mcp"), clientId, {}, {}, false }, tool, args);
}

void TestMcpBuiltinTools::publishN(int n, const QString& type)
{
    // The payload index starts at 0 while seqs start at 1, so on a new bus the event with seq 1
    // carries i = 0.
    for (int i = 0; i < n; ++i)
        m_bus->publish(type, QJsonObject { { "i", i } });
}

// Three groups: paused maps to itself, the four active states map to recording, and whatever else
// comes in, the empty string included, falls back to idle.
void TestMcpBuiltinTools::phases_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("phase");
    QTest::newRow("paused") << "paused"
                            << "paused";
    QTest::newRow("starting") << "starting"
                              << "recording";
    QTest::newRow("recording") << "recording"
                               << "recording";
    QTest::newRow("stopping") << "stopping"
                              << "recording";
    QTest::newRow("countdown") << "countdown"
                               << "recording";
    QTest::newRow("idle") << "idle"
                          << "idle";
    QTest::newRow("empty") << ""
                           << "idle";
    QTest::newRow("case matters") << "Paused"
                                  << "idle";
}

void TestMcpBuiltinTools::phases()
{
    QFETCH(QString, state);
    QFETCH(QString, phase);
    QCOMPARE(phaseForState(state), phase);
}

void TestMcpBuiltinTools::statusIdleDefaults()
{
    // No providers at all, a client-less call: the idle object.
    McpToolDispatcher bare;
    registerBuiltinTools(bare, BuiltinToolDeps());
    const auto out = test::dispatchTool(bare, CallContext(), "get_status");
    QCOMPARE(out->calls, 1);
    // Compared as a whole object, so a key added to the idle reply fails here too. Optional keys
    // such as compose_jobs, guidance_targets and step_recording must be absent, not empty.
    const QJsonObject expected {
        { "phase", "idle" },
        { "recording", QJsonValue::Null },
        { "rec_seconds", 0 },
        { "record_allowed", true },
        { "session_locked", false },
        { "capture_backend", "" },
        { "video_encoder", "" },
        { "clients", QJsonArray() },
        { "latest_event_seq", 0 },
        { "guidance_outdated", false },
        { "pending_events", 0 },
    };
    QCOMPARE(out->data(), expected);
}

void TestMcpBuiltinTools::statusRecordingAndStepTake()
{
    RecordingSnapshot snap;
    snap.state = "paused";
    snap.owner = "user";
    snap.elapsedMs = 6000;
    snap.marks = 2;
    snap.outputPath = "/tmp/a.mp4";
    snap.captureBackend = "xshm";
    snap.videoEncoder = "libx264";
    snap.stepTutorialId = "t1";
    snap.step = "s2";
    snap.takeId = "k3";
    snap.targetMs = 4000;
    // Captured by reference: later edits of snap show up in the next get_status without
    // registering again.
    m_deps.recordingSnapshot = [&snap] { return snap; };
    m_deps.capabilities = [] {
        McpCapabilities c;
        c.mcpEnabled = false; // not consulted
        return c;
    };
    // Tools registered under the same name replace the ones from init(), which were built without
    // these providers.
    registerBuiltinTools(*m_d, m_deps);
    // One event makes the seq and pending count 1, which tells them apart from the defaults of 0.
    m_bus->publish("x");

    QJsonObject data = call("get_status")->data();
    QCOMPARE(data.value("phase").toString(), QStringLiteral("paused"));
    QCOMPARE(data.value("record_allowed").toBool(), true);
    QCOMPARE(data.value("rec_seconds").toDouble(), 6.0);
    QCOMPARE(data.value("latest_event_seq").toInt(), 1);
    QCOMPARE(data.value("pending_events").toInt(), 1);
    QCOMPARE(data.value("capture_backend").toString(), QStringLiteral("xshm"));
    const QJsonObject rec = data.value("recording").toObject();
    // The step take's ids stay out of this object; they appear at the top level and in
    // step_recording.
    QCOMPARE(rec,
        (QJsonObject { { "owner", "user" }, { "state", "paused" }, { "since_s", 6.0 }, { "paused", true },
            { "marks", 2 }, { "output_path", "/tmp/a.mp4" } }));
    QCOMPARE(data.value("clients").toArray().size(), 2);
    QCOMPARE(data.value("tutorial_id").toString(), QStringLiteral("t1"));
    QCOMPARE(data.value("step").toString(), QStringLiteral("s2"));
    // Progress is capped: 6000 ms of 4000 ms would be 1.5, and the reply says 1.0.
    QCOMPARE(data.value("step_recording").toObject(),
        (QJsonObject { { "tutorial_id", "t1" }, { "step", "s2" }, { "take_id", "k3" }, { "elapsed_ms", 6000 },
            { "target_ms", 4000 }, { "progress", 1.0 } }));

    // A target of 0 is still reported, but a ratio to it has no meaning, so progress is left out.
    snap.targetMs = 0;
    QJsonObject take = call("get_status")->data().value("step_recording").toObject();
    QCOMPARE(take.value("target_ms").toInt(), 0);
    QVERIFY(!take.contains("progress"));
    // A negative target counts as no target: the key stays, with null as its value.
    snap.targetMs = -1;
    take = call("get_status")->data().value("step_recording").toObject();
    QVERIFY(take.value("target_ms").isNull());
    QVERIFY(!take.contains("progress"));

    // An AI recording counting down: no ids; an AI recording running: ids inside "recording".
    snap = RecordingSnapshot();
    snap.state = "countdown";
    snap.owner = "ai";
    data = call("get_status")->data();
    QCOMPARE(data.value("phase").toString(), QStringLiteral("recording"));
    QVERIFY(!data.value("recording").toObject().contains("recording_id"));
    // The new snapshot has no step take, so the whole block disappears instead of showing empty
    // ids.
    QVERIFY(!data.contains("step_recording"));
    snap.state = "recording";
    snap.recordingId = "r9";
    snap.client = "claude-code";
    snap.tutorialId = "t7";
    const QJsonObject aiRec = call("get_status")->data().value("recording").toObject();
    QCOMPARE(aiRec.value("recording_id").toString(), QStringLiteral("r9"));
    QCOMPARE(aiRec.value("client").toString(), QStringLiteral("claude-code"));
    QCOMPARE(aiRec.value("tutorial_id").toString(), QStringLiteral("t7"));
}

void TestMcpBuiltinTools::statusComposeAndProviders()
{
    RecordingSnapshot snap;
    // The default snapshot describes no recording, which lets the compose job decide the phase
    // below.
    m_deps.recordingSnapshot = [&snap] { return snap; };
    const QJsonArray jobs { QJsonObject {
        { "job_id", "j1" }, { "tutorial_id", "t" }, { "stage", "mux" }, { "percent", 40 } } };
    m_deps.composeJobs = [jobs] { return jobs; };
    const QJsonArray guidance { QJsonObject { { "target", "codex" } } };
    m_deps.outdatedGuidance = [guidance] { return guidance; };
    m_deps.capabilities = [] {
        McpCapabilities c;
        c.allowRecord = false;
        return c;
    };
    registerBuiltinTools(*m_d, m_deps);

    QJsonObject data = call("get_status")->data();
    // A listed compose job turns what would be idle into composing, while "recording" stays null.
    QCOMPARE(data.value("phase").toString(), QStringLiteral("composing"));
    QVERIFY(data.value("recording").isNull());
    QCOMPARE(data.value("rec_seconds").toDouble(), 0.0);
    QCOMPARE(data.value("compose_jobs").toArray(), jobs);
    // The flag follows from the provider returning a non-empty list; the list itself goes into
    // guidance_targets.
    QCOMPARE(data.value("guidance_outdated").toBool(), true);
    QCOMPARE(data.value("guidance_targets").toArray(), guidance);
    QCOMPARE(data.value("record_allowed").toBool(), false);

    // The compose job is still listed, so this shows that a recording outranks composing in the
    // phase.
    snap.state = "recording";
    QCOMPARE(call("get_status")->data().value("phase").toString(), QStringLiteral("recording"));
}

void TestMcpBuiltinTools::waitReturnsAtOnceAndMovesCursor()
{
    publishN(3);
    QCOMPARE(pendingEventsFor(*m_bus, *m_registry, 1), 3);
    auto first = call("events_wait");
    // Events were already pending, so the reply comes within the call and the event loop never
    // runs.
    QVERIFY(first->done());
    QJsonObject data = first->data();
    QCOMPARE(seqs(data), (QList<qint64> { 1, 2, 3 }));
    QCOMPARE(data.value("timed_out").toBool(), false);
    QCOMPARE(data.value("more").toBool(), false);
    QCOMPARE(data.value("latest_seq").toInt(), 3);
    // Counted after the cursor moved to 3, so the events in this very reply are no longer pending.
    QCOMPARE(data.value("pending_events").toInt(), 0);
    QVERIFY(!data.contains("types"));
    QVERIFY(!data.contains("missed"));
    const QJsonObject ev = data.value("events").toArray().at(0).toObject();
    QCOMPARE(ev.value("type").toString(), QStringLiteral("e"));
    QCOMPARE(ev.value("detail").toObject().value("i").toInt(), 0);

    publishN(1);
    // The first call left the cursor at 3, so only seq 4 is new to client 1.
    QCOMPARE(seqs(call("events_wait")->data()), (QList<qint64> { 4 }));
    // The other client keeps its own cursor.
    QCOMPARE(seqs(call("events_wait", {}, 2)->data()), (QList<qint64> { 1, 2, 3, 4 }));
}

void TestMcpBuiltinTools::waitTimesOutEmpty()
{
    // A timeout of 0 turns the wait into a poll that answers before the call returns.
    auto now = call("events_wait", { { "timeout_ms", 0 } });
    QVERIFY(now->done());
    QCOMPARE(now->data().value("timed_out").toBool(), true);
    QVERIFY(now->data().value("events").toArray().isEmpty());

    QElapsedTimer t;
    t.start();
    auto later = call("events_wait", { { "timeout_ms", 80 } });
    QVERIFY(!later->done());
    // Spins the event loop, without which the wait's timer could not fire.
    QTRY_VERIFY_WITH_TIMEOUT(later->done(), 5000);
    // 10 ms of slack for a timer that fires slightly early; the point is that the wait did not end
    // at once.
    QVERIFY(t.elapsed() >= 70);
    QCOMPARE(later->calls, 1);
    QCOMPARE(later->data().value("timed_out").toBool(), true);
}

void TestMcpBuiltinTools::waitWakesOnPublish()
{
    // The longest timeout the schema accepts, so an answer within this test can only come from the
    // publish.
    auto waiting = call("events_wait", { { "timeout_ms", 60000 } });
    QVERIFY(!waiting->done());
    m_bus->publish("recording_started", QJsonObject { { "recording_id", "r1" } });
    QVERIFY(waiting->done()); // woken inside publish()
    QCOMPARE(waiting->data().value("timed_out").toBool(), false);
    QCOMPARE(seqs(waiting->data()), (QList<qint64> { 1 }));
    // A second event and a short spin of the event loop must not make the finished wait answer
    // again.
    m_bus->publish("later");
    QTest::qWait(20);
    QCOMPARE(waiting->calls, 1);
}

void TestMcpBuiltinTools::typesFilterLeavesOthersPending()
{
    // The leading space and the repeated name are deliberate input: the filter is trimmed and
    // deduplicated, and the reply echoes a single "compose_done".
    auto waiting
        = call("events_wait", { { "timeout_ms", 60000 }, { "types", QJsonArray { " compose_done", "compose_done" } } });
    m_bus->publish("compose_progress");
    m_bus->publish("compose_progress");
    QVERIFY(!waiting->done()); // other types do not wake it
    m_bus->publish("compose_done");
    QVERIFY(waiting->done());
    QJsonObject data = waiting->data();
    QCOMPARE(seqs(data), (QList<qint64> { 3 }));
    QCOMPARE(data.value("types").toArray(), (QJsonArray { "compose_done" }));
    // Seqs 1 and 2 were skipped by the filter, not consumed, so they still count.
    QCOMPARE(data.value("pending_events").toInt(), 2);
    QCOMPARE(m_registry->ackedSeq(1), 0); // 1 and 2 still pending below the consumed 3

    // Other results carry the count too, and a call without types still gets them.
    QCOMPARE(call("get_status")->data().value("pending_events").toInt(), 2);
    // An empty array means no filter, the same as leaving types out.
    data = call("events_wait", { { "types", QJsonArray() } })->data();
    QCOMPARE(seqs(data), (QList<qint64> { 1, 2 }));
    QCOMPARE(data.value("pending_events").toInt(), 0);
    // With 1 and 2 delivered there is no gap below the consumed 3, so the cursor goes from 0
    // straight to 3. Seq 3 was not sent a second time.
    QCOMPARE(m_registry->ackedSeq(1), 3);
}

void TestMcpBuiltinTools::typesValidation()
{
    // This text comes from the tool itself, which looks at the elements: an empty string, one that
    // is blank once trimmed, and a number are each refused.
    const QString expected
        = QStringLiteral("[invalid] types 必须是非空字符串数组，如 [\"compose_done\",\"compose_failed\"]");
    QCOMPARE(call("events_wait", { { "types", QJsonArray { "" } } })->text(), expected);
    QCOMPARE(call("events_wait", { { "types", QJsonArray { "  " } } })->text(), expected);
    QCOMPARE(call("events_wait", { { "types", QJsonArray { 5 } } })->text(), expected);
    // Not an array at all, so the schema check refuses it first, with a different text.
    QCOMPARE(call("events_wait", { { "types", "compose_done" } })->text(),
        QStringLiteral("[invalid] 参数 types 应为 array"));
}

void TestMcpBuiltinTools::moreAndMissed()
{
    publishN(150);
    QJsonObject data = call("events_wait")->data();
    // A reply carries at most 100 events; the other 50 wait for the next call, which "more"
    // announces.
    QCOMPARE(seqs(data), range(1, 100));
    QCOMPARE(data.value("more").toBool(), true);
    QCOMPARE(data.value("pending_events").toInt(), 50);
    data = call("events_wait")->data();
    QCOMPARE(seqs(data), range(101, 150));
    QCOMPARE(data.value("more").toBool(), false);

    publishN(1000); // seqs 151..1150; the bus keeps 151..1150
    data = call("events_wait", { { "since_seq", 100 }, { "timeout_ms", 0 } })->data();
    // Seqs 101 to 150 follow since_seq 100 but have left the bus, which makes 50 missed. The reply
    // starts at 151, the oldest one kept.
    QCOMPARE(data.value("missed").toInt(), 50);
    QCOMPARE(seqs(data), range(151, 250));
    QCOMPARE(m_registry->ackedSeq(1), 250);

    // Client-less calls count from 0 every time.
    data = call("events_wait", {}, 0)->data();
    // From 0 the lost seqs are 1 to 150. Of the 1000 kept, 100 are returned and 900 remain
    // pending.
    QCOMPARE(data.value("missed").toInt(), 150);
    QCOMPARE(seqs(data).first(), 151);
    QCOMPARE(data.value("pending_events").toInt(), 900);
}

void TestMcpBuiltinTools::sinceBeyondLatest()
{
    publishN(2);
    // The newest seq is 2 here, so the caller asks for events after one that does not exist yet.
    auto waiting = call("events_wait", { { "since_seq", 5 }, { "timeout_ms", 100 } });
    publishN(3); // seqs 3..5 do not wake it
    QVERIFY(!waiting->done());
    QTRY_VERIFY_WITH_TIMEOUT(waiting->done(), 5000);
    QCOMPARE(waiting->data().value("timed_out").toBool(), true);
    QVERIFY(waiting->data().value("events").toArray().isEmpty());
    // By the time of the answer seq 5 exists, so since_seq is no longer beyond the newest event
    // and the cursor moves there, from 0.
    QCOMPARE(m_registry->ackedSeq(1), 5);
    publishN(1);
    QCOMPARE(seqs(call("events_wait")->data()), (QList<qint64> { 6 }));

    // A cursor still beyond the newest event when the call answers moves nothing, however far
    // it lies (1e19 and more cannot be converted to a 64-bit cursor as they are).
    for (const double far : { 1e19, 9.3e18, 1e300, 100.0 }) {
        const QJsonObject data = call("events_wait", { { "since_seq", far }, { "timeout_ms", 0 } })->data();
        QVERIFY(data.value("events").toArray().isEmpty());
        QVERIFY(!data.contains("missed"));
        QCOMPARE(m_registry->ackedSeq(1), 6);
    }
    publishN(1);
    // Had one of those calls moved the cursor, seq 7 would not be delivered here.
    QCOMPARE(seqs(call("events_wait")->data()), (QList<qint64> { 7 }));
}

void TestMcpBuiltinTools::sinceBelowCursorRewinds()
{
    publishN(10);
    call("events_wait");
    QCOMPARE(m_registry->ackedSeq(1), 10);
    // An explicit since_seq below the cursor replays events already acknowledged: 3 to 10 come
    // again.
    const QJsonObject data = call("events_wait", { { "since_seq", 2 } })->data();
    QCOMPARE(seqs(data), range(3, 10));
    QCOMPARE(m_registry->ackedSeq(1), 10);
    // Rewinds to 0 with a filter that matches nothing. The cursor must stay at 10, or ten consumed
    // events would become pending again.
    call("events_wait", { { "since_seq", 0 }, { "types", QJsonArray { "none_such" } }, { "timeout_ms", 0 } });
    QCOMPARE(m_registry->ackedSeq(1), 10);
}

void TestMcpBuiltinTools::twoWaitsShareNoEvent()
{
    // Both waits belong to client 1 and so share one cursor.
    auto a = call("events_wait", { { "timeout_ms", 100 } });
    auto b = call("events_wait", { { "timeout_ms", 100 } });
    m_bus->publish("step_record_done");
    // One publish answers exactly one of the two; the other keeps waiting and times out with no
    // events.
    QCOMPARE(a->calls + b->calls, 1);
    QTRY_VERIFY_WITH_TIMEOUT(a->done() && b->done(), 5000);
    const int withEvent = seqs(a->data()).size() + seqs(b->data()).size();
    QCOMPARE(withEvent, 1);
}

void TestMcpBuiltinTools::schemaRejectsOutOfRange()
{
    // One above the limit. The 60000 used by other tests is the largest value accepted.
    QCOMPARE(call("events_wait", { { "timeout_ms", 60001 } })->text(),
        QStringLiteral("[invalid] 参数 timeout_ms 不能大于 60000"));
    QCOMPARE(
        call("events_wait", { { "since_seq", -1 } })->text(), QStringLiteral("[invalid] 参数 since_seq 不能小于 0"));
    // An explicit null is a type error, not the same as leaving the argument out.
    QCOMPARE(call("events_wait", { { "since_seq", QJsonValue::Null } })->text(),
        QStringLiteral("[invalid] 参数 since_seq 应为 integer"));
}

void TestMcpBuiltinTools::noBusIsAnError()
{
    McpToolDispatcher bare;
    registerBuiltinTools(bare, BuiltinToolDeps());
    QString text;
    // The error text is the first content item, so the callback reads it directly. Unlike
    // get_status, which answers without a bus, events_wait has nothing to wait on.
    bare.dispatch(CallContext(), "events_wait", {}, [&text](const QJsonObject& r) {
        text = r.value("content").toArray().at(0).toObject().value("text").toString();
    });
    QCOMPARE(text, QStringLiteral("[error] 事件队列不可用"));
}

// Starts a QCoreApplication without a GUI, which is enough for the timers that end the waits.
QTEST_GUILESS_MAIN(TestMcpBuiltinTools)
#include "tst_mcp_builtin_tools.moc"
