/*
 * Checks how planSegments() splits a duration in milliseconds into spans no longer than a maximum,
 * moving a cut into a nearby silence where there is one. The rows of plans_data() feed plans(),
 * which writes the resulting spans as one line of text and compares it with the expected line.
 * spansAreContiguousAndBounded() instead runs one long plan with the default options and checks
 * its properties, not its exact cuts.
 */
#include "speech/SegmentPlanner.h"

#include <QtTest>

using namespace orvanta::services::asr;
using orvanta::services::cut::SilenceRegion;

using Silences = QList<SilenceRegion>;

namespace
{

// Joins the spans as "start-end" pairs, so a failed comparison prints the whole plan. An empty
// plan gives an empty string, which the "zero" and "negative" rows expect.
QString describe(const QList<AudioSegmentSpan>& spans)
{
    QStringList parts;
    for (const AudioSegmentSpan& s : spans)
        parts << QStringLiteral("%1-%2").arg(s.startMs).arg(s.endMs);
    return parts.join(' ');
}

} // namespace

class TestSegmentPlanner : public QObject
{
    Q_OBJECT
private slots:
    void plans_data();
    void plans();
    void spansAreContiguousAndBounded();
};

void TestSegmentPlanner::plans_data()
{
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<Silences>("silences");
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<qint64>("windowMs");
    QTest::addColumn<QString>("spans");

    const qint64 max = 1800000;
    // With this pair the first cut is searched from 1800000 - 180000 = 1620000 up to 1800000.
    const qint64 window = 180000;
    QTest::newRow("zero") << qint64(0) << Silences() << max << window << "";
    QTest::newRow("negative") << qint64(-5) << Silences() << max << window << "";
    QTest::newRow("exactly max") << max << Silences() << max << window << "0-1800000";
    QTest::newRow("one hour") << qint64(3600000) << Silences() << max << window << "0-1800000 1800000-3600000";
    // The last millisecond gets a span of its own, since adding it to the second span would exceed
    // the maximum.
    QTest::newRow("just over an hour") << qint64(3600001) << Silences() << max << window
                                       << "0-1800000 1800000-3600000 3600000-3600001";
    // The cut goes to the middle of the silence: (1700000 + 1760000) / 2 = 1730000.
    QTest::newRow("pause near 30 min") << qint64(2400000) << Silences { { 1700000, 1760000, false } } << max << window
                                       << "0-1730000 1730000-2400000";
    // Only the part inside the search range counts, so the middle is (1620000 + 1650000) / 2 =
    // 1635000 and not 1625000.
    QTest::newRow("clipped at range start") << qint64(2400000) << Silences { { 1600000, 1650000, false } } << max
                                            << window << "0-1635000 1635000-2400000";
    QTest::newRow("clipped at nominal end") << qint64(2400000) << Silences { { 1790000, 1900000, true } } << max
                                            << window << "0-1795000 1795000-2400000";
    // 50 s of silence beats 10 s, although the shorter one lies closer to the maximum.
    QTest::newRow("longest wins") << qint64(2400000)
                                  << Silences { { 1650000, 1700000, false }, { 1750000, 1760000, false } } << max
                                  << window << "0-1675000 1675000-2400000";
    QTest::newRow("equal length: later wins")
        << qint64(2400000) << Silences { { 1650000, 1660000, false }, { 1750000, 1760000, false } } << max << window
        << "0-1755000 1755000-2400000";
    // Both silences lie wholly outside 1620000 to 1800000 or only touch its end, so the cut falls
    // back to the maximum itself.
    QTest::newRow("outside the range") << qint64(2400000)
                                       << Silences { { 1000000, 1619000, true }, { 1800000, 1900000, true } } << max
                                       << window << "0-1800000 1800000-2400000";
    QTest::newRow("max raised to 1000") << qint64(2500) << Silences() << qint64(500) << qint64(0)
                                        << "0-1000 1000-2000 2000-2500";
    QTest::newRow("negative window cuts at max") << qint64(2400000) << Silences { { 1700000, 1760000, false } }
                                                 << max << qint64(-1) << "0-1800000 1800000-2400000";
    // The window is at most half of max: a silence at 5 s of a 10 s max is outside it.
    QTest::newRow("window halved") << qint64(15000) << Silences { { 4000, 4990, false }, { 6000, 6200, false } }
                                   << qint64(10000) << qint64(9000) << "0-6100 6100-15000";
    // The second cut is searched from the first one on.
    QTest::newRow("chained cuts") << qint64(5000000)
                                  << Silences { { 1700000, 1760000, false }, { 3400000, 3420000, false } } << max
                                  << window << "0-1730000 1730000-3410000 3410000-5000000";
}

void TestSegmentPlanner::plans()
{
    QFETCH(qint64, duration);
    QFETCH(Silences, silences);
    QFETCH(qint64, maxMs);
    QFETCH(qint64, windowMs);
    QFETCH(QString, spans);
    QCOMPARE(describe(planSegments(duration, silences, { maxMs, windowMs })), spans);
}

void TestSegmentPlanner::spansAreContiguousAndBounded()
{
    // Silences everywhere: every cut lands early in its range, and the plan still advances.
    Silences silences;
    for (qint64 t = 0; t < 10000000; t += 7000)
        silences.append({ t, t + 900, false });
    const QList<AudioSegmentSpan> spans = planSegments(10000000, silences, SegmentPlanOptions());
    // 10000000 / 1800000 is about 5.6, so a plan that respects the maximum needs at least six
    // spans.
    QVERIFY(spans.size() >= 6);
    QCOMPARE(spans.first().startMs, 0);
    QCOMPARE(spans.last().endMs, 10000000);
    for (int i = 0; i < spans.size(); ++i) {
        const qint64 length = spans[i].endMs - spans[i].startMs;
        QVERIFY(length <= 1800000);
        if (i + 1 < spans.size()) {
            QCOMPARE(spans[i].endMs, spans[i + 1].startMs);
            // A cut never goes back further than the window, so a span has at least 1620000 ms.
            // The last span is exempt because it takes whatever remains.
            QVERIFY(length >= 1800000 - 180000);
        }
    }
}

QTEST_GUILESS_MAIN(TestSegmentPlanner)
#include "tst_segmentplanner.moc"
