#include "library/LlmInsightProvider.h"
#include "library/LocalInsightProvider.h"
#include "support/TimeBound.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace orvanta::services::insight;

namespace
{

const QString kMarker = QStringLiteral("\n…(字幕过长已截断)");

// One segment per text, one second apart.
QList<InsightSegment> lines(const QStringList& texts)
{
    QList<InsightSegment> out;
    for (int i = 0; i < texts.size(); ++i)
        out << InsightSegment { i * 1000, i * 1000 + 900, texts.at(i) };
    return out;
}

QList<InsightSegment> numbered(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << QStringLiteral("line %1").arg(i);
    return lines(texts);
}

QStringList chapterRows(const QList<InsightChapter>& chapters)
{
    QStringList out;
    for (const InsightChapter& c : chapters)
        out << QStringLiteral("%1-%2 %3").arg(c.startMs).arg(c.endMs).arg(c.title);
    return out;
}

} // namespace

class TestInsightRules : public QObject
{
    Q_OBJECT
private slots:
    void localSummaries();
    void localChapters();
    void localProviderAnswersInsideTheCall();
    void joiningCapsTheText();
    void timestamps();
    void chapterAnswers();
};

void TestInsightRules::localSummaries()
{
    using L = LocalInsightProvider;
    // Blank lines never count, at any level.
    const QList<InsightSegment> word = { { 0, 1000, QStringLiteral("  词  ") } };
    for (SummaryLevel level : { SummaryLevel::Brief, SummaryLevel::Medium, SummaryLevel::Detail }) {
        QCOMPARE(L::extractSummary(word, level), QStringLiteral("词"));
        QCOMPARE(L::extractSummary(lines({ " ", "", "\t" }), level), QString());
    }
    QCOMPARE(L::extractSummary(lines({ QString(60, 'a') }), SummaryLevel::Brief), QString(50, 'a') + QChar(0x2026));
    QCOMPARE(L::extractSummary(lines({ QString(50, 'a') }), SummaryLevel::Brief), QString(50, 'a'));

    QCOMPARE(L::extractSummary(lines({ "same", "same", "same" }), SummaryLevel::Medium), QStringLiteral("same"));
    QCOMPARE(L::extractSummary(lines({ "a", " ", "b" }), SummaryLevel::Medium), QStringLiteral("a\nb"));
    QCOMPARE(L::extractSummary(numbered(4), SummaryLevel::Medium), QStringLiteral("line 0\nline 2\nline 3"));

    QStringList picked;
    for (int i : { 0, 2, 5, 7, 10, 12, 15, 17, 20, 22 })
        picked << QStringLiteral("line %1").arg(i);
    QCOMPARE(L::extractSummary(numbered(25), SummaryLevel::Detail), picked.join('\n'));
    QCOMPARE(L::extractSummary(numbered(10), SummaryLevel::Detail).count('\n'), 9);
    QCOMPARE(L::extractSummary(numbered(11), SummaryLevel::Detail).count('\n'), 9);
}

void TestInsightRules::localChapters()
{
    using L = LocalInsightProvider;
    // Windows of five minutes; a window without a non-blank start gives no chapter (a gap); the
    // title is the first such line in list order, not the earliest.
    const QList<InsightSegment> segments = {
        { 300000, 310000, QStringLiteral("   ") },
        { 320000, 330000, QStringLiteral("second window") },
        { 310000, 320000, QStringLiteral("earlier but later in the list") },
        { 0, 10000, QString(31, 'x') },
        { 900000, 900001, QStringLiteral(" last ") },
    };
    QCOMPARE(chapterRows(L::splitByInterval(segments, 300000)),
        (QStringList {
            "0-300000 " + QString(30, 'x') + QChar(0x2026), "300000-600000 second window", "900000-900001 last" }));

    // The window end is exclusive; 600000 makes two windows, 600001 three.
    QCOMPARE(chapterRows(L::splitByInterval({ { 0, 1, "a" }, { 300000, 600000, "b" } }, 300000)),
        (QStringList { "0-300000 a", "300000-600000 b" }));
    QCOMPARE(chapterRows(L::splitByInterval({ { 0, 1, "a" }, { 600000, 600001, "c" } }, 300000)),
        (QStringList { "0-300000 a", "600000-600001 c" }));
    QVERIFY(L::splitByInterval({ { -5000, 0, "before" } }, 300000).isEmpty());
    QVERIFY(L::splitByInterval(segments, 0).isEmpty());

    // A corrupt end time near the int64 limit: no overflow, and the walk is bounded.
    QElapsedTimer clock;
    clock.start();
    const QList<InsightChapter> huge = L::splitByInterval(
        { { 0, 1, "a" }, { 600000, std::numeric_limits<qint64>::max(), "b" } }, 300000);
    ORVANTA_TIME_BOUND(clock.elapsed() < 1000, QString::number(clock.elapsed()));
    QCOMPARE(chapterRows(huge), (QStringList { "0-300000 a", "600000-900000 b" }));
    for (const InsightChapter& chapter : huge)
        QVERIFY(chapter.startMs >= 0 && chapter.endMs > chapter.startMs);
}

void TestInsightRules::localProviderAnswersInsideTheCall()
{
    LocalInsightProvider provider;
    QSignalSpy summary(&provider, &IInsightProvider::summaryReady);
    QSignalSpy chapters(&provider, &IInsightProvider::chaptersReady);
    provider.summarize({}, SummaryLevel::Brief);
    provider.splitChapters({});
    QCOMPARE(summary.size(), 1);
    QCOMPARE(summary.first().first().toString(), QString());
    QCOMPARE(chapters.size(), 1);
    QVERIFY(chapters.first().first().value<QList<InsightChapter>>().isEmpty());
}

void TestInsightRules::joiningCapsTheText()
{
    using P = LlmInsightProvider;
    // The separators are not counted; the first line that does not fit ends the text.
    QCOMPARE(P::joinSubtitleText(lines({ QString(4000, 'a'), " ", QString(2000, 'b'), "c" }), 6000),
        QString(4000, 'a') + '\n' + QString(2000, 'b') + kMarker);
    QCOMPARE(P::joinSubtitleText(lines({ QString(4000, 'a'), QString(2500, 'b'), "c" }), 6000),
        QString(4000, 'a') + kMarker);
    // A first line too long alone is sent cut, never the marker alone.
    QCOMPARE(P::joinSubtitleText(lines({ QString(7000, 'a') }), 6000), QString(6000, 'a') + kMarker);
    QCOMPARE(P::joinWithTimestamps(lines({ QString(7000, 'a') }), 6000), "[00:00] " + QString(5992, 'a') + kMarker);
    const QString emoji = QStringLiteral("\U0001F600"); // two units
    QCOMPARE(P::joinSubtitleText(lines({ QString(5999, 'a') + emoji }), 6000), QString(5999, 'a') + kMarker);
    QCOMPARE(P::joinSubtitleText(lines({ " ", "" }), 6000), QString());

    // Minutes are not wrapped at 60.
    const QList<InsightSegment> timed = { { 83500, 90000, QStringLiteral(" 开场 ") }, { 90000, 91000, " " },
        { 4500000, 4501000, QStringLiteral("后面") }, { 6300000, 6301000, QStringLiteral("总结") } };
    QCOMPARE(P::joinWithTimestamps(timed, 6000), QStringLiteral("[01:23] 开场\n[75:00] 后面\n[105:00] 总结"));
}

void TestInsightRules::timestamps()
{
    const QList<QPair<QString, qint64>> cases = {
        { "01:30", 90000 },
        { "1:02:03", 3723000 },
        { "105:00", 6300000 },
        { "00:75", 75000 },
        { "1:2:3:4", -1 },
        { "1a:30", -1 },
        { "", -1 },
        { ":30", -1 },
        { "99999999999999999999:00", -1 },
    };
    for (const auto& [text, expected] : cases)
        QVERIFY2(LlmInsightProvider::parseTimestamp(text) == expected, qPrintable(text));
}

void TestInsightRules::chapterAnswers()
{
    using P = LlmInsightProvider;
    const QList<InsightSegment> segments = { { 0, 40000, "a" }, { 44000, 100000, "b" }, { 131000, 200000, "c" } };
    QCOMPARE(chapterRows(P::parseChapterResponse(QStringLiteral("[00:00] 开场\n00:45 - 安装\n02:10:总结"), segments)),
        (QStringList { "0-44000 开场", "44000-131000 安装", "131000-200000 总结" }));

    // Prose and numbering around the times are passed over; a time without a title is ignored;
    // two entries on one subtitle keep the later title; an entry followed by an earlier one drops,
    // and the chapters may then overlap.
    QCOMPARE(chapterRows(P::parseChapterResponse(
                 QStringLiteral("章节如下:\n第一章 00:01、开头\n00:40 ：  \n00:02 同一句\n03:00. 末尾\n00:50 回头"),
                 segments)),
        (QStringList { "0-131000 同一句", "44000-200000 回头" }));
    QVERIFY(P::parseChapterResponse(QStringLiteral("没有时间\n12:3 x"), segments).isEmpty());

    // Past the hundredth minute the whole time counts (not "05:00"), snapped to the nearest line.
    const QList<InsightSegment> long_ = { { 0, 1000, "a" }, { 6290000, 6295000, "b" }, { 6400000, 6500000, "c" } };
    QCOMPARE(chapterRows(P::parseChapterResponse(QStringLiteral("00:00 开场\n105:00 总结"), long_)),
        (QStringList { "0-6290000 开场", "6290000-6500000 总结" }));

    // Without subtitles the times stay as they are.
    QCOMPARE(chapterRows(P::parseChapterResponse(QStringLiteral("00:10 a\n00:20 b"), {})),
        (QStringList { "10000-20000 a" }));
}

QTEST_GUILESS_MAIN(TestInsightRules)
#include "tst_insight_rules.moc"
