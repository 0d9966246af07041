/*
 * Checks how raw cuts become a gapless plan of keep and cut items, how overlapping cuts are
 * merged, and how a user's own cut is worked into an existing plan. The CutPlanService functions
 * used here are called without a service object or stored data. Plans are compared as text lines
 * holding number, type, range, reason and acceptance, so a wrong split, label or renumbering shows
 * up directly.
 */
#include "cut/CutPlanService.h"

#include <QtTest>

using namespace orvanta::services::cut;
using orvanta::database::CutDecision;

namespace
{

// The last two values are the manual and suggested flags; both are off, so the cut takes effect
// without confirmation.
RawCut firm(qint64 startMs, qint64 endMs, const QString& reason = QStringLiteral("silence"), double confidence = 1.0)
{
    return { startMs, endMs, reason, confidence, false, false };
}

// Differs from `firm` by the suggested flag, which turns up in the plan as an unaccepted cut item.
RawCut suggestion(qint64 startMs, qint64 endMs)
{
    return { startMs, endMs, QStringLiteral("retake:重说见 00:09"), 0.7, false, true };
}

// "seq type start-end reason accepted" per item.
QStringList describeItems(const QList<CutDecision::Item>& items)
{
    QStringList out;
    for (const CutDecision::Item& item : items)
        out << QStringLiteral("%1 %2 %3-%4 %5%6")
                   .arg(item.seq)
                   .arg(item.decisionType)
                   .arg(item.startMs)
                   .arg(item.endMs)
                   .arg(item.reason)
                   .arg(item.accepted ? QString() : QStringLiteral(" (unaccepted)"));
    return out;
}

} // namespace

class TestCutLayout : public QObject
{
    Q_OBJECT
private slots:
    void buildEdl_data();
    void buildEdl();
    void mergeKeepsTheManualReasonAndTheLowerConfidence();
    void insertUserCut();
};

void TestCutLayout::buildEdl_data()
{
    QTest::addColumn<QList<RawCut>>("cuts");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("cut at the start") << QList<RawCut> { firm(0, 4000) } << qint64(10000)
                                      << QStringList { "0 cut 0-4000 silence", "1 keep 4000-10000 正文" };
    // A recording without cuts is one 正文 item. The label 开场 goes to a keep that starts at 0 and is
    // followed by a cut, as the next row shows.
    QTest::newRow("no cuts") << QList<RawCut> {} << qint64(10000) << QStringList { "0 keep 0-10000 正文" };
    QTest::newRow("opening keep") << QList<RawCut> { firm(3000, 4000) } << qint64(10000)
                                  << QStringList { "0 keep 0-3000 开场", "1 cut 3000-4000 silence",
                                         "2 keep 4000-10000 正文" };
    QTest::newRow("zero duration") << QList<RawCut> { firm(0, 4000) } << qint64(0) << QStringList {};
    // The 150 ms left between the two cuts is swallowed and they become 1000-3000. With 250 ms, in
    // the next row, the remainder is long enough to stay as a keep of its own.
    QTest::newRow("firm cuts 150 ms apart join")
        << QList<RawCut> { firm(1000, 2000), firm(2150, 3000) } << qint64(4000)
        << QStringList { "0 keep 0-1000 开场", "1 cut 1000-3000 silence", "2 keep 3000-4000 正文" };
    QTest::newRow("firm cuts 250 ms apart stay apart")
        << QList<RawCut> { firm(1000, 2000), firm(2250, 3000) } << qint64(4000)
        << QStringList { "0 keep 0-1000 开场", "1 cut 1000-2000 silence", "2 keep 2000-2250 正文",
               "3 cut 2250-3000 silence", "4 keep 3000-4000 正文" };
    // The firm cut splits the suggestion into 1000-2000 and 3000-5000. Both pieces keep the reason
    // and still wait for confirmation, while the middle is cut at once.
    QTest::newRow("suggestion around a firm cut")
        << QList<RawCut> { suggestion(1000, 5000), firm(2000, 3000) } << qint64(6000)
        << QStringList { "0 keep 0-1000 开场", "1 cut 1000-2000 retake:重说见 00:09 (unaccepted)",
               "2 cut 2000-3000 silence", "3 cut 3000-5000 retake:重说见 00:09 (unaccepted)", "4 keep 5000-6000 正文" };
    // A suggestion wholly covered by a firm cut has nothing left to confirm and vanishes.
    QTest::newRow("suggestion inside a firm cut")
        << QList<RawCut> { suggestion(2200, 2800), firm(2000, 3000) } << qint64(4000)
        << QStringList { "0 keep 0-2000 开场", "1 cut 2000-3000 silence", "2 keep 3000-4000 正文" };
    // With a duration of 3700 the start -500 becomes 0, the end 3800 becomes 3700, and the cut
    // from 4100 lies wholly outside and is dropped.
    QTest::newRow("clipped to the recording")
        << QList<RawCut> { firm(-500, 1000), firm(3500, 3800), firm(4100, 4500) } << qint64(3700)
        << QStringList { "0 cut 0-1000 silence", "1 keep 1000-3500 正文", "2 cut 3500-3700 silence" };
}

void TestCutLayout::buildEdl()
{
    QFETCH(QList<RawCut>, cuts);
    QFETCH(qint64, duration);
    QFETCH(QStringList, expected);
    QCOMPARE(describeItems(CutPlanService::buildEdl(cuts, duration)), expected);
}

void TestCutLayout::mergeKeepsTheManualReasonAndTheLowerConfidence()
{
    RawCut manual { 1000, 3000, QStringLiteral("手动标记：剪掉刚才"), 1.0, true, false };
    // The two overlap from 2000 to 3000, and the union ends at 4000. The manual cut supplies the
    // reason and the flag, the filler cut the lower confidence.
    QList<RawCut> merged = CutPlanService::mergeCuts({ firm(2000, 4000, "filler:嗯", 0.9), manual }, 0);
    QCOMPARE(merged.size(), 1);
    QCOMPARE(merged.first().reason, manual.reason);
    QCOMPARE(merged.first().confidence, 0.9);
    QCOMPARE(merged.first().endMs, 4000);
    QVERIFY(merged.first().manual);

    // Reason and confidence come from different cuts here: the reason from the one with 0.9, the
    // confidence from the one with 0.8.
    merged = CutPlanService::mergeCuts({ firm(0, 1000, "stutter:我", 0.8), firm(1000, 1500, "filler:嗯", 0.9) }, 0);
    QCOMPARE(merged.size(), 1); // touching cuts join even with no gap
    QCOMPARE(merged.first().reason, QStringLiteral("filler:嗯"));
    QCOMPARE(merged.first().confidence, 0.8);

    // Firm wins when mergeCuts joins a suggestion with a firm cut, so suggestions that must stay
    // open for confirmation cannot simply be merged with firm cuts.
    merged = CutPlanService::mergeCuts({ suggestion(0, 1000), firm(500, 1500) }, 0);
    QVERIFY(!merged.first().suggested);
}

void TestCutLayout::insertUserCut()
{
    // The unaccepted cut in the middle has to survive: the user's range 2000-6000 is laid around
    // it as 2000-3000 and 4000-6000, the keeps shrink to 0-2000 and 6000-10000, and the items are
    // numbered anew.
    const QList<CutDecision::Item> plan { { 0, "keep", 0, 3000, "开场", 1.0, true },
        { 1, "cut", 3000, 4000, "retake:重说见 00:05", 0.7, false }, { 2, "keep", 4000, 10000, "正文", 1.0, true } };
    const QString text = CutPlanService::textCutReason();
    QCOMPARE(describeItems(CutPlanService::insertUserCut(plan, 2000, 6000, 10000)),
        (QStringList { "0 keep 0-2000 开场", "1 cut 2000-3000 " + text, "2 cut 3000-4000 retake:重说见 00:05",
            "3 cut 4000-6000 " + text, "4 keep 6000-10000 正文" }));

    // Splitting the only keep also renames its first part from 正文 to 开场, so labels follow the new
    // layout.
    const QList<CutDecision::Item> whole { { 0, "keep", 0, 10000, "正文", 1.0, true } };
    QCOMPARE(describeItems(CutPlanService::insertUserCut(whole, 1000, 2000, 10000)),
        (QStringList { "0 keep 0-1000 开场", "1 cut 1000-2000 " + text, "2 keep 2000-10000 正文" }));

    // Clipped to the recording, a range that starts at its end is empty, and like the zero-length
    // range below it leaves the plan unchanged.
    QCOMPARE(describeItems(CutPlanService::insertUserCut(whole, 10000, 12000, 10000)), describeItems(whole));
    QCOMPARE(describeItems(CutPlanService::insertUserCut(whole, 3000, 3000, 10000)), describeItems(whole));
}

QTEST_GUILESS_MAIN(TestCutLayout)
#include "tst_cut_layout.moc"
