#include "library/ReviewModel.h"

#include <QtTest>

using namespace orvanta::services::library;

namespace
{

// "key number title start-end" per row.
QStringList rows(const QList<ReviewSegment>& segments)
{
    QStringList out;
    for (const ReviewSegment& s : segments) {
        out << QStringLiteral("%1 %2 %3 %4-%5").arg(s.key).arg(s.number).arg(s.title).arg(s.startMs).arg(s.endMs);
        if (s.voiceMs != -1 || s.takeMs != -1 || !s.summary.isEmpty() || !s.detail.isEmpty())
            out.last() += QStringLiteral(" (step fields set)");
    }
    return out;
}

QStringList cues(const QList<SubtitleCue>& list)
{
    QStringList out;
    for (const SubtitleCue& c : list)
        out << QStringLiteral("%1 %2-%3 %4").arg(c.index).arg(c.startMs).arg(c.endMs).arg(c.text);
    return out;
}

} // namespace

class TestReviewModel : public QObject
{
    Q_OBJECT
private slots:
    void chapters();
    void marks();
    void stepTexts();
    void srt();
    void positions();
};

void TestReviewModel::chapters()
{
    // Out of order; the first row starts at 0; an end of 0 runs to the next start.
    QCOMPARE(rows(segmentsFromChapters({ { 20000, 0, "B" }, { 5000, 9000, "A" }, { 40000, 45000, "C" } }, 60000)),
        (QStringList { "c1 1 A 0-9000", "c2 2 B 20000-40000", "c3 3 C 40000-45000" }));
    // The last open chapter ends at the duration, or at its own start without one; a chapter
    // beyond the duration has zero length; ends are clamped to the duration.
    QCOMPARE(rows(segmentsFromChapters({ { 0, 0, "A" }, { 30000, 0, "B" } }, 60000)),
        (QStringList { "c1 1 A 0-30000", "c2 2 B 30000-60000" }));
    QCOMPARE(rows(segmentsFromChapters({ { 0, 0, "A" }, { 30000, 0, "B" } }, 0)),
        (QStringList { "c1 1 A 0-30000", "c2 2 B 30000-30000" }));
    QCOMPARE(rows(segmentsFromChapters({ { 0, 90000, "A" }, { 70000, 0, "B" } }, 60000)),
        (QStringList { "c1 1 A 0-60000", "c2 2 B 70000-70000" }));
    // Same start: the given order stays.
    QCOMPARE(rows(segmentsFromChapters({ { 0, 0, "A" }, { 10000, 0, "X" }, { 10000, 0, "Y" } }, 20000)),
        (QStringList { "c1 1 A 0-10000", "c2 2 X 10000-10000", "c3 3 Y 10000-20000" }));
    QVERIFY(segmentsFromChapters({}, 60000).isEmpty());
}

void TestReviewModel::marks()
{
    QCOMPARE(rows(segmentsFromMarks({ 30000, 10000, 10000, 0, 90000 }, 60000)),
        (QStringList { "c1 1 开头 0-10000", "c2 2 打点 1 10000-30000", "c3 3 打点 2 30000-60000" }));
    QCOMPARE(rows(segmentsFromMarks({}, 60000)), (QStringList { "c1 1 开头 0-60000" }));
    QCOMPARE(rows(segmentsFromMarks({}, 0)), (QStringList { "c1 1 开头 0-0" }));
    // Without a duration every positive mark counts and the last row has zero length.
    QCOMPARE(rows(segmentsFromMarks({ 90000, 5000 }, 0)),
        (QStringList { "c1 1 开头 0-5000", "c2 2 打点 1 5000-90000", "c3 3 打点 2 90000-90000" }));
}

void TestReviewModel::stepTexts()
{
    const QString sixty = QString(60, QChar(0x5B57));
    const StepDetail cut = stepDetail(sixty, QString(), 40);
    QCOMPARE(cut.summary, QString(39, QChar(0x5B57)) + QChar(0x2026));
    QCOMPARE(cut.detail, QStringLiteral("口播：") + sixty);
    // The cut never leaves half of a surrogate pair.
    QCOMPARE(stepDetail(QString(38, 'a') + QStringLiteral("\U0001F600bbb"), {}, 40).summary,
        QString(38, 'a') + QChar(0x2026));

    const StepDetail two = stepDetail(QStringLiteral("  打开设置。然后点保存！ "), QStringLiteral(" 点右上角 "), 40);
    QCOMPARE(two.summary, QStringLiteral("打开设置。"));
    QCOMPARE(two.detail, QStringLiteral("操作提示：点右上角\n口播：打开设置。然后点保存！"));

    // An ASCII full stop ends no sentence; a line break does.
    QCOMPARE(stepDetail(QStringLiteral("v1.2 is out\nsecond"), {}, 40).summary, QStringLiteral("v1.2 is out"));
    const StepDetail single = stepDetail(QStringLiteral("只有一句"), QStringLiteral("  "), 40);
    QCOMPARE(single.summary, QStringLiteral("只有一句"));
    QCOMPARE(single.detail, QString());
    QCOMPARE(stepDetail({}, QStringLiteral("提示"), 40).detail, QStringLiteral("操作提示：提示"));
}

void TestReviewModel::srt()
{
    const QString file = QStringLiteral("\uFEFF5\r\n00:00:01,000 --> 00:00:02,500\r\n第一行\r\n第二行\r\n \r\n \t\r\n"
                                        "6\r\n00:00:03,5 --> 00:00:04,05 X1:10 Y1:20\r\n三\r\n\r\n"
                                        "7\r\n00:00:09,000 --> 00:00:08,000\r\n\r\n"
                                        "00:00:10,000 --> 00:00:11,000\r\n");
    QCOMPARE(cues(parseSrt(file)),
        (QStringList { "1 1000-2500 第一行\n第二行", "2 3500-4050 三", "3 9000-9000 ", "4 10000-11000 " }));

    // Blocks that are skipped: a time without hours, a time line in third place, two arrows,
    // no time line at all; 100 hours are fine.
    const QString bad = QStringLiteral("1\n00:01.000 --> 00:02.000\nshort\n\n"
                                       "1\nextra\n00:00:01,000 --> 00:00:02,000\nthird\n\n"
                                       "00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\narrows\n\n"
                                       "just text\n\n"
                                       "100:00:00.000 --> 100:00:01.000\nlong");
    QCOMPARE(cues(parseSrt(bad)), (QStringList { "1 360000000-360001000 long" }));
    QVERIFY(parseSrt(QString()).isEmpty());
}

void TestReviewModel::positions()
{
    const QList<ReviewSegment> segments = segmentsFromMarks({ 10000, 30000 }, 60000);
    QCOMPARE(segmentIndexAt({}, 0), -1);
    QCOMPARE(segmentIndexAt(segments, 0), 0);
    QCOMPARE(segmentIndexAt(segments, 9999), 0);
    QCOMPARE(segmentIndexAt(segments, 10000), 1);
    QCOMPARE(segmentIndexAt(segments, 99999), 2);

    const QList<SubtitleCue> list = parseSrt(QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\na\n\n"
                                                            "2\n00:00:02,000 --> 00:00:03,000\nb\n\n"
                                                            "3\n00:00:05,000 --> 00:00:06,000\nc\n"));
    QCOMPARE(cueIndexAt({}, 0), -1);
    QCOMPARE(cueIndexAt(list, 999), -1);
    QCOMPARE(cueIndexAt(list, 1000), 0);
    QCOMPARE(cueIndexAt(list, 2000), 1); // a cue's end is where the next one begins
    QCOMPARE(cueIndexAt(list, 3000), -1); // the gap
    QCOMPARE(cueIndexAt(list, 5500), 2);
}

QTEST_APPLESS_MAIN(TestReviewModel)
#include "tst_review_model.moc"
