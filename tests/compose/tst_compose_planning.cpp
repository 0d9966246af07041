/*
 * Pins the arithmetic that fits a step's screen take to its narration at 30 frames per second, and
 * the rule chosen when the two lengths differ. Tables of millisecond lengths go through planStep,
 * and the resulting plan is compared field by field. Other tests feed made-up showinfo log lines
 * to the parsers that find where a take stops moving. The last ones lay planned steps on one
 * timeline and put a plan into words. The tests keep no state between them, so they can run in any
 * order.
 */
#include "compose/StepPlanner.h"

#include <QtTest>

using namespace orvanta::services::compose;

// describe_data() puts whole StepPlan values into a data column, which needs a type known to Qt's
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(orvanta::services::compose::StepPlan)

class ComposePlanningTest : public QObject
{
    Q_OBJECT
private slots:
    void frameArithmetic();
    void rules_data();
    void rules();
    void tooLongWarning();
    void stepSource_data();
    void stepSource();
    void changeTimes();
    void staticTail_data();
    void staticTail();
    void timeline();
    void describe_data();
    void describe();
};

void ComposePlanningTest::frameArithmetic()
{
    // 5000 × 30 / 1000 is exactly 150, so rounding up adds nothing; 5001 ms gives 150.03 and takes
    // one frame more.
    QCOMPARE(ceilFrames(5000), 150);
    QCOMPARE(ceilFrames(5001), 151); // a narration keeps its last partial frame
    // 1010 ms is 30.3 frames and 1017 ms is 30.51, one on either side of the half.
    QCOMPARE(roundFrames(1010), 30);
    QCOMPARE(roundFrames(1017), 31);
    // The way back rounds to the nearest millisecond: 203 frames last 6766.67 ms, 901 frames
    // 30033.33 ms.
    QCOMPARE(msOfFrames(203), 6767);
    QCOMPARE(msOfFrames(398), 13267);
    QCOMPARE(msOfFrames(901), 30033);
}

void ComposePlanningTest::rules_data()
{
    QTest::addColumn<qint64>("take");
    QTest::addColumn<qint64>("voice");
    QTest::addColumn<qint64>("tail");
    QTest::addColumn<bool>("trimTail");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("freeze");

    QTest::newRow("exact") << 5000LL << 5000LL << -1LL << true << "exact" << 5000LL << 1.0 << 150LL << 0LL;
    // The narration is rounded up (30.3 to 31 frames) but the take to the nearest (30), so equal
    // lengths can still need one frozen frame.
    QTest::newRow("exact rounding freezes one")
        << 1010LL << 1010LL << -1LL << true << "exact" << 1010LL << 1.0 << 31LL << 1LL;
    QTest::newRow("freeze") << 4000LL << 5000LL << -1LL << true << "freeze" << 4000LL << 1.0 << 150LL << 30LL;
    // 7500 / 5000 is exactly 1.5, and the limit itself is still allowed. The next row, at 1.52,
    // keeps normal speed and its full 228 frames.
    QTest::newRow("speed at the limit") << 7500LL << 5000LL << -1LL << true << "speed" << 7500LL << 1.5 << 150LL << 0LL;
    QTest::newRow("too long") << 7600LL << 5000LL << -1LL << true << "too_long" << 7600LL << 1.0 << 228LL << 0LL;
    // The picture is still from 4000 ms on, but the cut is made at 5000 ms so that the take still
    // covers the narration.
    QTest::newRow("trim") << 9000LL << 5000LL << 4000LL << true << "trim" << 5000LL << 1.0 << 150LL << 0LL;
    // Movement lasts beyond the narration, so the cut goes to 6000 ms and the rest is sped up by
    // 6000 / 5000 = 1.2.
    QTest::newRow("trim speed") << 9000LL << 5000LL << 6000LL << true << "trim_speed" << 6000LL << 1.2 << 150LL << 0LL;
    // Even after the cut 8000 / 5000 = 1.6 is over the limit. The cut stays, though: 240 frames,
    // not 270.
    QTest::newRow("trimmed still too long")
        << 9000LL << 5000LL << 8000LL << true << "too_long" << 8000LL << 1.0 << 240LL << 0LL;
    QTest::newRow("trimming off") << 7000LL << 5000LL << 4000LL << false << "speed" << 7000LL << 1.4 << 150LL << 0LL;
    // A tail that starts where the take ends has nothing to cut, so the result is the same as with
    // trimming off.
    QTest::newRow("tail at the end ignored")
        << 7000LL << 5000LL << 7000LL << true << "speed" << 7000LL << 1.4 << 150LL << 0LL;
    // Lengths from an edited tutorial.json: the frames past 32 bits are counted, not wrapped.
    QTest::newRow("a take of 10^12 ms") << 1000000000000LL << 5000LL << -1LL << true << "too_long" << 1000000000000LL
                                        << 1.0 << 30000000000LL << 0LL;
    // The narration needs 30000000000 frames and the take gives 150; the difference is frozen.
    QTest::newRow("a narration of 10^12 ms")
        << 5000LL << 1000000000000LL << -1LL << true << "freeze" << 5000LL << 1.0 << 30000000000LL << 29999999850LL;
}

void ComposePlanningTest::rules()
{
    QFETCH(qint64, take);
    QFETCH(qint64, voice);
    QFETCH(qint64, tail);
    QFETCH(bool, trimTail);
    Policy policy;
    policy.trimStaticTail = trimTail;
    const StepPlan plan = planStep(take, voice, tail, policy);
    // QTEST compares with the named column of the current row, using the type of its first
    // argument, so a plan field and its column must have the same type.
    QTEST(plan.rule, "rule");
    QTEST(plan.usedMs, "used");
    QTEST(plan.speed, "speed");
    QTEST(plan.frames, "frames");
    QTEST(plan.freezeFrames, "freeze");
    QCOMPARE(plan.takeMs, take);
    QCOMPARE(plan.voiceMs, voice);
}

void ComposePlanningTest::tooLongWarning()
{
    const Policy policy;
    // The gap in the text is 7.6 - 5.0 = 2.6 seconds, and the ratio is 7600 / 5000 = 1.52.
    QCOMPARE(planStep(7600, 5000, -1, policy).warning,
        QStringLiteral("画面 7.6 秒是配音 5.0 秒的 1.52 倍，超过 1.5 倍加速上限，按原速合成，配音后会留出 2.6 秒空档；"
                       "建议重录这一步，操作更紧凑些"));
    // After a trim the text states the shortened length, 8.0 seconds and not 9.0, and says that
    // the still end is already gone.
    QVERIFY(
        planStep(9000, 5000, 8000, policy).warning.startsWith(QStringLiteral("画面 8.0 秒（已裁掉末尾静止）是配音")));
    QVERIFY(planStep(7500, 5000, -1, policy).warning.isEmpty());
}

// Here the take has a lead to cut off first, and may be bound to a time window. The plan columns
// are measured after the lead cut.
void ComposePlanningTest::stepSource_data()
{
    QTest::addColumn<qint64>("take");
    QTest::addColumn<qint64>("lead");
    QTest::addColumn<qint64>("tail");
    QTest::addColumn<bool>("window");
    QTest::addColumn<qint64>("voice");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<qint64>("planTake");
    QTest::addColumn<qint64>("planLead");
    QTest::addColumn<qint64>("planTail");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("freeze");
    QTest::addColumn<bool>("leadSkipped");

    QTest::newRow("lead cut") << 10000LL << 2000LL << -1LL << false << 8000LL << "exact" << 8000LL << 2000LL << -1LL
                              << 8000LL << 240LL << 0LL << false;
    // The tail is given from the start of the file, so it moves by the lead: 7000 - 2000 = 5000.
    QTest::newRow("tail moves with the lead") << 10000LL << 2000LL << 7000LL << false << 5000LL << "trim" << 8000LL
                                              << 2000LL << 5000LL << 5000LL << 150LL << 0LL << false;
    // Giving up the lead cut also gives up the window: the step is planned as a plain take of
    // 10000 ms.
    QTest::newRow("50 ms left: no lead cut") << 10000LL << 9950LL << -1LL << true << 10000LL << "exact" << 10000LL
                                             << 0LL << -1LL << 10000LL << 300LL << 0LL << true;
    QTest::newRow("lead past the end") << 10000LL << 12000LL << -1LL << false << 10000LL << "exact" << 10000LL << 0LL
                                       << -1LL << 10000LL << 300LL << 0LL << true;
    // Together with the 50 ms row this brackets the smallest remainder accepted. 67 ms is 2.01
    // frames: 3 for the narration, 2 for the take, so one is frozen.
    QTest::newRow("67 ms left is enough") << 10000LL << 9933LL << -1LL << false << 67LL << "exact" << 67LL << 9933LL
                                          << -1LL << 67LL << 3LL << 1LL << false;
    // A window keeps the narration plus 300 ms: 5000 + 300 = 5300 ms, or 159 frames. The still
    // tail passed in is dropped from the plan.
    QTest::newRow("window trim") << 10000LL << 2000LL << 3000LL << true << 5000LL << "window_trim" << 8000LL << 2000LL
                                 << -1LL << 5300LL << 159LL << 0LL << false;
    // 5200 ms is less than the 5300 ms allowed, so the take is used whole, without a speed-up.
    QTest::newRow("window") << 7200LL << 2000LL << -1LL << true << 5000LL << "window" << 5200LL << 2000LL << -1LL
                            << 5200LL << 156LL << 0LL << false;
    QTest::newRow("window freeze") << 6000LL << 2000LL << -1LL << true << 5000LL << "window_freeze" << 4000LL << 2000LL
                                   << -1LL << 4000LL << 150LL << 30LL << false;
}

void ComposePlanningTest::stepSource()
{
    QFETCH(qint64, take);
    QFETCH(qint64, lead);
    QFETCH(qint64, tail);
    QFETCH(bool, window);
    QFETCH(qint64, voice);
    QFETCH(qint64, planLead);
    QFETCH(bool, leadSkipped);
    // The braces follow the order of StepSource's members; lead and tail are neighbours of the
    // same kind, so a swap would still compile.
    const StepPlan plan = planStep(StepSource { take, lead, tail, window }, voice, Policy());
    QTEST(plan.rule, "rule");
    QTEST(plan.takeMs, "planTake");
    QCOMPARE(plan.leadMs, planLead);
    QTEST(plan.staticTailMs, "planTail");
    QTEST(plan.usedMs, "used");
    QTEST(plan.frames, "frames");
    QTEST(plan.freezeFrames, "freeze");
    QCOMPARE(plan.window, window && !leadSkipped);
    if (leadSkipped) {
        // The text shows the lead capped at the take's length: a lead of 12000 ms in a take of
        // 10000 ms is reported as 10000.
        QCOMPARE(plan.warning,
            QStringLiteral("lead_trim_skipped — 前导 %1 ms 几乎等于画面全长 %2 ms，裁掉后取不到画面，这一步没有裁前导"
                           "（从第 0 帧起）。多半是 content_start_epoch_ms 传错了，建议重录这一步")
                .arg(std::min(lead, take))
                .arg(take));
    } else {
        QVERIFY(plan.warning.isEmpty());
    }
}

// Builds a log with one showinfo line per frame from pairs of frame number and time in seconds.
// The first line is ordinary ffmpeg output that the parser has to pass over.
static QString showinfo(const QList<QPair<int, double>>& frames)
{
    QString text = QStringLiteral("Input #0, mov,mp4 ...\n");
    for (const auto& [n, t] : frames) {
        text += QStringLiteral("[Parsed_showinfo_9 @ 0x55] n:%1 pts:%2 pts_time:%3 duration:512 fmt:gray\n")
                    .arg(n)
                    .arg(qint64(t * 15360))
                    .arg(t);
    }
    return text;
}

void ComposePlanningTest::changeTimes()
{
    QCOMPARE(changeTimesMs(showinfo({ { 0, 0 }, { 1, 1.2 }, { 2, 1.7333 } })), (QList<qint64> { 0, 1200, 1733 }));
    // Measured from the first frame's time when it is frame 0; earlier times become 0.
    QCOMPARE(changeTimesMs(showinfo({ { 0, 2.5 }, { 1, 2.0 }, { 2, 3.75 } })), (QList<qint64> { 0, 0, 1250 }));
    // The first line seen is frame 3, not frame 0, so there is no start to subtract and the times
    // stay as they are.
    QCOMPARE(changeTimesMs(showinfo({ { 3, 2.5 }, { 4, 3.0 } })), (QList<qint64> { 2500, 3000 }));
    QVERIFY(changeTimesMs(QStringLiteral("frame=  10 fps=0.0")).isEmpty());
    QCOMPARE(lastMeaningfulChangeMs({}), -1);
    // After 1200 the gaps are 530 ms four times over, as with a blinking cursor, so the last real
    // change is 1200.
    QCOMPARE(lastMeaningfulChangeMs({ 0, 1200, 1730, 2260, 2790, 3320 }), 1200); // an even beat counts as still
    QCOMPARE(lastMeaningfulChangeMs({ 0, 1200, 1730, 2260 }), 2260); // two regular gaps are not a beat
    QCOMPARE(lastMeaningfulChangeMs({ 0, 1000, 1400, 2000, 2400, 3000 }), 3000); // uneven: 400/600 differ by 200
    QCOMPARE(
        lastChangeMs(showinfo({ { 0, 0 }, { 1, 1.2 }, { 2, 1.73 }, { 3, 2.26 }, { 4, 2.79 }, { 5, 3.32 } })), 1200);
}

// The tail starts 500 ms after the last change and counts if at least 400 ms remain: 5200 + 500
// leaves 300 and is refused, 5100 + 500 leaves exactly 400.
void ComposePlanningTest::staticTail_data()
{
    QTest::addColumn<double>("lastChange");
    QTest::addColumn<qint64>("take");
    QTest::addColumn<qint64>("tail");
    QTest::newRow("300 ms left") << 5.2 << 6000LL << -1LL;
    QTest::newRow("exactly 400 ms left") << 5.1 << 6000LL << 5600LL;
    QTest::newRow("long still tail") << 2.0 << 6000LL << 2500LL;
}

void ComposePlanningTest::staticTail()
{
    QFETCH(double, lastChange);
    QFETCH(qint64, take);
    QTEST(parseStaticTailStart(showinfo({ { 0, 0 }, { 1, lastChange } }), take), "tail");
    QCOMPARE(parseStaticTailStart(QString(), take), -1);
}

void ComposePlanningTest::timeline()
{
    QList<StepPlan> plans(3);
    plans[0].frames = 150;
    plans[1].frames = 90;
    plans[2].frames = 120;
    // The first slot is 45 + 150 + 8 = 203 frames, the middle one 90 + 8 = 98 and the last 120 +
    // 45 = 165. The last has no 8 frames after it, and the sum is 466.
    const Timeline t = buildTimeline(plans, 45, 45, 8);
    QCOMPARE(t.totalFrames, 466);
    QCOMPARE(t.stepSlots.size(), 3);
    const int expected[3][4] = { { 0, 45, 150, 203 }, { 203, 203, 90, 98 }, { 301, 301, 120, 165 } };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(t.stepSlots[i].startFrame, expected[i][0]);
        QCOMPARE(t.stepSlots[i].contentStartFrame, expected[i][1]);
        QCOMPARE(t.stepSlots[i].contentFrames, expected[i][2]);
        QCOMPARE(t.stepSlots[i].slotFrames, expected[i][3]);
    }
    // A lone step gets both ends and no gap: 45 + 150 + 45 = 240.
    const Timeline one = buildTimeline(plans.mid(0, 1), 45, 45, 8);
    QCOMPARE(one.stepSlots.size(), 1);
    QCOMPARE(one.stepSlots[0].slotFrames, 240);
    QCOMPARE(buildTimeline({}, 45, 45, 8).totalFrames, 0);
}

void ComposePlanningTest::describe_data()
{
    QTest::addColumn<StepPlan>("plan");
    QTest::addColumn<QString>("text");
    const Policy policy;
    QTest::newRow("nothing") << planStep(5000, 5000, -1, policy) << QString();
    QTest::newRow("trim") << planStep(9000, 5000, 4000, policy) << QStringLiteral("裁掉末尾静止 4000 ms（规则 trim）");
    // 5000 of 7500 ms are kept, which cuts 2500, and 5000 / 4000 gives the speed of 1.25.
    QTest::newRow("trim speed") << planStep(7500, 4000, 5000,
        policy) << QStringLiteral("整步加速 1.25 倍（动作会比口播提前）；裁掉末尾静止 2500 ms（规则 trim_speed）");
    // The 30 frozen frames are put into words as 1000 ms.
    QTest::newRow("freeze") << planStep(4000, 5000, -1, policy)
                            << QStringLiteral("画面比配音短，末帧冻结 1000 ms（规则 freeze）");
    // 8000 - (5000 + 300) leaves 2700 ms to cut.
    QTest::newRow("window trim") << planStep(StepSource { 8000, 0, -1, true }, 5000, policy)
                                 << QStringLiteral("按时间窗（配音 + 300 ms）裁掉末尾 2700 ms（规则 window_trim）");
}

void ComposePlanningTest::describe()
{
    QFETCH(StepPlan, plan);
    QTEST(describeAdjustment(plan), "text");
}

// The tests need no event loop, so no application object is made. The moc output is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(ComposePlanningTest)
#include "tst_compose_planning.moc"
