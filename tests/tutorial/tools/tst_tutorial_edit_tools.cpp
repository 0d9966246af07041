// tutorial_update_step and tutorial_set_voice: what an edit does to a step's voice, takes and
// status, and when the tools refuse.

#include "ToolHarness.h"

#include "tutorial/StepTakes.h"
#include "tutorial/TutorialOrder.h"

#include <QSemaphore>

using namespace orvanta;
using namespace orvanta::test;
using services::tutorial::StepStatus;
using services::tutorial::Tutorial;

namespace
{

// Builds one entry of a step's takes array. The "stale" key is written only when true, so an entry
// without it counts as fresh. No video file is created for the path.
QJsonObject take(const QString& id, bool active, bool stale = false)
{
    QJsonObject t { { "take_id", id }, { "path", "takes/" + id + ".mp4" }, { "video_ms", 5000 }, { "active", active } };
    if (stale)
        t.insert("stale", true);
    return t;
}

// Every step voiced and recorded: one active take and one stale take each.
void makeRecorded(ToolHarness& h, const QString& id)
{
    // Goes through the store and not through the tools, so a step can be put straight into the
    // recorded state. QVERIFY in a helper returns from the helper alone: a failed save fails the
    // test, but the caller still runs on.
    auto store = h.store();
    Tutorial t = store.load(id).value();
    for (auto& step : t.steps) {
        step.voice = services::tutorial::StepVoice { "voice/x.wav", 3000, 4, "hash", "t" };
        // The order matters to the tests: index 0 is the stale take and index 1 the active one, so
        // step s1 holds s1_t1 (stale) and s1_t2 (active).
        step.takes = QJsonArray { take(step.id + "_t1", false, true), take(step.id + "_t2", true) };
        step.status = StepStatus::Recorded;
    }
    QVERIFY(store.save(t));
}

// Reads a step by its zero-based position, so s1 is index 0. An index past the end gives an empty
// object, and the comparison then fails on a missing field.
QJsonObject stepOf(ToolHarness& h, const QString& id, int index)
{
    return h.tutorialJson(id).value("steps").toArray().at(index).toObject();
}

} // namespace

// Every test builds its own ToolHarness, so the tests share no tutorial and can run in any order.
class TestTutorialEditTools : public QObject
{
    Q_OBJECT
private slots:
    void narrationDropsVoiceAndStalesTakes();
    void viewEditsNeedRetake();
    void refusalsChangeNothing();
    void busyRules();
    void setVoice();
    void setVoiceUnchanged();
    void backToBackEditsBothSurvive_data();
    void backToBackEditsBothSurvive();
};

// Edits s1 twice: first with a narration that is equal once trimmed, then with a new one. Only the
// second may cost the step its voice and takes.
void TestTutorialEditTools::narrationDropsVoiceAndStalesTakes()
{
    ToolHarness h;
    const QString id = h.create({ "旧口播", "二" });
    makeRecorded(h, id);
    const QString before = h.tutorialJson(id).value("updated_at").toString();
    // Lets the clock move on, so that a rewritten updated_at can be told from the one read above;
    // two stamps from the same instant would be equal.
    QTest::qWait(5);

    // The same narration after trimming changes nothing but the time stamp.
    ToolOutcome out
        = h.call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "narration", " 旧口播 " } });
    // The key is left out altogether when no take went stale; it is not sent as 0.
    QVERIFY(!out.data().contains("stale_takes"));
    QCOMPARE(stepOf(h, id, 0).value("status").toString(), QString("recorded"));
    QVERIFY(h.tutorialJson(id).value("updated_at").toString() != before);

    // The action hint alone would ask for a new recording only. With the narration changed as
    // well, the step needs both speech and recording.
    out = h.call("tutorial_update_step",
        { { "tutorial_id", id }, { "step", "s1" }, { "narration", "新口播" }, { "action_hint", "点右上角" } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    QCOMPARE(out.data().value("stale_takes").toInt(), 1); // one take was stale already
    QCOMPARE(out.data().value("needs").toArray(), QJsonArray({ "tts", "record" }));
    const QJsonObject step = stepOf(h, id, 0);
    QCOMPARE(step.value("status").toString(), QString("needs_voice"));
    // In the file the voice may be either gone or null; the answer, checked at the end, must carry
    // an explicit null.
    QVERIFY(!step.contains("voice") || step.value("voice").isNull());
    for (const QJsonValue& t : step.value("takes").toArray()) {
        // The take that was active loses that mark when it goes stale, so the step is left with no
        // active take.
        QVERIFY(t.toObject().value("stale").toBool());
        QVERIFY(!t.toObject().value("active").toBool());
    }
    // A missing key would read as Undefined, which does not equal Null, so this also proves that
    // the key is there.
    QCOMPARE(out.data().value("step").toObject().value("voice"), QJsonValue(QJsonValue::Null));
}

// What the viewer sees can change without the spoken text changing. Such an edit asks for a new
// recording but keeps the voice, and the takes stay as they are.
void TestTutorialEditTools::viewEditsNeedRetake()
{
    ToolHarness h;
    const QString id = h.create({ "一", "二" });
    makeRecorded(h, id);
    // The current value again keeps the step recorded; a title alone too.
    h.call("tutorial_update_step",
        { { "tutorial_id", id }, { "step", "s1" }, { "action_hint", "" }, { "title", "新标题" } });
    QCOMPARE(stepOf(h, id, 0).value("status").toString(), QString("recorded"));
    // Shows that the call was carried out, and that the status held for that reason and not
    // because the edit was dropped.
    QCOMPARE(stepOf(h, id, 0).value("title").toString(), QString("新标题"));

    // Uses s2, so that s1 is still recorded for the last check below.
    ToolOutcome out = h.call(
        "tutorial_update_step", { { "tutorial_id", id }, { "step", "s2" }, { "expected_view", "弹出对话框" } });
    QCOMPARE(out.data().value("needs").toArray(), QJsonArray({ "record" }));
    const QJsonObject step = stepOf(h, id, 1);
    QCOMPARE(step.value("status").toString(), QString("needs_retake"));
    QVERIFY(step.value("voice").isObject());
    // Index 1 is the take that makeRecorded made active. It stays active until a new one is
    // recorded, unlike after a change of narration.
    QVERIFY(step.value("takes").toArray().at(1).toObject().value("active").toBool());

    // An empty asset list where there was none is no change.
    h.call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "assets", QJsonArray() } });
    QCOMPARE(stepOf(h, id, 0).value("status").toString(), QString("recorded"));
}

// Compares the exact refusal and then the whole tutorial.json with the copy taken at the start, so
// a partial write shows in whichever field it landed.
void TestTutorialEditTools::refusalsChangeNothing()
{
    ToolHarness h;
    const QString id = h.create({ "一", "二" });
    const QJsonObject before = h.tutorialJson(id);
    struct Case {
        QJsonObject args;
        QString text;
    };
    // Several cases pair a valid title with a bad field: the title must not be saved before the
    // other field is refused. Lengths are one past the limit, 1001 for 1000 and 2001 for 2000. The
    // 2001 emoji take 4002 UTF-16 units and are still reported as 2001.
    const QList<Case> cases {
        { { { "step", "s9" }, { "title", "x" } }, QString("[notfound] 教程 %1 没有步骤 s9。现有步骤：s1, s2").arg(id) },
        { { { "step", "s1" }, { "title", "新" }, { "assets", QJsonArray { "assets/none.png" } } },
            "[invalid] asset_not_found — assets 只能引用本教程 assets/ 下已存在的文件（形如 \"assets/logo.png\"），"
            "「assets/none.png」不是。先用 tutorial_add_asset（可带 step）把素材加进来" },
        { { { "step", "s1" }, { "assets", QJsonArray { 1 } } }, "[invalid] assets 必须是字符串数组" },
        { { { "step", "s1" }, { "title", "新" }, { "narration", QString(1001, QChar(u'长')) } },
            "[invalid] narration_too_long — 步骤 s1 的口播 1001 字，超过单步上限 1000 字；请拆成多步或精简" },
        // Code points count, not UTF-16 units: 2001 characters outside the basic plane.
        { { { "step", "s1" }, { "title", QString(2001, QChar(u'长')) } },
            "[invalid] title_too_long — title 有 2001 字，超过上限 2000 字，什么都没写；请精简" },
        { { { "step", "s1" }, { "action_hint", QString("😀").repeated(2001) } },
            "[invalid] action_hint_too_long — action_hint 有 2001 字，超过上限 2000 字，什么都没写；请精简" },
        { { { "step", "s1" }, { "title", "新" }, { "expected_view", QString(2001, QChar(u'x')) } },
            "[invalid] expected_view_too_long — expected_view 有 2001 字，超过上限 2000 字，什么都没写；请精简" },
    };
    for (const Case& c : cases) {
        QJsonObject args = c.args;
        args.insert("tutorial_id", id);
        QCOMPARE(failure(h.call("tutorial_update_step", args)), c.text);
        // Compared after each case, so a failure points at the call that wrote something.
        QCOMPARE(h.tutorialJson(id), before);
    }
    QVERIFY(failure(h.call("tutorial_update_step", { { "tutorial_id", "tut_none" }, { "step", "s1" } }))
                .startsWith("[notfound] 没有 id=tut_none"));
}

// While s1 is being recorded, its title may change and so may the other step, but not what s1
// shows. Tools that act on the whole tutorial are refused whichever step is recording.
void TestTutorialEditTools::busyRules()
{
    // Declared before the harness because the hooks keep a reference to it; it must outlive them.
    QString recordingStep;
    ToolHarness h([&recordingStep](mcp::TutorialToolDeps& deps) {
        deps.isStepRecording = [&recordingStep](const QString&, const QString& step) { return step == recordingStep; };
        deps.isTutorialRecording = [&recordingStep](const QString&) { return !recordingStep.isEmpty(); };
    });
    const QString id = h.create({ "一", "二" });
    // Set only after the tutorial exists, so that creation runs with nothing being recorded.
    recordingStep = "s1";
    QVERIFY(
        failure(h.call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "title", "只改标题" } }))
            .isEmpty());
    // An empty list would change nothing here, yet it is refused: having the field in the call is
    // enough.
    QCOMPARE(failure(h.call(
                 "tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "assets", QJsonArray() } })),
        QString("[busy] step_recording_in_progress — 步骤 s1 正在录，先 step_record_end 再改"));
    QVERIFY(failure(h.call("tutorial_update_step", { { "tutorial_id", id }, { "step", "s2" }, { "narration", "x" } }))
                .isEmpty());
    QCOMPARE(failure(h.call(
                 "tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "v" } } } })),
        QString("[busy] step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
    QCOMPARE(failure(h.call("tutorial_delete", { { "tutorial_id", id } })),
        QString("[busy] step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
    // No such asset was ever added, so the busy answer shows that the recording check comes before
    // the search for the file.
    QCOMPARE(failure(h.call("tutorial_remove_asset", { { "tutorial_id", id }, { "asset", "assets/a.png" } })),
        QString("[busy] step_recording_in_progress — 这个教程有步骤正在录，先 step_record_end"));
}

void TestTutorialEditTools::setVoice()
{
    ToolHarness h;
    const QString id = h.create({ "一", "二", "三" });
    makeRecorded(h, id);
    // Marks the voice as coming from a style, to see below that an explicit choice of voice
    // removes the mark.
    QJsonObject json = h.tutorialJson(id);
    json.insert("voice_origin", "style");
    QVERIFY(services::tutorial::writeJsonAtomic(h.store().dirFor(id) + "/tutorial.json", json));

    QCOMPARE(
        failure(h.call("tutorial_set_voice", { { "tutorial_id", id }, { "voice", QJsonObject { { "speed", 1.0 } } } })),
        QString("[invalid] voice 必须是对象且带 voice_id（空串 = 用设置里保存的克隆声），如 "
                "{\"voice_id\":\"zh_male_…\",\"speed\":1.0}"));
    const ToolOutcome out = h.call("tutorial_set_voice",
        { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", " zh_new " }, { "pitch", 1.2 } } } });
    QVERIFY2(failure(out).isEmpty(), qPrintable(out.text()));
    const QJsonObject data = out.data();
    QVERIFY(data.value("changed").toBool());
    // Three steps with one take each that is not stale; the three stale takes are not counted.
    QCOMPARE(data.value("needs_revoice_takes").toInt(), 3);
    // The id comes back trimmed, and the speed, which the call left out, is filled in as 1.11.
    QCOMPARE(
        data.value("voice").toObject(), QJsonObject({ { "voice_id", "zh_new" }, { "speed", 1.11 }, { "pitch", 1.2 } }));
    for (const QJsonValue& v : data.value("steps").toArray()) {
        const QJsonObject s = v.toObject();
        QCOMPARE(s.value("status").toString(), QString("needs_voice"));
        QVERIFY(s.value("had_voice").toBool());
        QCOMPARE(s.value("needs_revoice_takes").toInt(), 1);
    }
    const QJsonObject stored = h.tutorialJson(id);
    QVERIFY(!stored.contains("voice_origin"));
    const QJsonArray takes = stored.value("steps").toArray().at(0).toObject().value("takes").toArray();
    QVERIFY(!takes.at(0).toObject().contains("needs_revoice")); // stale takes are left alone
    QVERIFY(takes.at(1).toObject().value("needs_revoice").toBool());
    QCOMPARE(h.events("tutorial_voice_changed").value(0),
        QJsonObject({ { "tutorial_id", id }, { "voice", data.value("voice") } }));
}

// A call that amounts to the voice already set must leave no trace: no write, no steps listed, no
// event.
void TestTutorialEditTools::setVoiceUnchanged()
{
    ToolHarness h;
    const QString id = h.create({ "一" });
    const QJsonObject before = h.tutorialJson(id);
    // The same id (after trimming) with a speed that differs in the 13th significant digit.
    const ToolOutcome out = h.call("tutorial_set_voice",
        { { "tutorial_id", id }, { "voice", QJsonObject { { "voice_id", "  " }, { "speed", 1.110000000000001 } } } });
    // The default of true makes a missing key fail the check, so the answer has to say false
    // outright.
    QCOMPARE(out.data().value("changed").toBool(true), false);
    QCOMPARE(out.data().value("steps").toArray(), QJsonArray());
    // The time stamp is part of this comparison. Here it stays as it was, whereas
    // tutorial_update_step renews it even for an unchanged narration.
    QCOMPARE(h.tutorialJson(id), before);
    QVERIFY(h.events("tutorial_voice_changed").isEmpty());
}

// Each row gives the second edit and where to find it afterwards. The tutorial_id is missing from
// the arguments because the tutorial is created anew for each row.
void TestTutorialEditTools::backToBackEditsBothSurvive_data()
{
    QTest::addColumn<QString>("secondTool");
    QTest::addColumn<QJsonObject>("secondArgs");
    QTest::addColumn<QStringList>("where"); // where in tutorial.json the second edit shows
    QTest::addColumn<QString>("value");
    QTest::newRow("update_step s1, set_voice")
        << "tutorial_set_voice" << QJsonObject { { "voice", QJsonObject { { "voice_id", "zh_new" } } } }
        << QStringList { "voice", "voice_id" } << "zh_new";
    QTest::newRow("update_step s1, update_step s2")
        << "tutorial_update_step" << QJsonObject { { "step", "s2" }, { "title", "乙" } }
        << QStringList { "steps", "1", "title" } << "乙";
}

// Two clients' edits of one tutorial, issued without waiting for each other: each loads the
// tutorial in its own job of the tutorial's order, so the second one saves over the first's edit
// and not over the file as it was before. The order is held while both are issued.
void TestTutorialEditTools::backToBackEditsBothSurvive()
{
    QFETCH(QString, secondTool);
    QFETCH(QJsonObject, secondArgs);
    QFETCH(QStringList, where);
    QFETCH(QString, value);
    ToolHarness h;
    const QString id = h.create({ "一", "二" });
    // Starts with no permits, so the job blocks in acquire until the test releases it. The job
    // holds its own share of the semaphore, which thus lives as long as either side needs it.
    auto gate = std::make_shared<QSemaphore>();
    services::tutorial::runInTutorialOrder(&h.bus, id, [gate]() -> std::function<void()> {
        gate->acquire();
        return {};
    });

    secondArgs.insert("tutorial_id", id);
    const auto first = dispatchTool(
        h.dispatcher, h.context, "tutorial_update_step", { { "tutorial_id", id }, { "step", "s1" }, { "title", "甲" } });
    const auto second = dispatchTool(h.dispatcher, h.context, secondTool, secondArgs);
    // Both edits are queued behind the held job at this point, which is the overlap the test is
    // about.
    QVERIFY(!first->done() && !second->done()); // answered when their jobs are done
    gate->release();
    // The wait keeps the event loop turning, so answers that come back to this thread can arrive.
    QTRY_VERIFY_WITH_TIMEOUT(first->done() && second->done(), 30000);
    QVERIFY2(failure(*first).isEmpty(), qPrintable(first->text()));
    QVERIFY2(failure(*second).isEmpty(), qPrintable(second->text()));

    // This is the value that would be lost if the second job had loaded the tutorial before the
    // first one saved.
    QCOMPARE(stepOf(h, id, 0).value("title").toString(), QString("甲"));
    // Follows the path one part at a time. For steps, 1, title it takes the key "steps", then
    // element 1 because the value is an array, then the key "title".
    QJsonValue shown = h.tutorialJson(id);
    for (const QString& part : where)
        shown = shown.isArray() ? shown.toArray().at(part.toInt()) : shown.toObject().value(part);
    QCOMPARE(shown.toString(), value);
}

QTEST_GUILESS_MAIN(TestTutorialEditTools)
#include "tst_tutorial_edit_tools.moc"
