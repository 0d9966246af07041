/*
 * Checks the rules that turn transcript lines, word timings and manual marks into cut ranges. The
 * detectors are called directly on hand-built lines, without media, database or event loop.
 * Subtitle and word hits are flattened to text by `describe`, so a data row can state range,
 * reason and confidence in one string. Manual marks are compared field by field, because their
 * alignment flag matters too.
 */
#include "cut/CutPlanService.h"
#include "cut/TranscriptCutDetectors.h"

#include <QtTest>

using namespace orvanta::services::cut;

namespace
{

SubtitleLine line(qint64 startMs, qint64 endMs, const QString& text, const QList<WordSpan>& words = {})
{
    return { startMs, endMs, text, words };
}

// Words of 200 ms with 10 ms between them, from `startMs`; a trailing "。" etc. in a text becomes
// the word's punctuation.
QList<WordSpan> words(const QStringList& texts, qint64 startMs = 0)
{
    QList<WordSpan> out;
    qint64 at = startMs;
    for (QString text : texts) {
        QString punctuation;
        // The size check keeps a text that is nothing but a punctuation mark as a word of its own.
        // "我们。" becomes the word 我们 with "。" as its punctuation.
        if (text.size() > 1 && QStringLiteral("。，").contains(text.back())) {
            punctuation = text.back();
            text.chop(1);
        }
        out.append({ at, at + 200, text, punctuation });
        // 200 ms of word plus the 10 ms gap: the first three words lie at 0-200, 210-410 and
        // 420-620, which is where the expected ranges of the rows come from.
        at += 210;
    }
    return out;
}

// No hits give an empty string, so rows that expect no cut use a null QString; QCOMPARE treats the
// two as equal.
QString describe(const QList<SubtitleCut>& hits)
{
    QStringList out;
    for (const SubtitleCut& hit : hits)
        out << QStringLiteral("%1-%2 %3 %4").arg(hit.startMs).arg(hit.endMs).arg(hit.reason).arg(hit.confidence);
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestCutDetectors : public QObject
{
    Q_OBJECT
private slots:
    void subtitleRules_data();
    void subtitleRules();
    void wordRules_data();
    void wordRules();
    void isolatedFillerNeedsAPauseOrPunctuation();
    void manualRanges();
    void manualSpansMerge();
    void manualCutsAreFirmAndManual();
};

void TestCutDetectors::subtitleRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fillers");
    QTest::addColumn<int>("residue");
    QTest::addColumn<QString>("expected");

    // An empty list makes the detector use its built-in fillers; the last row shows that a
    // non-empty list replaces them instead of adding to them.
    const QStringList builtIn;
    QTest::newRow("redo phrase wins over fillers")
        << QStringLiteral("嗯 这里重来一遍 那个那个") << builtIn << 2 << QStringLiteral("0-1000 ng:重来一遍 1");
    // 嗯 comes first in the text, yet 那个那个 is reported: the order of the filler list decides, not
    // the position. The next row takes the same text with a limit of 0 instead of 2 and gets no
    // cut.
    QTest::newRow("first filler in list order, comma residue")
        << QStringLiteral("嗯，那个那个") << builtIn << 2 << QStringLiteral("0-1000 filler:那个那个 0.9");
    QTest::newRow("residue above the limit") << QStringLiteral("嗯，那个那个") << builtIn << 0 << QString();
    QTest::newRow("real words remain") << QStringLiteral("嗯 我们开始吧") << builtIn << 2 << QString();
    QTest::newRow("white space only") << QStringLiteral(" \t ") << builtIn << 2 << QString();
    QTest::newRow("own list replaces the built-in one")
        << QStringLiteral("嗯") << QStringList { QStringLiteral("呃") } << 2 << QString();
}

void TestCutDetectors::subtitleRules()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fillers);
    QFETCH(int, residue);
    QFETCH(QString, expected);
    SubtitleCutDetector::Options options;
    options.fillers = fillers;
    options.fillerResidueMaxChars = residue;
    // The line carries no words, so a hit covers its whole span, 0-1000.
    QCOMPARE(describe(SubtitleCutDetector::detect({ line(0, 1000, text) }, options)), expected);
}

void TestCutDetectors::wordRules_data()
{
    QTest::addColumn<QList<WordSpan>>("input");
    QTest::addColumn<QString>("expected");

    // The neighbours 0-200 and 210-400 become one cut that takes its reason from the first filler;
    // 好 stays.
    QTest::newRow("run of always-fillers") << QList<WordSpan> { { 0, 200, "嗯", {} }, { 210, 400, "呃", {} },
        { 420, 700, "好", {} } } << QStringLiteral("0-400 filler:嗯 0.9");
    // The cut ends at 410, the end of the second 我们, so the last occurrence at 420-620 survives.
    QTest::newRow("three times 我们: first two cut, last kept")
        << words({ "我们", "我们", "我们", "开始" }) << QStringLiteral("0-410 stutter:我们 0.8");
    // 就 at 0-200 and 是 at 210-410 form the repeated unit, so the first pair is cut as a whole.
    QTest::newRow("two-word unit") << words({ "就", "是", "就", "是", "这样" })
                                   << QStringLiteral("0-410 stutter:就是 0.8");
    QTest::newRow("first occurrence ends a sentence") << words({ "我们。", "我们", "走" }) << QString();
    // The second 我们 closes a sentence, so the third is no longer part of the repetition. Only the
    // first one, 0-200, goes.
    QTest::newRow("counting stops at the occurrence ending a sentence")
        << words({ "我们", "我们。", "我们", "走" }) << QStringLiteral("0-200 stutter:我们 0.8");
    QTest::newRow("not a unit") << words({ "猫", "猫", "猫" }) << QString();
    // Neither the zero-length "x" nor the blank word separates the two 我, which still count as
    // neighbours.
    QTest::newRow("blank and empty words are skipped") << QList<WordSpan> { { 0, 200, "我", {} }, { 200, 200, "x", {} },
        { 210, 300, " ", {} }, { 310, 500, "我", {} } } << QStringLiteral("0-200 stutter:我 0.8");
}

void TestCutDetectors::wordRules()
{
    QFETCH(QList<WordSpan>, input);
    QFETCH(QString, expected);
    QCOMPARE(describe(WordCutDetector::detect({ line(0, 5000, QString(), input) })), expected);
}

void TestCutDetectors::isolatedFillerNeedsAPauseOrPunctuation()
{
    // 100 ms on either side of 啊 and no punctuation: too close to its neighbours to be a cut.
    const QList<WordSpan> close { { 0, 900, "今天", {} }, { 1000, 1200, "啊", {} }, { 1300, 1500, "讲", {} } };
    QVERIFY(WordCutDetector::detect({ line(0, 2000, QString(), close) }).isEmpty());

    // Now a comma precedes 啊 and 200 ms follow it, and the word is cut with its own bounds.
    const QList<WordSpan> apart { { 0, 900, "今天", "，" }, { 1000, 1200, "啊", {} }, { 1400, 1500, "讲", {} } };
    QCOMPARE(describe(WordCutDetector::detect({ line(0, 2000, QString(), apart) })),
        QStringLiteral("1000-1200 filler:啊 0.9"));
}

void TestCutDetectors::manualRanges()
{
    const QList<SubtitleLine> lines { line(5000, 9000, "a") };
    // The line began 7 s before the press, so the cut runs from the line's start to the press,
    // even though the line itself ended at 9000.
    ManualCut aligned = ManualCutDetector::rangeForPress(12000, lines);
    QCOMPARE(aligned.startMs, 5000);
    QCOMPARE(aligned.endMs, 12000);
    QCOMPARE(aligned.reason, ManualCutDetector::alignedReason());
    QVERIFY(aligned.aligned);

    // A line start this far back is not used; the range is 45000 - 15000 = 30000 up to the press.
    ManualCut lookBack = ManualCutDetector::rangeForPress(45000, lines); // line start 40 s back
    QCOMPARE(lookBack.startMs, 30000);
    QCOMPARE(lookBack.endMs, 45000);
    QCOMPARE(lookBack.reason, QStringLiteral("手动标记：剪掉刚才（无对应字幕，按 15 秒回溯）"));
    QVERIFY(!lookBack.aligned);

    // 8000 - 15000 would be negative, so the start is held at 0.
    ManualCut early = ManualCutDetector::rangeForPress(8000, {});
    QCOMPARE(early.startMs, 0);
    QCOMPARE(early.endMs, 8000);
    QCOMPARE(early.reason, ManualCutDetector::fallbackReason());

    // A press at 0 leaves an empty range, which is dropped.
    QVERIFY(ManualCutDetector::detect({ 0 }, lines).isEmpty());
}

void TestCutDetectors::manualSpansMerge()
{
    // 50 s: the latest line before it started 40 s earlier, so a 15 s look-back (35..50 s);
    // 52 s: aligned at the line starting at 50 s. The spans touch and become one aligned span.
    const QList<ManualCut> spans
        = ManualCutDetector::detect({ 52000, 50000 }, { line(10000, 12000, "a"), line(50000, 53000, "b") });
    // The presses are passed in descending order, so the result must not depend on their order.
    QCOMPARE(spans.size(), 1);
    QCOMPARE(spans.first().startMs, 35000);
    QCOMPARE(spans.first().endMs, 52000);
    QVERIFY(spans.first().aligned);
    QCOMPARE(spans.first().reason, ManualCutDetector::alignedReason());

    // Without lines both presses look back 15 s, giving 5000-20000 and 55000-70000, too far apart
    // to merge.
    const QList<ManualCut> apart = ManualCutDetector::detect({ 20000, 70000 }, {});
    QCOMPARE(apart.size(), 2);
}

void TestCutDetectors::manualCutsAreFirmAndManual()
{
    // With no lines the press at 3 s falls back to the range from 0.
    const QList<RawCut> cuts = CutPlanService::manualCuts({ 3000 }, {});
    QCOMPARE(cuts.size(), 1);
    QCOMPARE(cuts.first().confidence, 1.0);
    QVERIFY(cuts.first().manual);
    QVERIFY(!cuts.first().suggested);
    QCOMPARE(CutPlanService::textCutReason(), QStringLiteral("手动标记：按文字删除"));
}

QTEST_GUILESS_MAIN(TestCutDetectors)
#include "tst_cut_detectors.moc"
