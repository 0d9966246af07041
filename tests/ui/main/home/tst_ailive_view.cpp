// The AI live view on a real AI live model fed with events in the shapes the MCP tools publish,
// shown on a private X server: its texts, buttons and step rows in each situation, and how it
// keeps the GUI thread free while a 200-step tutorial's take runs.
#include "core/PeerText.h"
#include "support/AiLiveTake.h"
#include "support/GuiHeartbeat.h"
#include "support/TestEnv.h"
#include "support/TimeBound.h"
#include "support/XvfbServer.h"
#include "support/XvfbTestMain.h"
#include "ui/main/home/AiLiveStepList.h"
#include "ui/main/home/AiLiveView.h"
#include "ui/main/model/AiLiveModel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orvanta;

namespace {

// Steps a "A" (2 s of voice), b "B" (20 s), c "C" (no voice yet) and d "D" (voiced, 0 ms).
LiveTutorial fourSteps()
{
    LiveTutorial t;
    t.id = QStringLiteral("t1");
    t.title = QStringLiteral("装 Git");
    t.style = QStringLiteral("干练");
    const struct {
        const char* id;
        const char* title;
        qint64 voiceMs;
        const char* status;
    } steps[] = { { "a", "A", 2000, "voiced" }, { "b", "B", 20000, "voiced" }, { "c", "C", -1, "needs_voice" },
        { "d", "D", 0, "voiced" } };
    for (const auto& s : steps) {
        LiveStep step;
        step.id = QString::fromLatin1(s.id);
        step.title = QString::fromLatin1(s.title);
        step.narration = QStringLiteral("先打开终端。");
        step.voiceMs = s.voiceMs;
        step.status = QString::fromLatin1(s.status);
        t.steps.append(step);
    }
    return t;
}

QJsonObject stepEvent(const QString& step, const QString& tutorial = QStringLiteral("t1"))
{
    return { { QStringLiteral("tutorial_id"), tutorial }, { QStringLiteral("step"), step },
        { QStringLiteral("client"), QStringLiteral("Codex") } };
}

// A model whose lookup knows the tutorials given, and a view on it, shown.
struct Scene {
    explicit Scene(QList<LiveTutorial> tutorials = { fourSteps() })
    {
        model.tutorialLookup = [tutorials](const QString& id, AiLiveModel::TutorialAnswer answer) {
            for (const LiveTutorial& t : tutorials) {
                if (t.id == id)
                    return answer(t);
            }
            answer(std::nullopt);
        };
        view = std::make_unique<AiLiveView>();
        view->setModel(&model);
        view->resize(1100, 720);
        view->show();
    }

    template <typename T> T* child(const char* name) const { return view->findChild<T*>(QLatin1String(name)); }
    QString chip(int i) const { return child<QLabel>(qPrintable(QStringLiteral("aiLivePhase%1").arg(i)))->property("phase").toString(); }
    QString chips() const { return QStringList { chip(0), chip(1), chip(2), chip(3) }.join(QLatin1Char(' ')); }
    AiLiveStepList* list() const { return child<AiLiveStepList>("aiLiveStepList"); }
    const QList<ailive::RowLook>& rows() const { return list()->rows(); }
    const ailive::RowLook& row(int i) const { return rows().at(i); }

    AiLiveModel model;
    std::unique_ptr<AiLiveView> view;
};

} // namespace

class TestAiLiveView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void withoutModelEverythingIsIdle();
    void recordingAStepAndTakingOver();
    void emergencyLatchResumesFromThePauseButton();
    void stepDoneAndComposing();
    void stepRows();
    void rowsPaintTheirLooks();
    void outsideTextIsPlain();
    void heartbeatWhileA200StepTakeRuns();

private:
    test::TestEnv m_env;
};

void TestAiLiveView::initTestCase()
{
    QVERIFY(m_env.isValid());
}

void TestAiLiveView::withoutModelEverythingIsIdle()
{
    AiLiveView view;
    view.show();
    QCOMPARE(view.nowText(), QStringLiteral("已结束"));
    QCOMPARE(view.takeoverText(), QStringLiteral("接管"));
    QCOMPARE(view.maskText(), QString());
    QCOMPARE(view.recBadgeText(), QString());
    QCOMPARE(view.styleText(), QString());
    QCOMPARE(view.findChild<QLabel*>("aiLiveSource")->text(), QStringLiteral("来自 AI 客户端"));
    QCOMPARE(view.findChild<QLabel*>("aiLiveTitle")->text(), QStringLiteral("AI 录制"));
    for (const char* name : { "aiLiveTakeoverButton", "aiLivePauseButton", "aiLiveStopButton" })
        QVERIFY2(!view.findChild<QPushButton*>(name)->isEnabled(), name);

    // A model that ends its run sends the view back to the same texts.
    Scene scene;
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    QCOMPARE(scene.rows().size(), 4);
    scene.model.dismiss();
    QCOMPARE(scene.view->nowText(), QStringLiteral("已结束"));
    QCOMPARE(scene.chips(), QStringLiteral("todo todo todo todo"));
    QVERIFY(scene.rows().isEmpty());
    QVERIFY(scene.child<QLabel>("aiLiveStepsSummary")->text().isEmpty());
    QVERIFY(!scene.child<QPushButton>("aiLiveStopButton")->isEnabled());

    // A model deleted while attached leaves the idle view behind.
    auto* gone = new AiLiveModel;
    AiLiveView other;
    other.setModel(gone);
    gone->handleEvent(QStringLiteral("compose_progress"), { { QStringLiteral("percent"), 10 } });
    QCOMPARE(other.nowText(), QStringLiteral("AI 正在合成成片"));
    delete gone;
    QCOMPARE(other.model(), nullptr);
    QCOMPARE(other.nowText(), QStringLiteral("已结束"));
    // A model among the view's own children dies after the view: it must not call back into it.
    auto* owner = new AiLiveView;
    owner->setModel(new AiLiveModel(owner));
    owner->show();
    delete owner;
}

void TestAiLiveView::recordingAStepAndTakingOver()
{
    Scene scene;
    auto* takeover = scene.child<QPushButton>("aiLiveTakeoverButton");
    auto* pause = scene.child<QPushButton>("aiLivePauseButton");
    QSignalSpy takeoverClicks(scene.view.get(), &AiLiveView::takeoverRequested);
    QSignalSpy pauseClicks(scene.view.get(), &AiLiveView::pauseResumeRequested);

    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    scene.model.setCurrentElapsedMs(12345);
    QCOMPARE(scene.view->nowText(), QStringLiteral("AI 正在执行第 2 步：B"));
    QCOMPARE(scene.child<QLabel>("aiLiveNowSub")->text(), QStringLiteral("12.3 / 20.0s"));
    QCOMPARE(scene.view->recBadgeText(), QStringLiteral("● REC 00:12"));
    QCOMPARE(scene.view->maskText(), QString());
    QCOMPARE(scene.view->styleText(), QStringLiteral("· 风格「干练」"));
    QCOMPARE(scene.child<QLabel>("aiLiveSource")->text(), QStringLiteral("来自 ") + isolatedText(QStringLiteral("Codex")));
    QCOMPARE(scene.child<QLabel>("aiLiveTitle")->text(), QStringLiteral("装 Git"));
    QCOMPARE(scene.child<QLabel>("aiLiveStepsSummary")->text(), QStringLiteral("4 步 · 配音合计 22.0 秒"));
    QCOMPARE(scene.chips(), QStringLiteral("done now todo todo"));
    QCOMPARE(scene.view->takeoverText(), QStringLiteral("接管"));
    QVERIFY(takeover->isEnabled());
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    QVERIFY(pause->isEnabled());
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pauseClicks.count(), 1);
    QTest::mouseClick(takeover, Qt::LeftButton);
    QCOMPARE(takeoverClicks.count(), 1);

    // Taken over: the AI waits, the user's hand shows everywhere.
    scene.model.setTakenOver(true);
    QCOMPARE(scene.view->nowText(), QStringLiteral("你已接管 · AI 原地等待"));
    QCOMPARE(scene.view->maskText(), QStringLiteral("你已接管，AI 已停手"));
    QCOMPARE(scene.view->takeoverText(), QStringLiteral("交还"));
    QCOMPARE(scene.view->recBadgeText(), QStringLiteral("❚❚ 00:12"));
    QVERIFY(takeover->isEnabled());
    QVERIFY(!pause->isEnabled());
    QCOMPARE(scene.row(1).progressLook, QStringLiteral("held"));

    // Paused by the AI client: the pause button resumes.
    scene.model.setTakenOver(false);
    scene.model.handleEvent(QStringLiteral("state_changed"),
        { { QStringLiteral("owner"), QStringLiteral("ai") }, { QStringLiteral("state"), QStringLiteral("paused") } });
    QCOMPARE(scene.view->maskText(), QStringLiteral("已暂停"));
    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QVERIFY(pause->isEnabled());
    QCOMPARE(scene.row(1).badge, QStringLiteral("已暂停"));
    QCOMPARE(scene.row(1).badgeLook, QStringLiteral("warning"));
}

void TestAiLiveView::emergencyLatchResumesFromThePauseButton()
{
    Scene scene;
    auto* pause = scene.child<QPushButton>("aiLivePauseButton");
    QSignalSpy resumes(scene.view.get(), &AiLiveView::resumeEmergencyRequested);
    QSignalSpy pauses(scene.view.get(), &AiLiveView::pauseResumeRequested);
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    scene.model.setTakenOver(true);
    scene.model.setEmergencyLatched(true);

    QCOMPARE(pause->text(), QStringLiteral("继续"));
    QVERIFY(pause->isEnabled()); // even while taken over
    QVERIFY(!scene.child<QPushButton>("aiLiveTakeoverButton")->isEnabled());
    QCOMPARE(scene.view->maskText(), QStringLiteral("已急停，点继续恢复"));
    QCOMPARE(scene.view->nowText(), QStringLiteral("已急停 · AI 录制需你确认后继续"));
    QCOMPARE(scene.child<QLabel>("aiLiveNowSub")->text(), QStringLiteral("点「继续」恢复，AI 才能接着录"));
    QCOMPARE(scene.row(1).badge, QStringLiteral("已急停"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(resumes.count(), 1);
    QCOMPARE(pauses.count(), 0);

    // Released: the same button pauses again.
    scene.model.setTakenOver(false);
    scene.model.setEmergencyLatched(false);
    QCOMPARE(pause->text(), QStringLiteral("暂停"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(resumes.count(), 1);
    QCOMPARE(pauses.count(), 1);
}

void TestAiLiveView::stepDoneAndComposing()
{
    Scene scene;
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    QJsonObject done = stepEvent(QStringLiteral("b"));
    done.insert(QStringLiteral("content_ms"), 8000);
    scene.model.setTakenOver(true);
    scene.model.handleEvent(QStringLiteral("step_record_done"), done);
    QCOMPARE(scene.view->nowText(), QStringLiteral("本步已完成，等待下一步")); // also while taken over
    QCOMPARE(scene.child<QLabel>("aiLiveNowSub")->text(), QStringLiteral("第 2 步 · 已录 00:08"));
    QCOMPARE(scene.view->recBadgeText(), QString());
    QVERIFY(!scene.child<QPushButton>("aiLiveTakeoverButton")->isEnabled());
    QVERIFY(!scene.child<QPushButton>("aiLivePauseButton")->isEnabled());

    scene.model.setTakenOver(false);
    scene.model.handleEvent(QStringLiteral("compose_progress"),
        { { QStringLiteral("tutorial_id"), QStringLiteral("t1") }, { QStringLiteral("percent"), 42 } });
    QCOMPARE(scene.chips(), QStringLiteral("done done now todo"));
    QCOMPARE(scene.view->maskText(), QStringLiteral("合成中 42%"));
    QCOMPARE(scene.view->nowText(), QStringLiteral("AI 正在合成成片"));
    QCOMPARE(scene.child<QLabel>("aiLiveNowSub")->text(), QStringLiteral("42%"));
    QCOMPARE(scene.view->recBadgeText(), QString());
    QVERIFY(!scene.child<QPushButton>("aiLiveTakeoverButton")->isEnabled());
    QVERIFY(!scene.child<QPushButton>("aiLivePauseButton")->isEnabled());
    QVERIFY(scene.child<QPushButton>("aiLiveStopButton")->isEnabled());

    // The fourth stage is the user's: a finished compose ends the run, it is never "now".
    scene.model.handleEvent(QStringLiteral("compose_done"), { { QStringLiteral("work_id"), 7 } });
    QCOMPARE(scene.chips(), QStringLiteral("todo todo todo todo"));
}

void TestAiLiveView::stepRows()
{
    Scene scene;
    QJsonObject doneA = stepEvent(QStringLiteral("a"));
    doneA.insert(QStringLiteral("content_ms"), 3000);
    scene.model.handleEvent(QStringLiteral("step_record_done"), doneA);
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("c")));
    scene.model.setCurrentElapsedMs(5000);
    QCOMPARE(scene.rows().size(), 4);

    // A: recorded, longer than its voice: a full bar and its own numbers.
    QCOMPARE(scene.row(0).badge, QStringLiteral("已录"));
    QCOMPARE(scene.row(0).numberLook, QStringLiteral("recorded"));
    QVERIFY(scene.row(0).measured);
    QCOMPARE(scene.row(0).progress, 1000);
    QCOMPARE(scene.row(0).progressLook, QStringLiteral("done"));
    QCOMPARE(scene.row(0).nums, QStringLiteral("3.0 / 2.0s"));
    // B: voiced, not current: its voice length, no bar, no narration.
    QVERIFY(scene.row(1).beatShown);
    QCOMPARE(scene.row(1).beat, QStringLiteral("20.0s"));
    QVERIFY(!scene.row(1).measured);
    QVERIFY(scene.row(1).narration.isEmpty());
    // C: current without voice: "未配音" and the clock; its narration shown.
    QVERIFY(scene.row(2).current);
    QCOMPARE(scene.row(2).stepStatus, QStringLiteral("recording"));
    QCOMPARE(scene.row(2).numberLook, QStringLiteral("current"));
    QCOMPARE(scene.row(2).beat, QStringLiteral("未配音"));
    QCOMPARE(scene.row(2).nums, QStringLiteral("00:05"));
    QCOMPARE(scene.row(2).badge, QStringLiteral("录制中"));
    QCOMPARE(scene.row(2).badgeLook, QStringLiteral("recording"));
    QCOMPARE(scene.row(2).narration, QStringLiteral("先打开终端。"));
    QCOMPARE(scene.row(2).progress, 0);
    QCOMPARE(scene.row(2).progressLook, QStringLiteral("live"));
    // D: voiced with 0 ms: the head line alone.
    QCOMPARE(scene.row(3).badge, QStringLiteral("已配音"));
    QVERIFY(!scene.row(3).beatShown);
    QVERIFY(!scene.row(3).measured);
    QVERIFY(scene.list()->rowRect(3).height() < scene.list()->rowRect(1).height());
    QVERIFY(scene.list()->rowRect(1).height() < scene.list()->rowRect(2).height());

    // The current step moves to B: C gives up its narration and bar, B takes the progress.
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    scene.model.setCurrentElapsedMs(5000);
    QVERIFY(!scene.row(2).current);
    QVERIFY(scene.row(2).narration.isEmpty());
    QVERIFY(!scene.row(2).measured);
    QCOMPARE(scene.row(1).narration, QStringLiteral("先打开终端。"));
    QCOMPARE(scene.row(1).progress, 250);
    QCOMPARE(scene.row(1).nums, QStringLiteral("5.0 / 20.0s"));
    QVERIFY(scene.list()->rowRect(2).height() < scene.list()->rowRect(1).height());
}

// The rows as painted: each number circle in its look's colour.
void TestAiLiveView::rowsPaintTheirLooks()
{
    Scene scene;
    QJsonObject doneA = stepEvent(QStringLiteral("a"));
    doneA.insert(QStringLiteral("content_ms"), 3000);
    scene.model.handleEvent(QStringLiteral("step_record_done"), doneA);
    scene.model.handleEvent(QStringLiteral("step_record_started"), stepEvent(QStringLiteral("b")));
    QVERIFY(QTest::qWaitForWindowExposed(scene.view.get()));
    QTRY_VERIFY(scene.list()->height() >= scene.list()->rowRect(3).bottom());
    const QImage image = scene.list()->grab().toImage();
    // Left inside each number circle, clear of its digit.
    const auto circle = [&](int row) {
        const QRect r = scene.list()->rowRect(row);
        return image.pixelColor(r.left() + 12 + 4, r.top() + 12 + 11).name(QColor::HexRgb).toUpper();
    };
    QCOMPARE(circle(0), QStringLiteral("#E5F2EB")); // recorded: successSoft
    QCOMPARE(circle(1), QStringLiteral("#FBBF24")); // current: gold
    QCOMPARE(circle(2), QStringLiteral("#EEF0F2")); // plain: surface2
}

void TestAiLiveView::outsideTextIsPlain()
{
    LiveTutorial t = fourSteps();
    t.title = QStringLiteral("<b>标题</b>");
    t.style = QStringLiteral("<i>s</i>");
    t.steps[1].title = QStringLiteral("<a href=\"x\">B</a>");
    t.steps[1].narration = QStringLiteral("<u>旁白</u>");
    Scene scene({ t });
    QJsonObject event = stepEvent(QStringLiteral("b"));
    event.insert(QStringLiteral("client"), QStringLiteral("<img src=x>Codex"));
    scene.model.handleEvent(QStringLiteral("step_record_started"), event);

    QCOMPARE(scene.view->nowText(), QStringLiteral("AI 正在执行第 2 步：<a href=\"x\">B</a>"));
    QCOMPARE(scene.child<QLabel>("aiLiveSource")->text(), QStringLiteral("来自 ") + isolatedText(QStringLiteral("<img src=x>Codex")));
    for (const char* name : { "aiLiveSource", "aiLiveTitle", "aiLiveStyle", "aiLiveNow", "aiLiveNowSub", "aiLiveMask" })
        QVERIFY2(scene.child<QLabel>(name)->textFormat() == Qt::PlainText, name);
    // The step list paints its texts as they came.
    QCOMPARE(scene.row(1).title, QStringLiteral("<a href=\"x\">B</a>"));
    QCOMPARE(scene.row(1).narration, QStringLiteral("<u>旁白</u>"));
}

// The benchmark's take on a 200-step tutorial, each change followed by the event loop's own
// work (layout and paint): the GUI thread never stops beating for long. A first run, not
// measured, loads the fonts' faces as a running program has them already.
void TestAiLiveView::heartbeatWhileA200StepTakeRuns()
{
    Scene scene({ test::voicedTutorial(200) });
    QVERIFY(QTest::qWaitForWindowExposed(scene.view.get()));
    for (const test::LiveChange& change : test::twoMinuteTake(QStringLiteral("t-bench"), QStringLiteral("s7"))) {
        test::apply(scene.model, change);
        QCoreApplication::processEvents();
    }
    scene.model.dismiss();
    QVERIFY(scene.rows().isEmpty());

    test::GuiHeartbeat heartbeat;
    heartbeat.start();
    for (const test::LiveChange& change : test::twoMinuteTake(QStringLiteral("t-bench"), QStringLiteral("s100"))) {
        test::apply(scene.model, change);
        QCoreApplication::processEvents();
    }
    QCOMPARE(scene.rows().size(), 200);
    QCOMPARE(scene.row(99).stepStatus, QStringLiteral("recorded"));
    QTest::qWait(50);
    heartbeat.stop();
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 1000), heartbeat.figures());
}

ORVANTA_XVFB_ONLY_TEST_MAIN(TestAiLiveView)

#include "tst_ailive_view.moc"
