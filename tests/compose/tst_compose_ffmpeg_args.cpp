/*
 * Checks, without running ffmpeg, the argument lists that the compose code builds for it and the
 * small text helpers beside them. The lists are compared whole or at fixed positions, so
 * inserting, dropping or moving an argument means recounting the indexes here. The filter graph
 * travels inside a list as one argument, and graphOf cuts it out where only its text matters.
 * Cases with many inputs read them from a table, one run per row, and the tests share no state.
 */
#include "compose/ComposeService.h"
#include "compose/FfmpegArgs.h"
#include "compose/Subtitles.h"

#include <QtTest>

using namespace orvanta::services::compose;

// Qt Test finds the private slots through the meta-object and pairs a "_data" slot with its test
// by name, so the two must be renamed together or QFETCH finds no columns.
class ComposeFfmpegArgsTest : public QObject
{
    Q_OBJECT
private slots:
    void encoders();
    void staticDetect();
    void firstSegment();
    void segmentVariants_data();
    void segmentVariants();
    void mux();
    void progressFrame_data();
    void progressFrame();
    void fileStem_data();
    void fileStem();
    void errorExcerpt();
};

// Returns the argument after "-filter_complex". Without that flag indexOf gives -1 and the result
// is the first argument of the list, not an empty string.
static QString graphOf(const QStringList& args)
{
    return args.value(args.indexOf(QStringLiteral("-filter_complex")) + 1);
}

void ComposeFfmpegArgsTest::encoders()
{
    // The order is part of the contract: a job tries the encoders from left to right, as the
    // fallback test in tst_compose_output.cpp shows.
    QCOMPARE(encoderChain(), (QStringList { "h264_mf", "libopenh264", "libx264" }));
    // "-g 60" allows at most 60 frames between key frames, which is 2 seconds at 30 fps, and "-bf
    // 0" turns B-frames off.
    QCOMPARE(videoEncodeArgs("h264_mf"),
        (QStringList { "-c:v", "h264_mf", "-b:v", "8000000", "-g", "60", "-bf", "0", "-pix_fmt", "yuv420p" }));
    // libx264 gets this pair after its first 10 arguments. The name has to match exactly: with a
    // trailing space or in capitals the list stays at 10.
    QCOMPARE(videoEncodeArgs("libx264").mid(10), (QStringList { "-preset", "veryfast" }));
    QCOMPARE(videoEncodeArgs("libx264 ").size(), 10);
    QCOMPARE(videoEncodeArgs("LIBX264").size(), 10);
}

void ComposeFfmpegArgsTest::staticDetect()
{
    const QStringList args = staticDetectArgs(QStringLiteral("/t/take 1.mp4"));
    // The path with a space stays one unquoted argument. In the graph, [f] is the first frame
    // alone, while the other branch passes on only frames whose brightest difference from the
    // frame before exceeds 12. showinfo logs both, so the first frame is logged even if nothing
    // moves.
    QCOMPARE(args,
        (QStringList { "-hide_banner", "-nostdin", "-nostats", "-i", "/t/take 1.mp4", "-filter_complex",
            "[0:v]scale=iw/8:ih/8:flags=area,format=gray,split[a][b];[a]trim=end_frame=1[f];"
            "[b]tblend=all_mode=difference,signalstats,"
            "metadata=select:key=lavfi.signalstats.YMAX:value=12:function=greater[c];[f][c]interleave,showinfo",
            "-an", "-f", "null", "-" }));
    // Nine is the number of filters in the graph above: scale, format, split, trim, tblend,
    // signalstats, metadata, interleave and showinfo. A filter added to the graph belongs in that
    // list too.
    QCOMPARE(staticDetectFilters().size(), 9);
}

void ComposeFfmpegArgsTest::firstSegment()
{
    SegmentArgs a;
    a.input = QStringLiteral("/t/take.mp4");
    a.plan.usedMs = 5000;
    a.headFrames = 45;
    a.slotFrames = 203;
    a.encoder = QStringLiteral("libx264");
    a.output = QStringLiteral("seg_000.mp4");
    a.padMode = QStringLiteral("black");
    const QStringList args = segmentArgs(a);
    // 9 leading arguments, the graph, 7 for mapping and frame count, 12 for libx264 and the output
    // name make 30. h264_mf has no preset pair, hence 28 at the end.
    QCOMPARE(args.size(), 30);
    QCOMPARE(args.mid(0, 9),
        (QStringList { "-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-i", "/t/take.mp4",
            "-filter_complex" }));
    // At 30 fps the 45 head frames become 1.5 seconds of cloned first frame. The tail clone of
    // 8.7667 equals 203 / 30 + 2 seconds, more than the slot needs, and trim=end_frame=203 then
    // cuts the result to the exact length.
    QCOMPARE(graphOf(args),
        QStringLiteral("[0:v]trim=end=5.000,setpts=(PTS-STARTPTS)/1.000000,fps=30,scale=1920:1080:"
                       "force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,"
                       "tpad=start_mode=clone:start_duration=1.5000:stop_mode=clone:stop_duration=8.7667,"
                       "trim=end_frame=203[v]"));
    QCOMPARE(args.mid(10, 7), (QStringList { "-map", "[v]", "-an", "-frames:v", "203", "-r", "30" }));
    QCOMPARE(args.mid(17, 12), videoEncodeArgs("libx264"));
    QCOMPARE(args.last(), QStringLiteral("seg_000.mp4"));
    a.encoder = QStringLiteral("h264_mf");
    QCOMPARE(segmentArgs(a).size(), 28);
}

void ComposeFfmpegArgsTest::segmentVariants_data()
{
    // "contains" must occur in the graph and "absent" must not. The names and types here have to
    // agree with the QFETCH lines of segmentVariants.
    QTest::addColumn<QString>("padMode");
    QTest::addColumn<QString>("padColor");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("contains");
    QTest::addColumn<QString>("absent");
    QTest::newRow("colour") << "color"
                            << "#FFFFFF"
                            << ""
                            << ":color=0xFFFFFF,"
                            << "subtitles=";
    // Only "#" followed by six hex digits is taken as a colour and rewritten with 0x. Other text
    // falls back to black instead of failing the job.
    QTest::newRow("colour without hash") << "color"
                                         << "FFFFFF"
                                         << ""
                                         << ":color=black,"
                                         << "0x";
    QTest::newRow("short colour") << "color"
                                  << "#FFF"
                                  << ""
                                  << ":color=black,"
                                  << "0x";
    // Seven characters that are not hex digits never reach the graph.
    QTest::newRow("graph syntax as colour") << "color"
                                            << "#1,a[x]"
                                            << ""
                                            << ":color=black,"
                                            << "[x]";
    QTest::newRow("colour ignored in black mode") << "black"
                                                  << "#1E1E1E"
                                                  << ""
                                                  << ":color=black,"
                                                  << "0x";
    QTest::newRow("mode is case-sensitive") << "Color"
                                            << "#1E1E1E"
                                            << ""
                                            << ":color=black,"
                                            << "0x";
    // Blur fills the frame with an enlarged, cropped copy of the picture and lays the fitted one
    // over it, so no pad filter is needed. The absent text is "pad=1920" because "pad=" alone
    // would also match "tpad=".
    QTest::newRow("blur")
        << "blur"
        << ""
        << ""
        << "split=2[bgsrc][fgsrc];[bgsrc]scale=1920:1080:force_original_aspect_ratio=increase,"
           "crop=1920:1080,gblur=sigma=20[bg];[fgsrc]scale=1920:1080:force_original_aspect_ratio="
           "decrease:force_divisible_by=2[fg];[bg][fg]overlay=(main_w-overlay_w)/2:(main_h-overlay_h)/2,"
           "setsar=1,tpad="
        << "pad=1920";
    // The + binds tighter than <<, so the whole sum is one cell. Ending it in "'[v]" checks that
    // the subtitles filter comes last, after scaling and padding.
    QTest::newRow("subtitles") << ""
                               << ""
                               << "seg_002.srt"
                               << ",subtitles=filename=seg_002.srt:charenc=UTF-8:force_style='" + subtitleForceStyle()
            + "'[v]"
                               << "color=0x";
}

void ComposeFfmpegArgsTest::segmentVariants()
{
    QFETCH(QString, padMode);
    QFETCH(QString, padColor);
    QFETCH(QString, subtitle);
    QFETCH(QString, contains);
    QFETCH(QString, absent);
    SegmentArgs a;
    // The trim starts at the 2000 ms lead and ends at 2000 + 6000 = 8000 ms. Played at 1.2 times
    // the speed, those 6 seconds last 5, which is the slot of 150 frames.
    a.plan.usedMs = 6000;
    a.plan.leadMs = 2000;
    a.plan.speed = 1.2;
    a.slotFrames = 150;
    a.padMode = padMode;
    a.padColor = padColor;
    a.subtitlePath = subtitle;
    a.encoder = QStringLiteral("libx264");
    const QString graph = graphOf(segmentArgs(a));
    QVERIFY2(graph.startsWith(QStringLiteral("[0:v]trim=start=2.000:end=8.000,setpts=(PTS-STARTPTS)/1.200000,fps=30,")),
        qPrintable(graph));
    QVERIFY2(graph.contains(contains), qPrintable(graph));
    QVERIFY2(!graph.contains(absent), qPrintable(graph));
    QVERIFY(graph.endsWith(QStringLiteral("[v]")));
}

void ComposeFfmpegArgsTest::mux()
{
    const QStringList args = muxArgs(901, true);
    QCOMPARE(args.size(), 41);
    QCOMPARE(args,
        (QStringList { "-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-f", "concat", "-safe",
            "0", "-i", "segments.txt", "-i", "audio.wav", "-f", "ffmetadata", "-i", "meta.txt", "-map", "0:v", "-map",
            "1:a", "-map_metadata", "2", "-map_chapters", "2", "-c:v", "copy", "-c:a", "aac", "-b:a", "192000", "-ar",
            "48000", "-ac", "2", "-t", "30.033", "-movflags", "+faststart", "out.mp4" }));
    // Index 25 is the value of "-map_chapters", where -1 tells ffmpeg to copy no chapters. Index
    // 37 is the value of "-t", frames / 30 to three decimals, so 398 frames give 13.267.
    QCOMPARE(muxArgs(900, false).at(25), QStringLiteral("-1"));
    QCOMPARE(muxArgs(900, false).at(37), QStringLiteral("30.000"));
    QCOMPARE(muxArgs(398, true).at(37), QStringLiteral("13.267"));
}

void ComposeFfmpegArgsTest::progressFrame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("frame");
    // The LL suffix is needed: Qt Test checks a cell's type against its column, and a plain int is
    // not a qint64. The last frame line wins, -1 means there was none, and a number beyond 64 bits
    // gives 0.
    QTest::newRow("last of two") << "frame=120\nfps=30.0\nprogress=continue\nframe=150\n" << 150LL;
    QTest::newRow("none") << "fps=30.0\n" << -1LL;
    QTest::newRow("not at a line start") << "xframe=12\n" << -1LL;
    QTest::newRow("past 32 bits") << "frame=99999999999\n" << 99999999999LL;
    QTest::newRow("too large") << "frame=99999999999999999999\n" << 0LL;
    QTest::newRow("empty") << "" << -1LL;
}

void ComposeFfmpegArgsTest::progressFrame()
{
    QFETCH(QString, text);
    QTEST(parseProgressFrame(text), "frame");
}

void ComposeFfmpegArgsTest::fileStem_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stem");
    // Outer spaces go and "/" and "?" become "_", while the full-width colon is kept. A title with
    // nothing left, such as the next one, gets a fixed stem.
    QTest::newRow("reserved characters") << "  第一课：安装 / 配置?  "
                                         << "第一课：安装 _ 配置_";
    QTest::newRow("dots only") << "..."
                               << "教程";
    QTest::newRow("trailing dot and space") << "a.b. "
                                            << "a.b";
    // The literal is split because "\x01b" would be read as a single hex escape that swallows the
    // b.
    QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                          "b\tc")
                                        << "a_b_c";
    QTest::newRow("70 CJK") << QString(70, QChar(0x4E00)) << QString(60, QChar(0x4E00));
    // The 60th unit would be the first half of a pair: the pair goes whole.
    QTest::newRow("surrogate at the cut") << QString(59, u'a') + QStringLiteral("😀b") << QString(59, u'a');
    // 58 letters and the two units of the pair make exactly 60, so the pair stays and only the b
    // is cut.
    QTest::newRow("pair before the cut") << QString(58, u'a') + QStringLiteral("😀b")
                                         << QString(58, u'a') + QStringLiteral("😀");
}

void ComposeFfmpegArgsTest::fileStem()
{
    QFETCH(QString, title);
    QTEST(safeFileStem(title), "stem");
}

void ComposeFfmpegArgsTest::errorExcerpt()
{
    // Blank lines do not count towards the limit, and the kept lines are trimmed and joined with a
    // space. Asking for more lines than there are gives what there is.
    QCOMPARE(lastLines(QStringLiteral("a\n\nb\nc\n\n"), 2), QStringLiteral("b c"));
    QCOMPARE(lastLines(QStringLiteral(" only \n"), 4), QStringLiteral("only"));
    QCOMPARE(lastLines(QString(), 3), QString());
}

// This main creates no application object, so a case that needs an event loop does not belong in
// this program.
QTEST_APPLESS_MAIN(ComposeFfmpegArgsTest)
#include "tst_compose_ffmpeg_args.moc"
