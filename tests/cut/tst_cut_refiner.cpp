/*
 * Checks how raw cuts are fitted to spoken words and to the loudness around them. Automatic
 * silence and pause cuts are split so that they leave words alone, while manual and other cuts get
 * new edges in the gaps beside the words they hold. Those edges come from the quietest window of a
 * gap, or its midpoint when there are no levels. Word times are prepared separately, by flattening
 * nested words and tightening long ones. Levels are one dB value per 50 ms window, so window i
 * covers i*50 up to (i+1)*50 ms.
 */
#include "cut/CutRefiner.h"

#include <QtTest>

using namespace orvanta::services::cut;

namespace
{

RawCut cut(qint64 startMs, qint64 endMs, const QString& reason, bool manual = false)
{
    return { startMs, endMs, reason, 0.9, manual, false };
}

// Joins the bounds in list order, so a comparison also catches reordered cuts. An empty list gives
// empty text, which is what the rows for vanished cuts expect.
QString spans(const QList<RawCut>& cuts)
{
    QStringList out;
    for (const RawCut& c : cuts)
        out << QStringLiteral("%1-%2").arg(c.startMs).arg(c.endMs);
    return out.join(QLatin1Char(' '));
}

// An envelope of `count` windows at -80 dB with the windows in [from, to] at -20 dB.
QList<double> envelope(int count, int from, int to)
{
    // Both ends are inclusive, and `to` must stay below `count` because the loop indexes without a
    // check.
    QList<double> levels(count, -80.0);
    for (int i = from; i <= to; ++i)
        levels[i] = -20.0;
    return levels;
}

} // namespace

class TestCutRefiner : public QObject
{
    Q_OBJECT
private slots:
    void withoutWordsNothingChanges();
    void silenceSplitAroundWords_data();
    void silenceSplitAroundWords();
    void otherCutsAreReboundedOnWords();
    void quietestPoint_data();
    void quietestPoint();
    void longWordsAreTightened();
    void emptyWordsAreDroppedFromTightening();
};

void TestCutRefiner::withoutWordsNothingChanges()
{
    // The second cut lies inside the first. Without words, overlapping cuts are neither merged nor
    // split.
    const QList<RawCut> cuts { cut(0, 5000, "silence"), cut(100, 200, "filler:嗯") };
    QCOMPARE(spans(CutRefiner::refine(cuts, {}, {})), spans(cuts));
}

void TestCutRefiner::silenceSplitAroundWords_data()
{
    QTest::addColumn<RawCut>("input");
    QTest::addColumn<QList<WordSpan>>("words");
    QTest::addColumn<QString>("expected");

    // The word keeps a margin of 80 ms before and 120 ms after: 2000 - 80 = 1920 and 2500 + 120 =
    // 2620.
    QTest::newRow("split around one word")
        << cut(0, 5000, "silence") << QList<WordSpan> { { 2000, 2500, "x", {} } } << QStringLiteral("0-1920 2620-5000");
    // The margins leave 1000-1220 in front, and 1400 + 120 = 1520 is past the cut's end. The
    // remaining 220 ms is too short to keep.
    QTest::newRow("pieces too short vanish")
        << cut(1000, 1500, "pause") << QList<WordSpan> { { 1300, 1400, "x", {} } } << QString();
    QTest::newRow("untouched silence stays whole")
        << cut(1000, 2000, "silence") << QList<WordSpan> { { 5000, 5200, "x", {} } } << QStringLiteral("1000-2000");
    QTest::newRow("short untouched silence vanishes once there are words")
        << cut(1000, 1200, "silence") << QList<WordSpan> { { 5000, 5200, "x", {} } } << QString();
    // The word's middle, 1600, is inside the cut. With no neighbouring words the gaps end at the
    // cut's own edges: the midpoint of 1000-1500 is 1250 and that of 1700-3000 is 2350.
    QTest::newRow("a manual silence is re-bounded, not split") << cut(1000, 3000, "silence",
        true) << QList<WordSpan> { { 1500, 1700, "x", {} } } << QStringLiteral("1250-2350");
}

void TestCutRefiner::silenceSplitAroundWords()
{
    QFETCH(RawCut, input);
    QFETCH(QList<WordSpan>, words);
    QFETCH(QString, expected);
    const QList<RawCut> out = CutRefiner::refine({ input }, words, {});
    QCOMPARE(spans(out), expected);
    // Each piece of a split must inherit the reason and manual flag of the cut it came from.
    for (const RawCut& piece : out) {
        QCOMPARE(piece.reason, input.reason);
        QCOMPARE(piece.manual, input.manual);
    }
}

void TestCutRefiner::otherCutsAreReboundedOnWords()
{
    // The gaps around the middle word stop at its neighbours' margins: 800 + 120 = 920 and 1600 -
    // 80 = 1520. For the cut 700-1150, the word middles 400 and 1200 both fall outside.
    const QList<WordSpan> words { { 0, 800, "前", {} }, { 1050, 1350, "嗯", {} }, { 1600, 2000, "后", {} } };
    // Midpoints of [920, 1050] and [1350, 1520] without an envelope.
    QCOMPARE(spans(CutRefiner::refine({ cut(1000, 1400, "filler:嗯") }, words, {})), QStringLiteral("985-1435"));
    // No word's middle inside: unchanged, though words overlap both edges.
    QCOMPARE(spans(CutRefiner::refine({ cut(700, 1150, "ng:x") }, words, {})), QStringLiteral("700-1150"));

    // With an envelope the edges go to the quietest window of each gap.
    QList<double> levels(60, -30.0);
    levels[19] = -70.0; // 950..1000, centre 975
    levels[28] = -70.0; // 1400..1450, centre 1425
    CutRefiner::Options options;
    QCOMPARE(spans(CutRefiner::refine({ cut(1000, 1400, "filler:嗯") }, words, levels, options)),
        QStringLiteral("975-1425"));
}

void TestCutRefiner::quietestPoint_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<qint64>("lo");
    QTest::addColumn<qint64>("hi");
    QTest::addColumn<qint64>("expected");

    const QList<double> flat(20, -60.0);
    QTest::newRow("empty range") << flat << qint64(300) << qint64(300) << qint64(300);
    // No 50 ms window fits between 110 and 140, so the midpoint is used. The next row has no
    // levels at all, and its midpoint 200.5 is truncated to 200.
    QTest::newRow("no whole window") << flat << qint64(110) << qint64(140) << qint64(125);
    QTest::newRow("no envelope") << QList<double> {} << qint64(100) << qint64(301) << qint64(200);
    // Windows 2..7 wholly inside [100, 400); mid 250; 4 (225) and 5 (275) equally near: earlier.
    QTest::newRow("equal levels: nearest the middle, then earlier")
        << flat << qint64(100) << qint64(400) << qint64(225);
    QList<double> dip = flat;
    // Window 6 covers 300-350. Being 1 dB quieter outweighs being further from the middle, so its
    // centre 325 wins.
    dip[6] = -61.0;
    QTest::newRow("quietest wins") << dip << qint64(100) << qint64(400) << qint64(325);
    QList<double> tiny = flat;
    // Window 2 is lower only by rounding noise. A plain less-than comparison would move the result
    // to its centre, 125.
    tiny[2] = -60.0 - 1e-12;
    QTest::newRow("differences below 1e-9 count as equal") << tiny << qint64(100) << qint64(400) << qint64(225);
}

void TestCutRefiner::quietestPoint()
{
    QFETCH(QList<double>, levels);
    QFETCH(qint64, lo);
    QFETCH(qint64, hi);
    QFETCH(qint64, expected);
    QCOMPARE(CutRefiner::quietestPoint(levels, 50, lo, hi), expected);
}

void TestCutRefiner::longWordsAreTightened()
{
    CutRefiner::Options options;
    // Voiced windows 2..20, quiet after: 100..1050.
    QList<WordSpan> out = CutRefiner::tightenWords({ { 0, 3000, "长", {} } }, envelope(60, 2, 20), options);
    // The word shrinks to its voiced windows: the start of window 2 is 100, and the end of window
    // 20 is 21 * 50 = 1050.
    QCOMPARE(out.first().startMs, 100);
    QCOMPARE(out.first().endMs, 1050);

    // Three quiet windows (150 ms) are bridged, a fourth ends the word.
    QList<double> gaps = envelope(60, 2, 10);
    gaps[14] = gaps[15] = -20.0; // windows 11..13 quiet: bridged
    gaps[20] = -20.0; // windows 16..19 quiet: ends the word at window 15
    out = CutRefiner::tightenWords({ { 0, 3000, "长", {} } }, gaps, options);
    // The end of window 15 is 16 * 50 = 800. The loud window 20 is left out although it lies
    // within the original word.
    QCOMPARE(out.first().endMs, 800);

    const QList<double> silent(60, -80.0);
    // Words up to 1000 ms are left as they are. One millisecond more makes a word long, and with
    // no voiced window its end falls back to 400.
    QCOMPARE(CutRefiner::tightenWords({ { 0, 1000, "a", {} } }, silent, options).first().endMs, 1000);
    QCOMPARE(CutRefiner::tightenWords({ { 0, 1001, "a", {} } }, silent, options).first().endMs, 400);
}

void TestCutRefiner::emptyWordsAreDroppedFromTightening()
{
    const QList<WordSpan> words { { 500, 500, "x", {} }, { 100, 300, "y", {} } };
    QCOMPARE(CutRefiner::tightenWords(words, {}, {}).size(), 1);
    // Flattening keeps the zero-length word that tightening drops, and orders nested words by
    // start across their parents: 100 from the second comes before 500 from the first.
    const QList<WordSpan> flat
        = CutRefiner::flattenWords({ { 0, 1000, "a", { words.at(0) } }, { 0, 1000, "b", { words.at(1) } } });
    QCOMPARE(flat.size(), 2);
    QCOMPARE(flat.first().startMs, 100); // sorted
}

QTEST_GUILESS_MAIN(TestCutRefiner)
#include "tst_cut_refiner.moc"
