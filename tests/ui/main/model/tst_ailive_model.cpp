/*
 * Feeds the model named events with JSON details and checks the phase, step data, flags and
 * signals that result. One data-driven test runs short event sequences on a fresh model and
 * compares its end state, while the others cover ending, inactivity, progress and slow lookups.
 * Where a test needs steps, the model gets them through its tutorialLookup callback, which answers
 * either inside the call or later, when the test releases a stored answer. The tests share no
 * model, so each starts from default state and none depends on another having run.
 */
#include "ui/main/model/AiLiveModel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace orvanta;

namespace {

using Phase = AiLiveModel::Phase;
using EventList = QList<QPair<QString, QJsonObject>>;

// Builds a new tutorial on each call, so one test's step changes can't reach another. The steps
// leave voiceMs and contentMs at their defaults, and the tests count on those being 0. The id is
// always t1, whichever id the lookup was asked for.
LiveTutorial threeSteps()
{
    LiveTutorial t;
    t.id = QStringLiteral("t1");
    t.title = QStringLiteral("装 Git");
    t.style = QStringLiteral("neutral");
    for (const char* id : { "s1", "s2", "s3" }) {
        LiveStep step;
        step.id = QString::fromLatin1(id);
        step.title = QStringLiteral("步骤 ") + step.id;
        step.status = QStringLiteral("needs_voice");
        t.steps.append(step);
    }
    return t;
}

// Delivers the events one after another in list order. The order matters, since a stop or done
// event only has meaning after its start.
void feed(AiLiveModel& model, const EventList& events)
{
    for (const auto& [type, detail] : events)
        model.handleEvent(type, detail);
}

} // namespace

// The AI live model fed with events in the shapes the MCP tools publish.
class TestAiLiveModel : public QObject
{
    Q_OBJECT
private slots:
    void events_data();
    void events();
    void endSignalsInOrderAndKeepsClientAndLatch();
    void inactivityEndsAnIdleRunButNotARecordingOne();
    void lookupThatFindsNothingKeepsTheId();
    void progressAndVoiceTotal();
    void lateLookupTakesTheNewsHeldMeanwhile();
};

// Qt Test pairs this with events() by the _data suffix and runs that test once per row. Values
// must follow the column order and types exactly, hence the int and qint64 casts. An empty
// stepStatus means the model holds no step s1, either because no tutorial was loaded or because
// the run ended.
void TestAiLiveModel::events_data()
{
    QTest::addColumn<EventList>("events");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("stepIndex");
    QTest::addColumn<QString>("stepStatus"); // of step s1
    QTest::addColumn<qint64>("contentMs");   // of step s1
    QTest::addColumn<int>("composePercent");
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<bool>("aiRecording");
    QTest::addColumn<bool>("paused");

    const QJsonObject rec { { "tutorial_id", "t1" }, { "step", "s1" }, { "client", "Codex" } };

    // 150 must come out as 100. The needs_voice status also shows that a compose event naming a
    // tutorial makes the model look up its steps, while the step index stays at -1.
    QTest::newRow("compose percent above 100 is clamped")
        << EventList { { "compose_progress", { { "tutorial_id", "t1" }, { "percent", 150 } } } }
        << int(Phase::Composing) << -1 << "needs_voice" << qint64(0) << 100 << false << false << false;
    QTest::newRow("compose percent below 0 is clamped")
        << EventList { { "compose_progress", { { "tutorial_id", "t1" }, { "percent", -5 } } } }
        << int(Phase::Composing) << -1 << "needs_voice" << qint64(0) << 0 << false << false << false;
    // A content_ms of -1 counts as unknown, so contentMs becomes the 8000 of video_ms. The null
    // voice_ms must be tolerated too. With the take over and the run still going, the model waits
    // for the next step.
    QTest::newRow("take done without content length uses the video length")
        << EventList { { "step_record_started", rec },
               { "step_record_done",
                   { { "tutorial_id", "t1" }, { "step", "s1" }, { "content_ms", -1 }, { "video_ms", 8000 },
                       { "voice_ms", QJsonValue() }, { "status", "recorded" } } } }
        << int(Phase::Recording) << 0 << "recorded" << qint64(8000) << 0 << true << false << false;
    // A real content_ms of 4200 wins over the longer video_ms of 8000, and a missing status is
    // taken as recorded.
    QTest::newRow("take done with content length and no status")
        << EventList { { "step_record_started", rec },
               { "step_record_done", { { "tutorial_id", "t1" }, { "step", "s1" }, { "content_ms", 4200 }, { "video_ms", 8000 } } } }
        << int(Phase::Recording) << 0 << "recorded" << qint64(4200) << 0 << true << false << false;
    QTest::newRow("user recording changes nothing")
        << EventList { { "recording_started", { { "owner", "user" } } } }
        << int(Phase::Idle) << -1 << "" << qint64(0) << 0 << false << false << false;
    QTest::newRow("plain AI recording is active")
        << EventList { { "recording_started", { { "owner", "ai" }, { "client", "Codex" } } } }
        << int(Phase::Recording) << -1 << "" << qint64(0) << 0 << false << true << false;
    // With no tutorial_id there is no next step to wait for, so the stop ends the whole run. The
    // next row adds a tutorial_id and stays in Recording instead.
    QTest::newRow("plain AI recording ends on its stop")
        << EventList { { "recording_started", { { "owner", "ai" } } }, { "recording_stopped", { { "owner", "ai" } } } }
        << int(Phase::Idle) << -1 << "" << qint64(0) << 0 << false << false << false;
    // The abort also clears the pause set just before it; otherwise paused would still be true
    // while nothing records.
    QTest::newRow("tutorial recording stop waits for the next step")
        << EventList { { "recording_started", { { "owner", "ai" }, { "tutorial_id", "t1" } } },
               { "state_changed", { { "owner", "ai" }, { "state", "paused" } } },
               { "recording_aborted", { { "owner", "ai" } } } }
        << int(Phase::Recording) << -1 << "needs_voice" << qint64(0) << 0 << true << false << false;
    QTest::newRow("AI pause is shown")
        << EventList { { "recording_started", { { "owner", "ai" } } }, { "state_changed", { { "owner", "ai" }, { "state", "paused" } } } }
        << int(Phase::Recording) << -1 << "" << qint64(0) << 0 << false << true << true;
    // The user's resume alone is not enough: with recording_resumed false the recording is still
    // halted, so paused stays true.
    QTest::newRow("resume that did not resume the recording keeps the pause")
        << EventList { { "recording_started", { { "owner", "ai" } } }, { "paused_by_user", {} },
               { "resumed_by_user", { { "recording_resumed", false } } } }
        << int(Phase::Recording) << -1 << "" << qint64(0) << 0 << false << true << true;
    QTest::newRow("voicing a step marks it voiced")
        << EventList { { "step_voiced", { { "tutorial_id", "t1" }, { "step", "s1" }, { "voice_ms", 3000 } } } }
        << int(Phase::Voicing) << -1 << "voiced" << qint64(0) << 0 << false << false << false;
    // Voicing s2 while s1 records must not pull the phase back to Voicing or move the current
    // index off 0.
    QTest::newRow("voicing during recording stays in recording")
        << EventList { { "step_record_started", rec }, { "step_voiced", { { "tutorial_id", "t1" }, { "step", "s2" } } } }
        << int(Phase::Recording) << 0 << "recording" << qint64(0) << 0 << false << false << false;
    // No step has the id zz, so the index stays at 0 and s1 keeps its recording status.
    QTest::newRow("unknown step changes the phase only")
        << EventList { { "step_record_started", rec }, { "step_record_started", { { "tutorial_id", "t1" }, { "step", "zz" } } } }
        << int(Phase::Recording) << 0 << "recording" << qint64(0) << 0 << false << false << false;
    // The failure event carries no tutorial_id, so the step is found in the tutorial already
    // loaded. The index stays on the failed step and the model doesn't report waiting for a next
    // one.
    QTest::newRow("failed take falls back to needs_voice")
        << EventList { { "step_record_started", rec }, { "step_record_failed", { { "step", "s1" } } } }
        << int(Phase::Recording) << 0 << "needs_voice" << qint64(0) << 0 << false << false << false;
    // Ending resets what the run built up: the percentage goes from 40 back to 0 and the loaded
    // steps are gone, so s1 is no longer found.
    QTest::newRow("compose done ends the run")
        << EventList { { "compose_progress", { { "tutorial_id", "t1" }, { "percent", 40 } } }, { "compose_done", { { "tutorial_id", "t1" } } } }
        << int(Phase::Idle) << -1 << "" << qint64(0) << 0 << false << false << false;
    QTest::newRow("deleting another tutorial keeps the run")
        << EventList { { "step_record_started", rec }, { "tutorial_deleted", { { "tutorial_id", "other" } } } }
        << int(Phase::Recording) << 0 << "recording" << qint64(0) << 0 << false << false << false;
    QTest::newRow("deleting its tutorial ends the run")
        << EventList { { "step_record_started", rec }, { "tutorial_deleted", { { "tutorial_id", "t1" } } } }
        << int(Phase::Idle) << -1 << "" << qint64(0) << 0 << false << false << false;
}

void TestAiLiveModel::events()
{
    QFETCH(EventList, events);
    QFETCH(int, phase);
    QFETCH(int, stepIndex);
    QFETCH(QString, stepStatus);
    QFETCH(qint64, contentMs);
    QFETCH(int, composePercent);
    QFETCH(bool, awaiting);
    QFETCH(bool, aiRecording);
    QFETCH(bool, paused);

    AiLiveModel model;
    // Answers inside the call, so the steps are in place as soon as the event has been handled.
    // Ids other than t1 get no tutorial.
    model.tutorialLookup = [](const QString& id, AiLiveModel::TutorialAnswer answer) {
        answer(id == QLatin1String("t1") ? std::optional<LiveTutorial>(threeSteps()) : std::nullopt);
    };
    // The spy must exist before the events are fed, or the first activation would be missed.
    QSignalSpy active(&model, &AiLiveModel::activeChanged);
    feed(model, events);

    QCOMPARE(int(model.phase()), phase);
    QCOMPARE(model.currentStepIndex(), stepIndex);
    // indexOf gives -1 when s1 isn't there, and the checks below then use an empty status and 0
    // rather than index the list out of range.
    const int s1 = model.indexOf(QStringLiteral("s1"));
    QCOMPARE(s1 >= 0 ? model.tutorial().steps.at(s1).status : QString(), stepStatus);
    QCOMPARE(s1 >= 0 ? model.tutorial().steps.at(s1).contentMs : qint64(0), contentMs);
    QCOMPARE(model.composePercent(), composePercent);
    QCOMPARE(model.awaitingNextStep(), awaiting);
    QCOMPARE(model.aiRecording(), aiRecording);
    QCOMPARE(model.paused(), paused);
    // A run that became active said so exactly once.
    const bool everActive = !active.isEmpty();
    if (everActive)
        QCOMPARE(active.first().first().toBool(), true);
    // A run that started and ended emits true then false, so 2; one still going emits 1; a
    // sequence that never activates, such as a user recording, emits 0.
    QCOMPARE(active.count(), everActive ? (phase == int(Phase::Idle) ? 2 : 1) : 0);
}

void TestAiLiveModel::endSignalsInOrderAndKeepsClientAndLatch()
{
    AiLiveModel model;
    // Each of these values is moved off its default, so the checks after end() can tell what is
    // reset from what is kept.
    model.handleEvent(QStringLiteral("recording_started"), { { "owner", "ai" }, { "client", "Claude Code" } });
    model.setEmergencyLatched(true);
    model.setTakenOver(true);
    model.setCurrentElapsedMs(5000);

    // One shared list records all three signals, because separate spies would give counts but not
    // the order between them.
    QStringList order;
    connect(&model, &AiLiveModel::changed, this, [&] { order << QStringLiteral("changed"); });
    connect(&model, &AiLiveModel::activeChanged, this,
        [&](bool active) { order << QStringLiteral("active:%1").arg(active); });
    QJsonObject finishedDetail;
    connect(&model, &AiLiveModel::finished, this, [&](bool composed, const QJsonObject& detail) {
        order << QStringLiteral("finished:%1").arg(composed);
        finishedDetail = detail;
    });
    model.end(false, { { "reason", "x" } });

    // Listeners hear of the changed state first, then that the run is inactive, and last the
    // result with its detail.
    QCOMPARE(order, QStringList({ "changed", "active:0", "finished:0" }));
    QCOMPARE(finishedDetail.value("reason").toString(), QStringLiteral("x"));
    // The client name and the emergency latch outlive the run, while the takeover flag, elapsed
    // time and recording flag are cleared.
    QCOMPARE(model.clientName(), QStringLiteral("Claude Code"));
    QVERIFY(model.emergencyLatched());
    QVERIFY(!model.takenOver());
    QCOMPARE(model.currentElapsedMs(), qint64(0));
    QVERIFY(!model.aiRecording());

    order.clear();
    model.end(true, {});
    model.dismiss();
    QVERIFY2(order.isEmpty(), "ending an idle model must emit nothing");
}

void TestAiLiveModel::inactivityEndsAnIdleRunButNotARecordingOne()
{
    AiLiveModel model;
    // Set before the first event so that the run's timer uses the short interval.
    model.setInactivityInterval(50);
    QSignalSpy finished(&model, &AiLiveModel::finished);

    // A running AI recording keeps the run alive through a time-out.
    model.handleEvent(QStringLiteral("recording_started"), { { "owner", "ai" }, { "tutorial_id", "t9" } });
    // Depends on the model owning its timer as a QObject child. With several child timers this
    // could pick the wrong one.
    auto* timer = model.findChild<QTimer*>();
    QVERIFY(timer);
    QSignalSpy timedOut(timer, &QTimer::timeout);
    // 5000 is only an upper limit; the wait returns as soon as the timer fires.
    QVERIFY(timedOut.wait(5000));
    QVERIFY(model.isActive());
    QCOMPARE(finished.count(), 0);

    // Once the take stopped, the time-out ends the run.
    model.handleEvent(QStringLiteral("recording_stopped"), { { "owner", "ai" } });
    // The stop itself doesn't end this run, since it belongs to a tutorial; only the next time-out
    // does, reporting composed as false.
    QVERIFY(model.isActive());
    QVERIFY(finished.wait(5000));
    QVERIFY(!model.isActive());
    QCOMPARE(finished.first().first().toBool(), false);
}

void TestAiLiveModel::lookupThatFindsNothingKeepsTheId()
{
    AiLiveModel model;
    model.tutorialLookup = [](const QString&, AiLiveModel::TutorialAnswer answer) { answer(std::nullopt); };
    model.handleEvent(QStringLiteral("tutorial_created"), { { "tutorial_id", "gone" } });
    // Creating a tutorial does not start a run by itself.
    QCOMPARE(model.phase(), Phase::Idle);
    QCOMPARE(model.tutorial().id, QStringLiteral("gone"));
    QVERIFY(model.tutorial().steps.isEmpty());
}

void TestAiLiveModel::progressAndVoiceTotal()
{
    AiLiveModel model;
    model.tutorialLookup = [](const QString&, AiLiveModel::TutorialAnswer answer) { answer(threeSteps()); };
    model.handleEvent(QStringLiteral("step_voiced"), { { "tutorial_id", "t1" }, { "step", "s1" }, { "voice_ms", 4000 } });
    model.handleEvent(QStringLiteral("step_voiced"), { { "tutorial_id", "t1" }, { "step", "s2" }, { "voice_ms", 6000 } });
    model.handleEvent(QStringLiteral("step_voiced"), { { "tutorial_id", "t1" }, { "step", "s3" } });
    // 4000 + 6000 + 0: s3 was voiced without a voice_ms and adds nothing.
    QCOMPARE(model.totalVoiceMs(), qint64(10000));
    QCOMPARE(model.currentProgress(), 0.0);
    model.handleEvent(QStringLiteral("step_record_started"), { { "tutorial_id", "t1" }, { "step", "s1" } });
    model.setCurrentElapsedMs(1000);
    // Progress is elapsed time over the current step's voice length: 1000 / 4000 = 0.25. Below,
    // 9000 / 4000 would be 2.25 and is capped at 1.
    QCOMPARE(model.currentProgress(), 0.25);
    model.setCurrentElapsedMs(9000);
    QCOMPARE(model.currentProgress(), 1.0);
}

// The lookup answers later (the file is read off the GUI thread): the step news that came in
// the meantime lands on the steps it brings; an answer for a run that has ended, or for a
// tutorial asked before another, changes nothing.
void TestAiLiveModel::lateLookupTakesTheNewsHeldMeanwhile()
{
    AiLiveModel model;
    // Keeps each answer callback uncalled, in the order asked, so the test decides when and in
    // what order lookups complete.
    QList<QPair<QString, AiLiveModel::TutorialAnswer>> asked;
    model.tutorialLookup = [&asked](const QString& id, AiLiveModel::TutorialAnswer answer) {
        asked.append({ id, std::move(answer) });
    };
    model.handleEvent(QStringLiteral("step_voiced"), { { "tutorial_id", "t1" }, { "step", "s1" }, { "voice_ms", 4000 } });
    model.handleEvent(QStringLiteral("step_record_started"), { { "tutorial_id", "t1" }, { "step", "s1" } });
    model.handleEvent(QStringLiteral("step_record_done"),
        { { "tutorial_id", "t1" }, { "step", "s1" }, { "status", "recorded" }, { "content_ms", 3900 } });
    model.handleEvent(QStringLiteral("step_record_started"), { { "tutorial_id", "t1" }, { "step", "s2" } });
    // Four events for the same tutorial lead to one lookup, not four. Until it answers, the id is
    // known but there are no steps, so no current index either.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(model.tutorial().id, QStringLiteral("t1"));
    QVERIFY(model.tutorial().steps.isEmpty());
    QCOMPARE(model.currentStepIndex(), -1);

    // Created only now, so it counts just the emissions caused by the answer: one for all the held
    // news together.
    QSignalSpy changed(&model, &AiLiveModel::changed);
    asked.first().second(threeSteps());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.tutorial().title, QStringLiteral("装 Git"));
    // The held events are applied in arrival order over the needs_voice steps: s1 goes through
    // voiced and recording to recorded, then s2 becomes the one recording, at index 1.
    QCOMPARE(model.tutorial().steps.at(0).status, QStringLiteral("recorded"));
    QCOMPARE(model.tutorial().steps.at(0).voiceMs, qint64(4000));
    QCOMPARE(model.tutorial().steps.at(0).contentMs, qint64(3900));
    QCOMPARE(model.tutorial().steps.at(1).status, QStringLiteral("recording"));
    QCOMPARE(model.currentStepIndex(), 1);
    // An answer counts once.
    asked.first().second(std::nullopt);
    QCOMPARE(model.tutorial().steps.size(), 3);

    // Another tutorial asked before the first one's answer came: the old answer is dropped.
    model.handleEvent(QStringLiteral("step_record_started"), { { "tutorial_id", "t2" }, { "step", "s1" } });
    model.handleEvent(QStringLiteral("step_record_started"), { { "tutorial_id", "t3" }, { "step", "s1" } });
    QCOMPARE(asked.size(), 3);
    // Index 1 is the lookup for t2, already replaced by t3. The answer carries the id t1, so
    // accepting it would show in both checks below.
    asked.at(1).second(threeSteps());
    QCOMPARE(model.tutorial().id, QStringLiteral("t3"));
    QVERIFY(model.tutorial().steps.isEmpty());

    // After the run ended, a late answer changes nothing.
    model.dismiss();
    // Drops whatever dismiss() emitted, so that the final count covers the late answer alone.
    changed.clear();
    asked.at(2).second(threeSteps());
    QVERIFY(model.tutorial().steps.isEmpty());
    QCOMPARE(changed.count(), 0);
}

// Runs without a GUI application; the core event loop is enough for the timer and the signal waits
// used here.
QTEST_GUILESS_MAIN(TestAiLiveModel)
#include "tst_ailive_model.moc"
