// The analysis object: its keys, the per-sample summaries, paragraphs and representative
// samples, the recorded sample list, the draft profile (which the profile check accepts) and
// the notes.

#include "style/StyleAnalysis.h"
#include "style/StyleProfile.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

using namespace orvanta::services::style;

// These make lists of both types usable as data columns in addColumn() and QFETCH(). They stand
// outside any namespace, as the macro requires, and ahead of the first use.
Q_DECLARE_METATYPE(orvanta::services::style::Cue)
Q_DECLARE_METATYPE(orvanta::services::style::AnalyzeSource)

namespace
{

// Builds a source as a file or as part of a folder, depending on `root`: with one, the type is
// subtitle_dir and the recorded list merges all samples that share it. The title is what follows
// the last slash, so "/x/t.txt" becomes "t.txt".
AnalyzeSource sample(const QString& path, const QList<Cue>& cues, const QString& root = {})
{
    AnalyzeSource s;
    s.type = root.isEmpty() ? QStringLiteral("subtitle_file") : QStringLiteral("subtitle_dir");
    s.path = path;
    s.title = path.section('/', -1);
    s.origin = QStringLiteral("file");
    s.root = root;
    s.cues = cues;
    return s;
}

// `count` paragraphs: timed cues 3 s apart, each its own paragraph.
AnalyzeSource paragraphs(const QString& path, int count)
{
    QList<Cue> cues;
    // Cue 1 runs from 3000 to 3500 and cue 2 starts at 6000. That leaves a pause of 2500 ms, the
    // same as in the "long gap" row of paragraphJoining_data(), so neighbouring cues are not
    // joined.
    for (int i = 0; i < count; ++i)
        cues.append(Cue { i * 3000, i * 3000 + 500, QStringLiteral("段%1").arg(i) });
    return sample(path, cues);
}

QStringList sampleTexts(const QJsonObject& analysis)
{
    QStringList out;
    for (const QJsonValue& v : analysis.value("samples").toArray())
        out.append(v.toObject().value("text").toString());
    return out;
}

// Takes the draft by value because validateProfile() writes schema_version into the object it is
// given. The refusal is printed, since a failing QVERIFY would show only that the result was
// false.
bool validates(QJsonObject draft)
{
    const QString error = validateProfile(draft);
    if (!error.isEmpty())
        qWarning("draft refused: %s", qPrintable(error));
    return error.isEmpty();
}

} // namespace

class TstStyleAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void noSamples();
    void oneUntimedSample();
    void threeTimedSamplesFullShape();
    void paragraphJoining_data();
    void paragraphJoining();
    void representativePicks();
    void recordedSourceList();
    void backwardsCuesStillValidate();
    void draftAlwaysValidates_data();
    void draftAlwaysValidates();
    void cancelledAnalysisGivesNothing();
    void clipping();
    void costEstimate();
};

void TstStyleAnalysis::noSamples()
{
    const QJsonObject a = analyzeSources({}, "qingshanke", {});
    // keys() returns the names in sorted order, so the expected list is sorted too.
    QCOMPARE(a.keys(),
        (QStringList { "catchphrase_candidates", "closings", "draft_hints", "draft_profile", "metrics", "notes",
            "openings", "samples", "sources" }));
    QCOMPARE(a.value("metrics").toObject(),
        (QJsonObject { { "sources", 0 }, { "timed_sources", 0 }, { "chars", 0 }, { "sentences", 0 } }));
    QCOMPARE(a.value("sources").toArray(), QJsonArray());
    QCOMPARE(
        a.value("openings").toObject(), (QJsonObject { { "phrases", QJsonArray() }, { "samples", QJsonArray() } }));
    const QJsonObject draft = a.value("draft_profile").toObject();
    QCOMPARE(draft.value("rhythm").toObject(), QJsonObject());
    // The key has to be present with a null value: a missing key would read as undefined, for
    // which isNull() is false.
    QVERIFY(draft.value("writing").toObject().value("sentence_length").isNull());
    const QJsonObject meta = draft.value("meta").toObject();
    QCOMPARE(meta.value("name").toString(), QStringLiteral("（待命名）基于 0 个样例的分析"));
    QCOMPARE(meta.value("status").toString(), QStringLiteral("draft"));
    QCOMPARE(meta.value("instructor").toString(), QStringLiteral("qingshanke"));
    // With an empty id argument the analysis makes up its own. The anchored pattern has to match
    // the whole id, so nothing may follow the last four digits.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("analyzed-\\d{8}-\\d{4}"))
                .match(meta.value("id").toString())
                .hasMatch());
    // The note about missing timelines is not given when there are no sources at all; compare
    // oneUntimedSample().
    QCOMPARE(
        a.value("notes").toArray(), QJsonArray { QStringLiteral("样例少于 3 个，统计只作参考，建议多给几期再分析") });
    QCOMPARE(a.value("draft_hints").toObject().size(), 7);
    QVERIFY(validates(draft));
}

void TstStyleAnalysis::oneUntimedSample()
{
    // A start and end of -1 mark a cue without times.
    const QJsonObject a = analyzeSources(
        { sample("/x/t.txt", { Cue { -1, -1, QStringLiteral("大家好。今天讲排序") } }) }, "a1", "daily-tips");
    QCOMPARE(a.value("notes").toArray(),
        (QJsonArray { QStringLiteral("来源都没有时间轴（纯文本），只给文风统计；rhythm 留空"),
            QStringLiteral("样例少于 3 个，统计只作参考，建议多给几期再分析") }));
    const QJsonObject summary = a.value("sources").toArray().first().toObject();
    // The text has nine characters, but chars is 8 because the full stop is not counted. The keys
    // that need times, such as duration_s and segments, are left out rather than set to zero.
    QCOMPARE(summary,
        (QJsonObject { { "type", "subtitle_file" }, { "path", "/x/t.txt" }, { "title", "t.txt" }, { "origin", "file" },
            { "cues", 1 }, { "chars", 8 }, { "timed", false } }));
    const QJsonObject draft = a.value("draft_profile").toObject();
    QCOMPARE(draft.value("meta").toObject().value("id").toString(), QStringLiteral("daily-tips"));
    // The two sentences have 3 and 5 characters, which gives a target of 4 and a maximum of 5.
    QCOMPARE(draft.value("writing").toObject().value("sentence_length").toObject(),
        (QJsonObject { { "target_chars", 4 }, { "max_chars", 5 } }));
    QVERIFY(validates(draft));
}

void TstStyleAnalysis::threeTimedSamplesFullShape()
{
    QList<AnalyzeSource> sources;
    for (int i = 0; i < 3; ++i) {
        // The rated cues last 2 s each and have 7, 6 and 5 characters without punctuation, hence
        // the rates checked below. The pauses are 500, 300 and 2800 ms, and only the last is long
        // enough to start a new segment.
        AnalyzeSource s = sample(QStringLiteral("/v/%1.srt").arg(i),
            { Cue { 1000, 3000, QStringLiteral("大家好，欢迎回来。") },
                Cue { 3500, 5500, QStringLiteral("今天讲第%1课。").arg(i) }, Cue { 6000, 6200, QStringLiteral("短") },
                Cue { 9000, 11000, QStringLiteral("我们下次见！") } });
        // Only the middle source gets a work id. Zero stands for none, and the summary then has no
        // work_id key.
        s.workId = i == 1 ? 7 : 0;
        sources.append(s);
    }
    const QJsonObject a = analyzeSources(sources, "a1", "s1");
    QCOMPARE(a.value("notes").toArray(), QJsonArray());
    const QJsonObject second = a.value("sources").toArray().at(1).toObject();
    QCOMPARE(second.value("work_id").toInt(), 7);
    QVERIFY(!a.value("sources").toArray().at(0).toObject().contains("work_id"));
    // From the start of the first cue to the end of the last: 11000 - 1000 ms.
    QCOMPARE(second.value("duration_s").toDouble(), 10.0);
    QCOMPARE(second.value("segments").toInt(), 2);
    QCOMPARE(second.value("chars_per_sec").toDouble(), 3.0); // rates 3.5, 3, 2.5 (the 200 ms cue is not rated)

    // Phrases are compared without punctuation, while the samples checked further down keep
    // theirs: the closing is 我们下次见 as a phrase and 我们下次见！ as a sample.
    QCOMPARE(a.value("openings").toObject().value("phrases").toArray().first().toObject(),
        (QJsonObject { { "phrase", QStringLiteral("大家好欢迎回来") }, { "files", 3 }, { "count", 3 } }));
    QCOMPARE(a.value("closings").toObject().value("phrases").toArray().first().toObject().value("phrase").toString(),
        QStringLiteral("我们下次见"));
    QCOMPARE(a.value("openings").toObject().value("samples").toArray().size(), 3);
    QCOMPARE(
        a.value("closings").toObject().value("samples").toArray().first().toString(), QStringLiteral("我们下次见！"));

    const QJsonObject rhythm = a.value("draft_profile").toObject().value("rhythm").toObject();
    // Every sample has its first cue at 1000 ms, which becomes the intro, and two segments, which
    // become the chapters.
    QCOMPARE(rhythm.value("intro_ms").toDouble(), 1000.0);
    QCOMPARE(rhythm.value("chapters").toDouble(), 2.0);
    QVERIFY(rhythm.contains("chars_per_sec") && rhythm.contains("pause_ms") && rhythm.contains("segment_ms"));
    QVERIFY(validates(a.value("draft_profile").toObject()));
}

void TstStyleAnalysis::paragraphJoining_data()
{
    QTest::addColumn<QList<Cue>>("cues");
    QTest::addColumn<QStringList>("expected");
    // Here the pause is 500 ms, so the cues become one paragraph with a comma put between them.
    QTest::newRow("short gap") << QList<Cue> { { 0, 1000, "我们开始" }, { 1500, 2000, "先看第一步" } }
                               << QStringList { QStringLiteral("我们开始，先看第一步") };
    // A pause of 2500 ms ends the paragraph.
    QTest::newRow("long gap") << QList<Cue> { { 0, 1000, "我们开始" }, { 3500, 4000, "先看第一步" } }
                              << QStringList { QStringLiteral("我们开始"), QStringLiteral("先看第一步") };
    // No comma is added after a cue that already ends its sentence. The first cue has no end time,
    // so no pause can be measured: taking -1 as a real time would give 3501 ms and split the two.
    QTest::newRow("ends a sentence") << QList<Cue> { { -1, -1, "我们开始。" }, { 3500, 4000, "先看第一步" } }
                                     << QStringList { QStringLiteral("我们开始。先看第一步") };
    // A paragraph that has reached 150 characters takes no further cue, even where no times call
    // for a break.
    QTest::newRow("150 chars close") << QList<Cue> { { -1, -1, QString(150, QChar(0x4E00)) }, { -1, -1, "尾" } }
                                     << QStringList { QString(150, QChar(0x4E00)), QStringLiteral("尾") };
}

void TstStyleAnalysis::paragraphJoining()
{
    QFETCH(QList<Cue>, cues);
    QFETCH(QStringList, expected);
    QCOMPARE(sampleTexts(analyzeSources({ sample("/p.srt", cues) }, "a1", "s1")), expected);
}

void TstStyleAnalysis::representativePicks()
{
    const QJsonObject one = analyzeSources({ paragraphs("/one.srt", 25) }, "a1", "s1");
    QStringList expected;
    // Ten picks spread evenly from the first paragraph to the last: pick k is k * 24 / 9 rounded,
    // so k = 1 gives 2.67 and paragraph 3, and k = 4 gives 10.67 and paragraph 11.
    for (int i : { 0, 3, 5, 8, 11, 13, 16, 19, 21, 24 })
        expected.append(QStringLiteral("段%1").arg(i));
    QCOMPARE(sampleTexts(one), expected);

    // Ten sources share ten places, so each gets one and the long source cannot crowd out the
    // short ones. The picks stay in the order of the sources.
    QList<AnalyzeSource> ten { paragraphs("/big.srt", 25) };
    for (int i = 0; i < 9; ++i)
        ten.append(paragraphs(QStringLiteral("/s%1.srt").arg(i), 1));
    const QJsonArray picks = analyzeSources(ten, "a1", "s1").value("samples").toArray();
    QCOMPARE(picks.size(), 10);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(picks.at(i).toObject().value("source").toString(), ten.at(i).path);
}

void TstStyleAnalysis::recordedSourceList()
{
    // Reads the list kept in the draft's meta.sources, which is a different one from the top-level
    // sources with its summary per sample.
    const auto recorded = [](const QList<AnalyzeSource>& sources) {
        return analyzeSources(sources, "a1", "s1")
            .value("draft_profile")
            .toObject()
            .value("meta")
            .toObject()
            .value("sources")
            .toArray();
    };
    QList<AnalyzeSource> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append(sample(QStringLiteral("/f/%1.srt").arg(i), { Cue { 0, 1000, "好" } }));
    // Single files get at most 49 places, even when no folder is there to use the fiftieth.
    QCOMPARE(recorded(sixty).size(), 49);

    QList<AnalyzeSource> withFolder = sixty;
    withFolder.append(sample("/dir/a.srt", { Cue { 0, 1500, "好" } }, "/dir"));
    withFolder.append(sample("/dir/b.srt", { Cue { 0, 1000, "好" } }, "/dir"));
    const QJsonArray list = recorded(withFolder);
    // The 49 files and one entry for the folder make exactly the 50 that the profile check allows.
    // The folder is kept although its samples were added last.
    QCOMPARE(list.size(), 50);
    // Both samples of the folder are merged: count is 2 and the duration is 1.5 + 1.0 s.
    QCOMPARE(list.last().toObject(),
        (QJsonObject { { "type", "subtitle_dir" }, { "path", "/dir" }, { "title", "dir" }, { "count", 2 },
            { "duration_s", 2.5 } }));
    QCOMPARE(list.first().toObject(),
        (QJsonObject { { "type", "subtitle_file" }, { "path", "/f/0.srt" }, { "title", "0.srt" }, { "count", 1 },
            { "duration_s", 1.0 } }));

    // 40 samples in each of /r0, /r1 and /r2. The limit applies to the merged entries, so 120
    // samples need only three.
    QList<AnalyzeSource> folders;
    for (int i = 0; i < 120; ++i)
        folders.append(sample(QStringLiteral("/r%1/%2.srt").arg(i % 3).arg(i), { Cue { 0, 1000, "好" } },
            QStringLiteral("/r%1").arg(i % 3)));
    QCOMPARE(recorded(folders).size(), 3);

    // A source that calls itself a folder but has no root cannot be merged with others, so it is
    // recorded as a single file.
    AnalyzeSource loose = sample("/d/x.srt", {});
    loose.type = "subtitle_dir";
    QCOMPARE(recorded({ loose }).first().toObject().value("type").toString(), QStringLiteral("subtitle_file"));
}

void TstStyleAnalysis::backwardsCuesStillValidate()
{
    const QJsonObject a
        = analyzeSources({ sample("/b.srt", { Cue { 5000, 6000, "后面" }, Cue { 1000, 2000, "前面" } }) }, "a1", "s1");
    // The last cue ends at 2000 and the first starts at 5000, so the summary shows -3 s as
    // computed. The draft records 0 instead, and the profile check accepts it.
    QCOMPARE(a.value("sources").toArray().first().toObject().value("duration_s").toDouble(), -3.0);
    const QJsonObject draft = a.value("draft_profile").toObject();
    QCOMPARE(
        draft.value("meta").toObject().value("sources").toArray().first().toObject().value("duration_s").toDouble(),
        0.0);
    QVERIFY(validates(draft));
}

void TstStyleAnalysis::draftAlwaysValidates_data()
{
    QTest::addColumn<QList<AnalyzeSource>>("sources");
    QTest::addColumn<int>("listed"); // entries kept in meta.sources, -1: not checked
    QList<AnalyzeSource> named;
    // 49 entries are within the limit on their number, so it is their size that forces a shorter
    // list. A Chinese character takes three bytes in UTF-8, which brings an entry to roughly 360
    // bytes of compact JSON and all of them to more than the 16384 bytes a profile may have.
    for (int i = 1; i <= 49; ++i)
        named.append(sample(QStringLiteral("/home/老师/视频课程/二〇二四年春季表格软件数据分析实战课/字幕文件/"
                                           "第%1期：用表格软件做数据透视表与图表分析的完整流程（含课后练习）.srt")
                                .arg(i),
            { Cue { 0, 1000, "好" } }));
    QTest::newRow("49 files with Chinese names") << named << -1;
    // 2,778 hours: just over the 10,000,000 seconds a source may last.
    QTest::newRow("2778-hour span") << QList<AnalyzeSource> {
        sample("/long.srt", { Cue { 0, 1000, "开始" }, Cue { 10000800000, 10000801000, "结束" } })
    } << 1;
    // One cue more than ten million, all default-constructed. The source must still end up as one
    // listed entry in a draft that passes.
    QTest::newRow("10,000,001 cues") << QList<AnalyzeSource> { sample("/many.txt", QList<Cue>(10000001)) } << 1;
}

void TstStyleAnalysis::draftAlwaysValidates()
{
    QFETCH(QList<AnalyzeSource>, sources);
    QFETCH(int, listed);
    const QJsonObject draft = analyzeSources(sources, "a1", "s1").value("draft_profile").toObject();
    QVERIFY(validates(draft));
    const QJsonObject meta = draft.value("meta").toObject();
    const QJsonArray recorded = meta.value("sources").toArray();
    // A complete list needs no explanation, so the draft must not have a description.
    if (listed >= 0) {
        QCOMPARE(recorded.size(), listed);
        QVERIFY(!meta.contains("description"));
        return;
    }
    // Shortened: the first names stay, and the description counts the rest.
    QVERIFY(recorded.size() > 10 && recorded.size() < sources.size());
    QCOMPARE(recorded.first().toObject().value("title").toString(), sources.first().title);
    // Each file here is an entry of its own, so the difference between the two sizes is the number
    // of unlisted samples: with 45 entries kept, the text would speak of 4 others.
    QCOMPARE(meta.value("description").toString(),
        QStringLiteral("meta.sources 只列出前 %1 条，另有 %2 个样例没有列出")
            .arg(recorded.size())
            .arg(sources.size() - recorded.size()));
}

void TstStyleAnalysis::cancelledAnalysisGivesNothing()
{
    const QList<AnalyzeSource> sources { paragraphs("/a.srt", 30), paragraphs("/b.srt", 3) };
    std::atomic_bool cancelled { true };
    // The flag is set before the call, and the result is an empty object rather than a partial
    // analysis.
    QCOMPARE(analyzeSources(sources, "a1", "s1", &cancelled), QJsonObject());
    cancelled = false;
    // A flag that stays false changes nothing. The id is passed in, so no generated one can make
    // the two results differ.
    QCOMPARE(analyzeSources(sources, "a1", "s1", &cancelled), analyzeSources(sources, "a1", "s1"));
}

void TstStyleAnalysis::clipping()
{
    // The ellipsis counts towards the limit: 199 letters and the ellipsis make 200.
    QCOMPARE(clipText(QString(300, 'a'), 200), QString(199, 'a') + QChar(0x2026));
    QCOMPARE(clipText("abc", 3), QStringLiteral("abc"));
    const QString wide = QString::fromUcs4(U"\U00020000\U00020001\U00020002");
    // Three characters outside the Basic Multilingual Plane take six UTF-16 units. The limit of 2
    // counts characters, so one whole character and the ellipsis remain and no surrogate pair is
    // cut in half.
    QCOMPARE(clipText(wide, 2), QString::fromUcs4(U"\U00020000\u2026"));
}

void TstStyleAnalysis::costEstimate()
{
    // 5,400,000 ms are 1.5 hours, and 1.5 * 0.792 = 1.188. The next line is a sixth of an hour,
    // and a negative duration costs nothing.
    QCOMPARE(estimateAsrCostYuan(5400000, 0.792), 1.188);
    QCOMPARE(estimateAsrCostYuan(600000, 0.792), 0.132);
    QCOMPARE(estimateAsrCostYuan(-5, 3.3), 0.0);
}

QTEST_GUILESS_MAIN(TstStyleAnalysis)
#include "tst_style_analysis.moc"
