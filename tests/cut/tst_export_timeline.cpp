/*
 * Pins down the time arithmetic of an export, using sources described by hand. Stored decisions
 * become keep spans in milliseconds, which are normalized, then snapped to frames or keyframes as
 * microsecond segments with a frame count, and subtitles are moved onto the output those segments
 * form. Most tests are tables: a _data method supplies the rows and the method it is named after
 * runs once for each. Small helpers build the inputs and flatten the results to plain tuples, so
 * that whole lists compare at once.
 */
#include "ExportTestMedia.h"
#include "cut/ExportPlanner.h"
#include "cut/ExportSource.h"

#include <QtTest>

using namespace orvanta::services::cutexport;
using orvanta::database::CutDecision;
using orvanta::database::Subtitle;
using orvanta::services::cut::KeepSegment;

using Segments = QList<std::tuple<qint64, qint64, int>>;

namespace
{

QList<KeepSegment> keepSpans(const Spans& list)
{
    QList<KeepSegment> out;
    for (const auto& [s, e] : list)
        out.append({ s, e });
    return out;
}

Spans pairs(const QList<KeepSegment>& list)
{
    Spans out;
    for (const KeepSegment& k : list)
        out.append({ k.startMs, k.endMs });
    return out;
}

// Start, end and frame count are compared together, because a segment can have the right times and
// still hold the wrong number of pictures.
Segments triples(const QList<EffectiveSegment>& list)
{
    Segments out;
    for (const EffectiveSegment& s : list)
        out.append({ s.startUs, s.endUs, s.frames });
    return out;
}

CutDecision decision(const QString& type, qint64 start, qint64 end, bool accepted = true)
{
    CutDecision d;
    d.decisionType = type;
    d.startMs = start;
    d.endMs = end;
    d.accepted = accepted;
    return d;
}

// A duration of 0 sets no limit: rows built with source30(0) keep ends as late as 5 s. By default
// the only keyframe is at 0.
SourceInfo source30(qint64 durationUs, QList<qint64> keyframes = { 0 })
{
    SourceInfo s;
    s.ok = true;
    s.frameRateNum = 30;
    s.frameRateDen = 1;
    s.durationUs = durationUs;
    s.keyframesUs = keyframes;
    return s;
}

Subtitle timelineSub(qint64 start, qint64 end, const QString& text)
{
    Subtitle s;
    s.startMs = start;
    s.endMs = end;
    s.rawText = text;
    return s;
}

} // namespace

// QtTest needs the column type as a metatype. The alias also keeps the commas of the tuple out of
// the macro's argument list.
Q_DECLARE_METATYPE(Segments)

class TestExportTimeline : public QObject
{
    Q_OBJECT
private slots:
    void keepSegmentsFromDecisions_data();
    void keepSegmentsFromDecisions();
    void normalizing_data();
    void normalizing();
    void snappingToFrames_data();
    void snappingToFrames();
    void subtitlesOntoTheOutputTimeline();
};

void TestExportTimeline::keepSegmentsFromDecisions_data()
{
    QTest::addColumn<QList<CutDecision>>("decisions");
    QTest::addColumn<Spans>("kept");
    QTest::newRow("none") << QList<CutDecision> {} << Spans {};
    QTest::newRow("accepted cut splits") << QList<CutDecision> { decision("keep", 0, 5000), decision("cut", 5000, 8000),
        decision("keep", 8000, 20000) } << Spans { { 0, 5000 }, { 8000, 20000 } };
    // A rejected cut counts as kept material, so it bridges its neighbours: 0–5000, 5000–8000 and
    // 8000–20000 join into 0–20000.
    QTest::newRow("rejected cut keeps its material") << QList<CutDecision> { decision("keep", 0, 5000),
        decision("cut", 5000, 8000, false), decision("keep", 8000, 20000) }
                                                     << Spans { { 0, 20000 } };
    QTest::newRow("only accepted cuts") << QList<CutDecision> { decision("cut", 0, 5000) } << Spans {};
    QTest::newRow("out of order and overlapping") << QList<CutDecision> { decision("keep", 9000, 12000),
        decision("keep", 1000, 3000), decision("keep", 2000, 4000) }
                                                  << Spans { { 1000, 4000 }, { 9000, 12000 } };
    // Neither case nor surrounding spaces are forgiven. Even the rejected "cut " adds nothing,
    // since it is not recognized as a cut.
    QTest::newRow("types compare exactly") << QList<CutDecision> { decision("Keep", 0, 1000),
        decision(" keep", 2000, 3000), decision("cut ", 4000, 5000, false), decision("keep", 6000, 7000) }
                                           << Spans { { 6000, 7000 } };
}

void TestExportTimeline::keepSegmentsFromDecisions()
{
    QFETCH(QList<CutDecision>, decisions);
    QFETCH(Spans, kept);
    QCOMPARE(pairs(orvanta::services::cut::keepSegments(decisions)), kept);
}

void TestExportTimeline::normalizing_data()
{
    QTest::addColumn<Spans>("in");
    QTest::addColumn<Spans>("out");
    // The start of -500 is raised to 0, and 0–1000 then shares only the point 1000 with 1000–2000,
    // which is enough to merge them. The input is also out of order.
    QTest::newRow("clamped and touching merge") << Spans { { 1000, 2000 }, { -500, 1000 } } << Spans { { 0, 2000 } };
    QTest::newRow("empty and reversed vanish") << Spans { { 1500, 1500 }, { 3000, 2000 } } << Spans {};
    QTest::newRow("contained") << Spans { { 0, 5000 }, { 1000, 2000 } } << Spans { { 0, 5000 } };
    QTest::newRow("negative only") << Spans { { -900, -100 } } << Spans {};
}

void TestExportTimeline::normalizing()
{
    QFETCH(Spans, in);
    QFETCH(Spans, out);
    QCOMPARE(pairs(ExportPlanner::normalizeSegments(keepSpans(in))), out);
}

void TestExportTimeline::snappingToFrames_data()
{
    QTest::addColumn<Spans>("in");
    QTest::addColumn<int>("precision");
    QTest::addColumn<SourceInfo>("source");
    QTest::addColumn<Segments>("out");
    QTest::addColumn<QStringList>("warnings");
    // The column holds a plain int, which the test casts back to CutPrecision.
    const int smart = int(CutPrecision::SmartReencode);
    const int lossless = int(CutPrecision::KeyframeLossless);
    // At 30 frames a second 16 ms is 0.48 of a frame and rounds to none, while the 20 ms of the
    // next row is 0.6 and rounds to one.
    QTest::newRow("under a frame dropped") << Spans { { 0, 16 } } << smart << source30(0) << Segments {}
                                           << QStringList { "保留段 00:00.000–00:00.016 不足一帧，已忽略" };
    QTest::newRow("one frame") << Spans { { 0, 20 } } << smart << source30(0) << Segments { { 0, 33333, 1 } }
                               << QStringList {};
    // The end is limited to the 10 s duration before frames are counted, which leaves one second,
    // or 30 frames, and gives no warning.
    QTest::newRow("clipped at the source end") << Spans { { 9000, 20000 } } << smart << source30(10000000)
                                               << Segments { { 9000000, 10000000, 30 } } << QStringList {};
    // A start moves back to its keyframe, and the note names the time the piece really starts at.
    const QString early = QStringLiteral("关键帧无损模式只能从关键帧开始：保留段 %1 的开头已提前到 %2，多留 %3 秒");
    QTest::newRow("back to the keyframe") << Spans { { 2500, 5000 } } << lossless << source30(0, { 0, 2000000 })
                                          << Segments { { 2000000, 5000000, 90 } }
                                          << QStringList { early.arg("00:02.500–00:05.000", "00:02.000", "0.50") };
    // The note depends on the start having moved, not on the mode.
    QTest::newRow("on the keyframe untold") << Spans { { 2000, 5000 } } << lossless << source30(0, { 0, 2000000 })
                                            << Segments { { 2000000, 5000000, 90 } } << QStringList {};
    // The second keep would have to start from the keyframe at 0, which lies inside the first
    // keep. The two become one piece of 90 frames, and the cut between them is reported as kept.
    QTest::newRow("cut too short to make")
        << Spans { { 0, 1000 }, { 1500, 3000 } } << lossless << source30(0, { 0 }) << Segments { { 0, 3000000, 90 } }
        << QStringList { "剪口 00:01.000–00:01.500 太短（前一关键帧在保留区内），关键帧无损模式无法剪除，已保留" };
    // 3723 s is 1:02:03, so the hour field appears only once it is needed. The 10 ms are 0.3 of a
    // frame and are dropped.
    QTest::newRow("hours as hours") << Spans { { 3723000, 3723010 } } << smart << source30(0) << Segments {}
                                    << QStringList { "保留段 1:02:03.000–1:02:03.010 不足一帧，已忽略" };
    // With B-frames a copied piece ends at the next keyframe, or runs to the end of the source.
    SourceInfo bframes = source30(10000000, { 0, 2000000, 4000000, 6000000, 8000000 });
    // Marks the pictures as stored in an order other than the one they are shown in, which is what
    // makes the end of a copied piece matter as well as its start.
    bframes.reordered = true;
    // Index of each keyframe's packet: 2 s at 30 frames a second puts them 60 apart, and the 300
    // packets in total close the last group.
    bframes.keyframePackets = { 0, 60, 120, 180, 240 };
    bframes.videoPackets = 300;
    bframes.videoEndUs = 10000000;
    const QString late = QStringLiteral("原片含 B 帧，关键帧无损模式只能在关键帧处收尾：保留段 %1 的结尾已延到 %2，多留 %3 秒");
    const QString both = QStringLiteral(
        "原片含 B 帧，关键帧无损模式只能在关键帧处起止：保留段 %1 的开头已提前到 %2，结尾已延到 %3，多留 %4 秒");
    // The first keep starts on a keyframe, so only its end is told. The second gains 0.5 s in
    // front and 0.1 s behind, added up to 0.60.
    QTest::newRow("end moves to the next keyframe")
        << Spans { { 2000, 3000 }, { 6500, 7900 } } << lossless << bframes
        << Segments { { 2000000, 4000000, 60 }, { 6000000, 8000000, 60 } }
        << QStringList { late.arg("00:02.000–00:03.000", "00:04.000", "1.00"),
               both.arg("00:06.500–00:07.900", "00:06.000", "00:08.000", "0.60") };
    QTest::newRow("end on a keyframe stays") << Spans { { 2000, 4000 } } << lossless << bframes
                                             << Segments { { 2000000, 4000000, 60 } } << QStringList {};
    // No keyframe follows 9900 ms, so the end goes to 10 s. The extra time is 0.5 s in front plus
    // 0.1 s behind.
    QTest::newRow("last keep runs to the end") << Spans { { 8500, 9900 } } << lossless << bframes
                                               << Segments { { 8000000, 10000000, 60 } }
                                               << QStringList { both.arg("00:08.500–00:09.900", "00:08.000", "00:10.000", "0.60") };
    // The keep asks for more than the source has, so stopping at 10 s adds nothing to its end and
    // only the earlier start is told.
    QTest::newRow("keep past the end is whole") << Spans { { 8500, 12000 } } << lossless << bframes
                                                << Segments { { 8000000, 10000000, 60 } }
                                                << QStringList { early.arg("00:08.500–00:12.000", "00:08.000", "0.50") };
    // The widened end reaches the next keep's keyframe: one piece, the cut kept; the first keep's
    // widened start and the last keep's widened end are told.
    QTest::newRow("widened end joins the next keep")
        << Spans { { 2500, 3000 }, { 4200, 5000 } } << lossless << bframes << Segments { { 2000000, 6000000, 120 } }
        << QStringList { "剪口 00:03.000–00:04.200 太短（前一关键帧在保留区内），关键帧无损模式无法剪除，已保留",
               "原片含 B 帧，关键帧无损模式只能在关键帧处起止：保留段 00:02.500–00:03.000 的开头已提前到 00:02.000，"
               "保留段 00:04.200–00:05.000 的结尾已延到 00:06.000，多留 1.50 秒" };
    // Packets that end before the container's duration: a file cut short.
    SourceInfo cutShort = bframes;
    // The container still claims 26 s, but the pictures stop at 9 s after 270 packets. The last
    // piece therefore holds 270 - 240 = 30 of them.
    cutShort.durationUs = 26000000;
    cutShort.videoEndUs = 9000000;
    cutShort.videoPackets = 270;
    cutShort.cutShort = true;
    QTest::newRow("source shorter than it says")
        << Spans { { 2000, 4000 }, { 8500, 20000 } } << lossless << cutShort
        << Segments { { 2000000, 4000000, 60 }, { 8000000, 9000000, 30 } }
        << QStringList { "原片只有 00:09.000，已按实际长度导出", early.arg("00:08.500–00:20.000", "00:08.000", "0.50") };
    // A keep past the last picture: the piece takes that picture and ends with it, which is no
    // widening of the keep's end (its sound runs on to 10 s).
    SourceInfo lastPicture = bframes;
    lastPicture.videoEndUs = 9266666; // the last picture waits for none after it
    // Pictures 0 to 278, the last shown at 9266666 µs, which equals videoEndUs.
    for (int f = 0; f < 279; ++f)
        lastPicture.framesUs.append(qint64(f) * 1000000 / 30);
    // Pictures 240 to 278 make 39 frames. The end is the last picture's time plus one frame,
    // 9266666 + 33333 = 9299999.
    QTest::newRow("keep past the last picture")
        << Spans { { 8300, 14301 } } << lossless << lastPicture << Segments { { 8000000, 9299999, 39 } }
        << QStringList { early.arg("00:08.300–00:14.301", "00:08.000", "0.30") };
    // Read pictures (an open GOP at 4 s shows three pictures before its keyframe, decoded after
    // it): a copy ends where the pictures shown before the end were all decoded before it, and
    // counts the pictures the source really has there (here one is missing at 3 s).
    SourceInfo open = source30(10000000, { 0, 2000000, 4000000 });
    open.reordered = true;
    open.videoEndUs = 10000000;
    // Times at which a copy may stop. 3900000 stands in for the keyframe at 4 s, because the three
    // pictures from 3.9 s on are decoded after that keyframe.
    open.cleanEndsUs = { 2000000, 3066666, 3900000, 5000000, 10000000 };
    for (int f = 0; f < 300; ++f) {
        if (f != 90)
            open.framesUs.append(qint64(f) * 1000000 / 30);
    }
    // The first clean end at or after 3.1 s is 3.9 s. Pictures 60 to 116 would be 57, less the
    // missing one gives 56. The extra time is 0.5 s in front plus 0.8 s behind.
    QTest::newRow("end before an open GOP's leading pictures")
        << Spans { { 2500, 3100 } } << lossless << open << Segments { { 2000000, 3900000, 56 } }
        << QStringList { both.arg("00:02.500–00:03.100", "00:02.000", "00:03.900", "1.30") };
    // Ten hours at an MP4's average rate when its last frame is off the grid: frame times need
    // more than 64 bits on the way.
    SourceInfo tenHours = source30(36000000000, {});
    // Just under 30 frames a second, so after ten hours a frame lies about 110 µs later than on an
    // exact 30 grid.
    tenHours.frameRateNum = 323999999;
    tenHours.frameRateDen = 10800000;
    for (qint64 k = 0; k < 18000; ++k)
        tenHours.keyframesUs.append(k * 2000000);
    // 35940 s falls on frame 1078200. Its time needs 1078200 × 10800000 × 1000000, about 1.16e19,
    // before the division, and a signed 64-bit integer ends near 9.2e18.
    QTest::newRow("10 h at an odd rate") << Spans { { 35940000, 35970000 } } << smart << tenHours
                                         << Segments { { 35940000110, 35970000111, 900 } } << QStringList {};
    // The start is the keyframe's own time, exactly 35940 s, while the end is still computed from
    // the frame rate.
    QTest::newRow("10 h at an odd rate, lossless") << Spans { { 35940000, 35970000 } } << lossless << tenHours
                                                   << Segments { { 35940000000, 35970000111, 900 } } << QStringList {};
    // Pictures at irregular times, 25 a second on average, on a grid of 100 a second: a segment
    // holds the pictures shown in it, up to the last one.
    SourceInfo irregular = source30(12000000, {});
    irregular.frameRateNum = 100;
    for (int n = 0; n < 300; ++n) {
        // Offsets of 0, 10 and 20 ms in turn make the gaps uneven. Every 30th picture has offset
        // 0, so the keyframes lie exactly 1.2 s apart.
        irregular.framesUs.append(qint64(n) * 40000 + 10000 * (n % 3));
        if (n % 30 == 0)
            irregular.keyframesUs.append(irregular.framesUs.last());
    }
    // Picture 100 is shown at 4010 ms, so the first keep holds pictures 0 to 99. The second starts
    // with picture 163 at 6530 ms and runs to 299, which is 137. Its end is the last picture at
    // 11980 ms plus one 10 ms grid step.
    QTest::newRow("irregular times") << Spans { { 0, 4000 }, { 6500, 99000 } } << smart << irregular
                                     << Segments { { 0, 4000000, 100 }, { 6500000, 11990000, 137 } } << QStringList {};
    // The keyframe before 6.5 s is picture 150 at 6 s, so pictures 150 to 299 are copied.
    QTest::newRow("irregular times, lossless to the end")
        << Spans { { 6500, 99000 } } << lossless << irregular << Segments { { 6000000, 11990000, 150 } }
        << QStringList { early.arg("00:06.500–01:39.000", "00:06.000", "0.50") };
    // A rate of zero gives no frame grid to snap to. The result is an empty list without a
    // warning, and nothing may be divided by the rate before that is noticed.
    SourceInfo noRate = source30(0);
    noRate.frameRateNum = 0;
    QTest::newRow("no frame rate") << Spans { { 0, 5000 } } << smart << noRate << Segments {} << QStringList {};
}

void TestExportTimeline::snappingToFrames()
{
    QFETCH(Spans, in);
    QFETCH(int, precision);
    QFETCH(SourceInfo, source);
    QFETCH(Segments, out);
    QFETCH(QStringList, warnings);
    QStringList got;
    // Warnings are collected through the last argument and compared whole, so an unexpected extra
    // note or a changed order fails the row too.
    QCOMPARE(triples(ExportPlanner::effectiveSegments(keepSpans(in), CutPrecision(precision), source, &got)), out);
    QCOMPARE(got, warnings);
}

void TestExportTimeline::subtitlesOntoTheOutputTimeline()
{
    // On the output the second segment begins at 1000 ms, right after the first, so source times
    // inside it move 200 ms earlier.
    const QList<EffectiveSegment> segments { { 0, 1000000, 30 }, { 1200000, 2000000, 24 } };
    // Spanning the cut: one subtitle, shorter by the time cut out. Inside the cut: gone.
    // Reaching into the cut: shortened. After the segments: gone.
    const QList<Subtitle> in { timelineSub(900, 1300, "across"), timelineSub(1050, 1150, "inside"), timelineSub(1900, 2500, "tail"),
        timelineSub(500, 500, "empty"), timelineSub(100, 300, "first") };
    // "first" comes last in the input and first in the result: the output is ordered by time.
    const QList<Subtitle> out = ExportPlanner::remapSubtitles(in, segments);
    QCOMPARE(out.size(), 3);
    QCOMPARE(out.at(0).rawText, QStringLiteral("first"));
    QCOMPARE(std::make_pair(out.at(0).startMs, out.at(0).endMs), std::make_pair(qint64(100), qint64(300)));
    QCOMPARE(out.at(1).rawText, QStringLiteral("across"));
    // 900–1000 stays in place and 1200–1300 lands on 1000–1100. The two parts touch, so they join
    // into 900–1100.
    QCOMPARE(std::make_pair(out.at(1).startMs, out.at(1).endMs), std::make_pair(qint64(900), qint64(1100)));
    QCOMPARE(out.at(2).rawText, QStringLiteral("tail"));
    // Only 1900–2000 lies inside the second segment, and 200 ms earlier that is 1700–1800.
    QCOMPARE(std::make_pair(out.at(2).startMs, out.at(2).endMs), std::make_pair(qint64(1700), qint64(1800)));

    // Parts of one subtitle more than 1 ms apart on the output (overlapping segments, which the
    // interface allows) stay separate.
    const QList<EffectiveSegment> overlapping { { 0, 1000000, 30 }, { 100000, 500000, 12 } };
    // The first segment shows the subtitle at 0–300. The second begins at 100 ms in the source and
    // at 1000 ms on the output, so the remaining 200 ms appear again at 1000–1200, 700 ms after
    // the first part.
    const QList<Subtitle> split = ExportPlanner::remapSubtitles({ timelineSub(0, 300, "twice") }, overlapping);
    QCOMPARE(split.size(), 2);
    QCOMPARE(std::make_pair(split.at(0).startMs, split.at(0).endMs), std::make_pair(qint64(0), qint64(300)));
    QCOMPARE(std::make_pair(split.at(1).startMs, split.at(1).endMs), std::make_pair(qint64(1000), qint64(1200)));
    // Without segments there is no output to place a subtitle on, so none may remain.
    QVERIFY(ExportPlanner::remapSubtitles(in, {}).isEmpty());
}

QTEST_GUILESS_MAIN(TestExportTimeline)
#include "tst_export_timeline.moc"
