// Speech characters, sentences, percentiles and the running figures of one analysis; the
// n-gram miner's counting, filters, suppression and ranking.

#include "style/PhraseMining.h"
#include "style/StyleStatistics.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QtTest>

using namespace orvanta::services::style;

namespace
{

// Turns start and end pairs into cues that share one text. The default text is a single speech
// character, so tests built on it vary nothing but the timing.
AnalyzeSource timedSample(const QList<QPair<qint64, qint64>>& times, const QString& text = QStringLiteral("好"))
{
    AnalyzeSource sample;
    for (const auto& [start, end] : times)
        sample.cues.append(Cue { start, end, text });
    return sample;
}

// Documents of sentences over a small alphabet (with a character outside the BMP), so that
// runs of every length recur.
PhraseDocuments randomDocuments(quint32 seed)
{
    // The generator is seeded with the given number, so a failing seed yields the same documents
    // when it is run again.
    QRandomGenerator random(seed);
    const QList<char32_t> alphabet { U'你', U'好', U'我', U'们', U'的', U'a', U'b', U'1', U'\U00020000', U'，' };
    PhraseDocuments documents;
    for (int d = 0; d < 6; ++d) {
        QStringList document;
        for (int e = 0; e < 8; ++e) {
            // The sentence is built in UTF-32, where the character outside the BMP is one element.
            // Picking it from the alphabet can therefore not split it; the conversion to QString
            // below makes the surrogate pair.
            std::u32string sentence;
            // bounded(0, 30) yields 0 to 29, and a draw of 0 leaves an empty sentence, so empty
            // entries are covered too.
            for (int n = random.bounded(0, 30); n > 0; --n)
                sentence += alphabet.at(random.bounded(int(alphabet.size())));
            document.append(QString::fromStdU32String(sentence));
        }
        documents.append(document);
    }
    return documents;
}

// Keys the figures by text, so that two gram lists can be compared without regard to their order.
QMap<QString, QList<int>> byText(const QList<Gram>& grams)
{
    QMap<QString, QList<int>> out;
    for (const Gram& g : grams)
        out.insert(g.text, { g.count, g.files, g.firstIndexSum });
    return out;
}

// Keeps the order of the list, so a comparison with its result checks the ranking as well as the
// phrases.
QStringList phrases(const QJsonArray& list)
{
    QStringList out;
    for (const QJsonValue& v : list)
        out.append(v.toObject().value("phrase").toString());
    return out;
}

} // namespace

// Qt Test finds the tests as private slots. Where a slot has a twin ending in _data, that twin
// runs first and the test is then run once per row.
class TstStyleStatistics : public QObject
{
    Q_OBJECT

private slots:
    void speechCharacters_data();
    void speechCharacters();
    void sentences_data();
    void sentences();
    void percentilesAndDist();
    void ratedCuesAndPauses();
    void segmentsAndLongPauses();
    void outOfOrderCuesKeepDraftInRange();
    void untimedOnlyMetrics();
    void chaptersAndSentenceLength();
    void countGramsRuns();
    void countGramsFloorMatchesFullCount();
    void candidateFilters_data();
    void candidateFilters();
    void suppression();
    void suppressionMatchesPairwiseRule();
    void catchphrases();
    void edgePhraseRules();
};

void TstStyleStatistics::speechCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    // 5 Latin letters, 2 Han characters and 3 digits make 10; the comma, the space and the
    // exclamation mark add nothing.
    QTest::newRow("mixed") << QStringLiteral("Hello, 世界! 123") << 10;
    QTest::newRow("terminators") << QStringLiteral("……！？") << 0;
    QTest::newRow("emoji") << QStringLiteral("😀") << 0;
    // One character stored as two UTF-16 units must count once, so counting has to go by code
    // point.
    QTest::newRow("han outside BMP") << QString::fromUcs4(U"\U00020000") << 1;
    QTest::newRow("fullwidth and accents") << QStringLiteral("Ａ１é") << 3;
}

void TstStyleStatistics::speechCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(speechChars(text), count);
}

void TstStyleStatistics::sentences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two") << QStringLiteral("第一步。第二步！")
                         << QStringList { QStringLiteral("第一步。"), QStringLiteral("第二步！") };
    // The full stop inside 1.2 must not end a sentence, or version numbers and decimals would be
    // cut in two.
    QTest::newRow("full stop") << QStringLiteral("版本 1.2 很好") << QStringList { QStringLiteral("版本 1.2 很好") };
    // The sentence ends at the first mark of the run. The second mark is left alone without speech
    // characters and yields no sentence of its own.
    QTest::newRow("run") << QStringLiteral("好的？！") << QStringList { QStringLiteral("好的？") };
    QTest::newRow("only marks") << QStringLiteral("。。。") << QStringList {};
    // An ASCII semicolon ends a sentence as well, the spaces around each piece go, and the last
    // piece counts although no mark closes it.
    QTest::newRow("trim") << QStringLiteral(" a; b ") << QStringList { "a;", "b" };
}

void TstStyleStatistics::sentences()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(splitSentences(text), expected);
}

void TstStyleStatistics::percentilesAndDist()
{
    // The values are unsorted on purpose. Sorted they are 1, 2, 3, 4, and the position is p × (n −
    // 1): 0.5 gives 1.5, halfway between 2 and 3; 0.1 gives 0.3, hence 1.3; 0.9 gives 2.7, hence
    // 3.7.
    const QList<double> v { 4, 1, 3, 2 };
    QCOMPARE(percentile(v, 0.5), 2.5);
    QCOMPARE(percentile(v, 0.1), 1.3);
    QCOMPARE(percentile(v, 0.9), 3.7);
    // A fraction above 1 is held at the largest value instead of reading past the end; an empty
    // list gives 0.
    QCOMPARE(percentile(v, 1.5), 4.0);
    QCOMPARE(percentile({}, 0.5), 0.0);
    // The values lie 4.444 apart: the median is 3.456, p10 is 1.234 + 0.444 = 1.678 and p90 is
    // 5.234, each then rounded to the 2 decimals of the last argument.
    QCOMPARE(dist({ 1.234, 5.678 }, 20, 2), (QJsonObject { { "median", 3.46 }, { "p10", 1.68 }, { "p90", 5.23 } }));
    // With a cap of 3 the median and p90 come down to 3, while p10 lies below the cap and keeps
    // its value.
    QCOMPARE(dist({ 1.234, 5.678 }, 3, 2), (QJsonObject { { "median", 3.0 }, { "p10", 1.68 }, { "p90", 3.0 } }));
    // No values give an empty object, not three zeros, so a reader can tell missing data from a
    // measured 0.
    QVERIFY(dist({}, 20, 2).isEmpty());
    // Halves round away from zero on both sides, so −2.5 becomes −3 and not −2.
    QCOMPARE(roundTo(2.5, 0), 3.0);
    QCOMPARE(roundTo(-2.5, 0), -3.0);
}

void TstStyleStatistics::ratedCuesAndPauses()
{
    StyleTotals totals;
    // 4 speech characters over 299 ms is not rated; over 300 ms it is; the third overlaps by 200.
    AnalyzeSource sample;
    // The third cue has no text. It adds no characters, rate or speech time, yet it still takes
    // part in the gaps and sets the end of the sample.
    sample.cues = { Cue { 0, 299, "abcd" }, Cue { 1000, 1300, "abcd" }, Cue { 1100, 1500, "" } };
    const SourceFigures figures = totals.addSource(sample, {});
    // The characters of the unrated first cue still count in the total, 4 + 4; being too short
    // bars a cue from the rates and the speech time alone.
    QCOMPARE(figures.chars, 8);
    QCOMPARE(totals.rates.size(), 1);
    QCOMPARE(totals.rates.first(), 4000.0 / 300.0);
    QCOMPARE(totals.speechMs, 300);
    // The gaps are 1000 − 299 = 701 and 1100 − 1300 = −200. An overlap is recorded as a pause of
    // 0, so there are two gaps, and 701 stays under the 800 ms of a long pause.
    QCOMPARE(totals.pauses, (QList<double> { 701, 0 }));
    QCOMPARE(totals.gapCount, 2);
    QCOMPARE(totals.longPauses, 0);
    QCOMPARE(figures.durationMs, 1500);
    QCOMPARE(figures.charsPerSec, 4000.0 / 300.0);
}

void TstStyleStatistics::segmentsAndLongPauses()
{
    StyleTotals totals;
    // Gaps 900, 2100 and 500: two long pauses, one segment break.
    const SourceFigures figures
        = totals.addSource(timedSample({ { 100, 1000 }, { 1900, 2000 }, { 4100, 5000 }, { 5500, 6000 } }), {});
    QCOMPARE(figures.segments, 2);
    QCOMPARE(totals.longPauses, 2);
    // The gap of 2100 reaches the 2000 ms that break a segment. The segments run from 100 to 2000
    // and from 4100 to 6000, 1900 ms each, with the short gaps inside them included.
    QCOMPARE(totals.segmentMs, (QList<double> { 1900, 1900 }));
    QCOMPARE(totals.introMs, QList<double> { 100 });
    const QJsonObject metrics = totals.metrics(1);
    // 2 long pauses among 3 gaps, rounded to three decimals.
    QCOMPARE(metrics.value("long_pause_ratio").toDouble(), 0.667);
    QCOMPARE(metrics.value("long_pause_ms").toInt(), 800);
    QCOMPARE(metrics.value("segment_pause_ms").toInt(), 2000);
    // 2 long pauses over a span of 5900 ms: 20.3 per minute.
    QCOMPARE(metrics.value("long_pauses_per_min").toDouble(), 20.3);

    // A single cue makes a segment but has no neighbour, so no pause exists and pause_ms holds no
    // figures.
    StyleTotals single;
    const SourceFigures one = single.addSource(timedSample({ { 500, 900 } }), {});
    QCOMPARE(one.segments, 1);
    QCOMPARE(single.segmentMs, QList<double> { 400 });
    QVERIFY(single.pauses.isEmpty());
    QCOMPARE(single.metrics(1).value("pause_ms").toObject(), QJsonObject());
}

void TstStyleStatistics::outOfOrderCuesKeepDraftInRange()
{
    StyleTotals totals;
    // The last cue ends before the first starts: a negative span and segment.
    totals.addSource(timedSample({ { 5000, 6000 }, { 1000, 2000 } }), {});
    // The segment runs from the first cue's start to the last cue's end in list order: 2000 − 5000
    // = −3000. The cues are not sorted first.
    QCOMPARE(totals.segmentMs, QList<double> { -3000 });
    QCOMPARE(totals.metrics(1).value("segment_ms").toObject().value("median").toDouble(), -3000.0);
    // The metrics report the negative length as it is, whereas the rhythm draft raises it to 0, so
    // the draft never proposes a negative duration for this input.
    QCOMPARE(
        totals.rhythm().value("segment_ms").toObject(), (QJsonObject { { "median", 0 }, { "p10", 0 }, { "p90", 0 } }));
}

void TstStyleStatistics::untimedOnlyMetrics()
{
    StyleTotals totals;
    AnalyzeSource plain;
    // Start and end of −1 mark a cue without times, as plain text has none.
    plain.cues = { Cue { -1, -1, QStringLiteral("你好。再见") } };
    totals.addSource(plain, splitSentences(plain.cues.first().text));
    const QJsonObject metrics = totals.metrics(1);
    // QJsonObject returns its keys sorted, hence the alphabetical list. Figures that need times
    // are left out altogether instead of being reported as 0.
    QCOMPARE(metrics.keys(),
        (QStringList { "avg_sentence_chars", "chars", "sentence_chars", "sentences", "sources", "timed_sources" }));
    QCOMPARE(metrics.value("sentences").toInt(), 2);
    // The two sentences have 2 speech characters each; the mark after the first does not count.
    QCOMPARE(metrics.value("avg_sentence_chars").toDouble(), 2.0);
    QVERIFY(totals.rhythm().isEmpty());
}

void TstStyleStatistics::chaptersAndSentenceLength()
{
    StyleTotals totals;
    totals.addSource(timedSample({ { 0, 1000 } }), {});
    totals.addSource(timedSample({ { 0, 1000 }, { 4000, 5000 } }), {});
    // The gap of 3000 ms splits the second sample, so the samples have 1 and 2 segments.
    QCOMPARE(totals.rhythm().value("chapters").toDouble(), 2.0); // median 1.5 rounds up
    // Overwrites the collected figure directly to reach the upper bound: 250 segments are reported
    // as 200 chapters.
    totals.segmentsPerSource = { 250 };
    QCOMPARE(totals.rhythm().value("chapters").toDouble(), 200.0);

    StyleTotals lengths;
    // Without sentence lengths there is no result at all, so callers must check the optional
    // before reading it.
    QVERIFY(!lengths.sentenceLength());
    lengths.sentenceChars = { 1, 500 };
    // A length of 500 lies beyond both bounds, so the target stops at 200 characters and the
    // maximum at 300.
    QCOMPARE(*lengths.sentenceLength(), (QJsonObject { { "target_chars", 200 }, { "max_chars", 300 } }));
}

void TstStyleStatistics::countGramsRuns()
{
    QList<Gram> grams = countGrams({ { QStringLiteral("你好，世界") } }, 5);
    QStringList runs;
    for (const Gram& g : grams) {
        runs.append(g.text);
        QCOMPARE(g.count, 1);
        QCOMPARE(g.files, 1);
        QCOMPARE(g.firstIndexSum, 0);
    }
    runs.sort();
    // The comma is skipped, not treated as a border, so 好世 counts although the two characters
    // stand on either side of it. The 4 characters left give 3 runs of two, 2 of three and 1 of
    // four; single characters are no grams.
    QStringList expected { "你好", "好世", "世界", "你好世", "好世界", "你好世界" };
    expected.sort();
    QCOMPARE(runs, expected);

    // Twice in one sentence; first seen in entry 2 of one document and entry 0 of another.
    grams = countGrams({ { "x", "y", "abab" }, { "ab" } }, 2);
    // abab holds ab at its first and third letter, which makes 2, and the second document adds 1.
    // The entries x and y are too short for a gram but still advance the index, so the first
    // sightings are 2 and 0.
    const auto ab = std::find_if(grams.begin(), grams.end(), [](const Gram& g) { return g.text == "ab"; });
    QVERIFY(ab != grams.end());
    QCOMPARE(ab->count, 3);
    QCOMPARE(ab->files, 2);
    QCOMPARE(ab->firstIndexSum, 2);

    // Runs never start inside or end in half of a character outside the BMP.
    for (const Gram& g : countGrams({ { QString::fromUcs4(U"a\U00020000b") } }, 3)) {
        QVERIFY(!g.text.front().isSurrogate());
        QVERIFY(!g.text.back().isHighSurrogate());
    }
}

void TstStyleStatistics::countGramsFloorMatchesFullCount()
{
    // Looking at a run only where its two shorter parts reach the floor must find exactly the
    // grams that a full count finds at or above the floor, with the same figures.
    for (quint32 seed = 1; seed <= 20; ++seed) {
        const PhraseDocuments documents = randomDocuments(seed);
        // Without a floor every run is counted, which makes this list the reference for the
        // shortcut.
        const QList<Gram> all = countGrams(documents, 12);
        // The first number is the least count and the second the least number of documents. The
        // pairs test the count alone, the documents alone and both at once.
        for (const GramFloor floor :
            { GramFloor { 3, 1 }, GramFloor { 2, 1 }, GramFloor { 1, 2 }, GramFloor { 4, 3 } }) {
            QList<Gram> expected = all;
            // A gram must reach both limits. The shortcut is sound because a run cannot occur more
            // often, or in more documents, than the shorter runs it contains.
            expected.removeIf([&](const Gram& g) { return g.count < floor.count || g.files < floor.files; });
            QCOMPARE(byText(countGrams(documents, 12, floor)), byText(expected));
        }
    }
}

void TstStyleStatistics::candidateFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("candidate");
    QTest::newRow("stop only") << QStringLiteral("的了") << false;
    QTest::newRow("digits") << QStringLiteral("12") << false;
    QTest::newRow("fullwidth digits") << QStringLiteral("２０") << false;
    QTest::newRow("head") << QStringLiteral("的方法") << false;
    // A leading 了 rules a gram out even in an ordinary word such as 了解, whereas a trailing one is
    // allowed, as the row for 好了 shows. For 的 both ends are refused.
    QTest::newRow("head 了") << QStringLiteral("了解") << false;
    QTest::newRow("tail") << QStringLiteral("学习的") << false;
    QTest::newRow("ends in 了") << QStringLiteral("好了") << true;
    // One letter is enough to lift a gram out of the rule against pure digits.
    QTest::newRow("digits and letter") << QStringLiteral("3D") << true;
}

void TstStyleStatistics::candidateFilters()
{
    QFETCH(QString, text);
    QFETCH(bool, candidate);
    QCOMPARE(isPhraseCandidate(text), candidate);
}

void TstStyleStatistics::suppression()
{
    // 下来我们 goes, because 接下来我们 contains it and 10 ≥ 0.7 × 10. 我们 stays, because 10 is far below
    // 0.7 × 40 = 28. What remains comes out by falling count.
    const QList<Gram> kept
        = suppressSubstrings({ Gram { QStringLiteral("下来我们"), 10, 1, 0 }, Gram { QStringLiteral("我们"), 40, 1, 0 },
            Gram { QStringLiteral("接下来我们"), 10, 1, 0 }, Gram { QStringLiteral("来我"), 15, 1, 0 } });
    QStringList texts;
    for (const Gram& g : kept)
        texts.append(g.text);
    // 来我: 10 ≥ 0.7 × 15 fails (10 < 10.5), so it stays.
    QCOMPARE(texts, (QStringList { QStringLiteral("我们"), QStringLiteral("来我"), QStringLiteral("接下来我们") }));
}

void TstStyleStatistics::suppressionMatchesPairwiseRule()
{
    // The table of substrings of kept grams decides as the rule does when every kept gram is
    // compared with each candidate.
    for (quint32 seed = 1; seed <= 20; ++seed) {
        const QList<Gram> grams = countGrams(randomDocuments(seed), 6, GramFloor { 2, 1 });
        QList<Gram> sorted = grams;
        // Longer grams come first, so whatever could contain a gram has been decided before the
        // gram itself is looked at.
        std::sort(sorted.begin(), sorted.end(), [](const Gram& a, const Gram& b) {
            if (a.text.size() != b.text.size())
                return a.text.size() > b.text.size();
            return a.count != b.count ? a.count > b.count : a.text < b.text;
        });
        QStringList expected;
        QList<Gram> kept;
        for (const Gram& g : sorted) {
            // Only kept grams may suppress. Take nested grams counted 8, 10 and 14, longest first:
            // 8 ≥ 7 drops the middle one. The shortest then stays, since 8 < 9.8, although the
            // dropped one with 10 would have removed it.
            if (std::none_of(kept.begin(), kept.end(),
                    [&](const Gram& k) { return k.count >= 0.7 * g.count && k.text.contains(g.text); }))
                kept.append(g);
        }
        for (const Gram& g : kept)
            expected.append(g.text);
        QStringList actual;
        for (const Gram& g : suppressSubstrings(grams))
            actual.append(g.text);
        // The two lists are ordered differently, so both are sorted and just the surviving texts
        // are compared.
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
    }
}

void TstStyleStatistics::catchphrases()
{
    // 12 times 「其实吧」 and filler up to 8000 speech characters.
    QStringList sentences;
    for (int i = 0; i < 12; ++i)
        sentences.append(QStringLiteral("其实吧。"));
    sentences.append(QStringLiteral("重复两次。"));
    sentences.append(QStringLiteral("重复两次。"));
    const QJsonArray list = catchphraseCandidates({ sentences }, 8000);
    // The phrase said twice is too rare to be reported. 其实 and 实吧 also occur 12 times but are
    // absorbed by the longer phrase, since 12 ≥ 0.7 × 12.
    QCOMPARE(phrases(list), QStringList { QStringLiteral("其实吧") });
    // The rate is 12 / 8000 × 10000 = 15. The total is passed in by the caller, so the filler need
    // not exist as text.
    QCOMPARE(list.first().toObject(),
        (QJsonObject {
            { "phrase", QStringLiteral("其实吧") }, { "count", 12 }, { "files", 1 }, { "per_10k_chars", 15.0 } }));
    // A total of 0 must give a rate of 0 and not a division by zero; the phrase itself is still
    // listed.
    QCOMPARE(catchphraseCandidates({ sentences }, 0).first().toObject().value("per_10k_chars").toDouble(), 0.0);
    QVERIFY(catchphraseCandidates({}, 0).isEmpty());
}

void TstStyleStatistics::edgePhraseRules()
{
    // One sample: two occurrences within its documents are enough.
    QCOMPARE(phrases(edgePhrases({ { QStringLiteral("大家好"), QStringLiteral("大家好") } })),
        QStringList { QStringLiteral("大家好") });
    // Two samples: once in each is needed, however often it occurs in one.
    QCOMPARE(
        edgePhrases({ { QStringLiteral("大家好"), QStringLiteral("大家好") }, { QStringLiteral("再见") } }).size(), 0);
    // Files first, then the average first index, then length.
    const PhraseDocuments docs {
        { QStringLiteral("欢迎收看"), QStringLiteral("x"), QStringLiteral("上课啦") },
        { QStringLiteral("欢迎收看"), QStringLiteral("上课啦"), QStringLiteral("y") },
        { QStringLiteral("欢迎收看"), QStringLiteral("z"), QStringLiteral("上课啦") },
        { QStringLiteral("来咯"), QStringLiteral("来咯") },
    };
    // Both phrases occur in 3 documents. 欢迎收看 has first index 0 throughout, 上课啦 has 2, 1 and 2,
    // about 1.67 on average, so it comes second. 来咯 occurs twice but in one document, which is not
    // enough here.
    QCOMPARE(phrases(edgePhrases(docs)), (QStringList { QStringLiteral("欢迎收看"), QStringLiteral("上课啦") }));
    QCOMPARE(phrases(edgePhrases({ { "abc", "de" }, { "abc", "de" } })), (QStringList { "abc", "de" }));
}

// The guiless main starts a core application, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstStyleStatistics)
#include "tst_style_statistics.moc"
