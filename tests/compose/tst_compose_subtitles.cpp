/*
 * Checks the way from narration text to the subtitles and chapter marks of a composed video. Text
 * is split into lines by display width, the lines become timed cues, and cues are written as SRT;
 * step slots on the timeline become chapters, written as JSON and as ffmpeg metadata. Expected
 * texts are compared in full wherever another program reads the result, so spacing, key order and
 * line ends count. The tests are independent and use fixed input alone.
 */
#include "compose/Subtitles.h"

#include <QJsonArray>
#include <QtTest>

using namespace orvanta::services::compose;

class ComposeSubtitlesTest : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void width();
    void cues();
    void srt();
    void chapters();
    void chaptersFile();
    void ffmetadata();
    void forceStyle_data();
    void forceStyle();
};

void ComposeSubtitlesTest::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("width");
    QTest::addColumn<QStringList>("lines");
    // The first two clauses are 13 wide with their comma; the third, 8 wide, would pass 18 and
    // gets its own line. A comma or full stop at a line's end is dropped, an exclamation mark
    // stays.
    QTest::newRow("clauses joined, sentences kept apart")
        << QStringLiteral("打开设置页面，找到网络选项，然后点击保存按钮。完成后重启应用！") << 18.0
        << QStringList { "打开设置页面，找到网络选项", "然后点击保存按钮", "完成后重启应用！" };
    // 32 characters without a mark need two lines of at most 18. They are cut 16 and 16, not 18
    // and 14, so no short rest is left over.
    QTest::newRow("no breaks: two even pieces")
        << QStringLiteral("首先我们需要在左侧的文件列表里找到名为配置的那个目录并双击打开它") << 18.0
        << QStringList { "首先我们需要在左侧的文件列表里找", "到名为配置的那个目录并双击打开它" };
    QTest::newRow("doubled full stop") << QStringLiteral("你好，世界。。") << 18.0 << QStringList { "你好，世界" };
    // Both halves together would fit into 18, so the break comes from the semicolon and not from
    // the width.
    QTest::newRow("full-width semicolon ends a sentence") << QStringLiteral(
        "第一步：打开终端；第二步，输入命令") << 18.0 << QStringList { "第一步：打开终端", "第二步，输入命令" };
    // The space after the comma goes when clauses are joined; spaces inside a clause stay.
    QTest::newRow("latin") << QStringLiteral("Open the settings, then click Save.") << 18.0
                           << QStringList { "Open the settings,then click Save" };
    QTest::newRow("marks only") << QStringLiteral("。！") << 18.0 << QStringList {};
    QTest::newRow("white space only") << QStringLiteral(" \t\n ") << 18.0 << QStringList {};
    // The run of two marks is kept together, so the second mark does not become a line of its own.
    QTest::newRow("mark run joins the clause before it")
        << QStringLiteral("真的吗？！好的") << 18.0 << QStringList { "真的吗？！", "好的" };
    QTest::newRow("ascii dot inside a number")
        << QStringLiteral("版本 1.5 已发布.") << 18.0 << QStringList { "版本 1.5 已发布" };
    // Characters outside the BMP are cut between pairs, never inside one.
    QTest::newRow("surrogate pairs") << QStringLiteral("😀😀😀😀") << 3.0
                                     << QStringList { QStringLiteral("😀😀"), QStringLiteral("😀😀") };
}

void ComposeSubtitlesTest::split()
{
    QFETCH(QString, text);
    QFETCH(double, width);
    QTEST(splitSubtitleLines(text, width), "lines");
}

void ComposeSubtitlesTest::width()
{
    // Wide characters count 1 and Latin letters and digits 0.5: 2 + 0.5 + 0.5 + 1 = 4.
    QCOMPARE(subtitleWidth(QStringLiteral("打开a1，")), 4.0);
    // One character made of two UTF-16 units still counts once.
    QCOMPARE(subtitleWidth(QStringLiteral("😀")), 1.0);
    QCOMPARE(subtitleWidth(QString()), 0.0);
}

// Ten words of 600 ms each, back to back from 0 to 6000 ms. A skipped word leaves a gap, and the
// others keep their times.
static QList<WordTiming> twoCharWords(const QStringList& skip = {})
{
    const QStringList words { "打开", "设置", "页面", "找到", "网络", "选项", "然后", "点击", "保存", "按钮" };
    QList<WordTiming> timings;
    for (int i = 0; i < words.size(); ++i) {
        if (!skip.contains(words[i]))
            timings.append({ words[i], i * 600LL, (i + 1) * 600LL });
    }
    return timings;
}

static QList<QPair<qint64, qint64>> spans(const QList<Cue>& cues)
{
    QList<QPair<qint64, qint64>> out;
    for (const Cue& c : cues)
        out.append({ c.startMs, c.endMs });
    return out;
}

void ComposeSubtitlesTest::cues()
{
    const QString text = QStringLiteral("打开设置页面，找到网络选项，然后点击保存按钮。");
    using Spans = QList<QPair<qint64, qint64>>;

    // Without word times the 6300 ms are shared by width, 13 to 8: 6300 × 13 / 21 = 3900, so the
    // second cue starts at 1500 + 3900 = 5400. The last cue ends at 1500 + 6300 = 7800.
    const QList<Cue> shared = cuesForStep(text, 1500, 6300, 2, {});
    QCOMPARE(spans(shared), (Spans { { 1500, 5400 }, { 5400, 7800 } }));
    QCOMPARE(shared[1].text, QStringLiteral("然后点击保存按钮"));
    QCOMPARE(shared[1].step, 2);

    // With word times the second cue starts at its first word, the seventh, at 6 × 600 = 3600 ms
    // into the narration: 1500 + 3600 = 5100. The last cue still lasts to the narration's end.
    QCOMPARE(spans(cuesForStep(text, 1500, 6300, 0, twoCharWords())), (Spans { { 1500, 5100 }, { 5100, 7800 } }));
    // A missing word no longer matches the text: width shares again.
    QCOMPARE(
        spans(cuesForStep(text, 1500, 6300, 0, twoCharWords({ "网络" }))), (Spans { { 1500, 5400 }, { 5400, 7800 } }));
    // A word timed past the narration's end is held to it.
    QList<WordTiming> late = twoCharWords();
    late[6] = { "然后", 7000, 7200 };
    // 7000 is past the 6300 ms of narration, so the second cue starts at 7800 and has no length;
    // it is kept, not dropped.
    QCOMPARE(spans(cuesForStep(text, 1500, 6300, 0, late)), (Spans { { 1500, 7800 }, { 7800, 7800 } }));

    // A narration without length or without text gives no cues.
    QVERIFY(cuesForStep(text, 0, 0, 0, {}).isEmpty());
    QVERIFY(cuesForStep(QString(), 0, 5000, 0, {}).isEmpty());
}

void ComposeSubtitlesTest::srt()
{
    // Negative times are held at zero, and hours are not cut to two digits: 100 hours print as
    // 100.
    QCOMPARE(srtTime(-5), QStringLiteral("00:00:00,000"));
    QCOMPARE(srtTime(3723004), QStringLiteral("01:02:03,004"));
    QCOMPARE(srtTime(100LL * 3600000), QStringLiteral("100:00:00,000"));
    QCOMPARE(toSrt({ { 1500, 5400, QStringLiteral("打开设置"), 0 } }),
        QStringLiteral("1\n00:00:01,500 --> 00:00:05,400\n打开设置\n\n"));
    // Placeholders are filled in one pass: a "%1" in a cue is text.
    QCOMPARE(toSrt({ { 0, 1000, QStringLiteral("100% %1"), 0 }, { 1000, 2000, QStringLiteral("b"), 0 } }),
        QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\n100% %1\n\n2\n00:00:01,000 --> 00:00:02,000\nb\n\n"));
    QCOMPARE(toSrt({}), QString());
}

void ComposeSubtitlesTest::chapters()
{
    Timeline t;
    t.totalFrames = 466;
    for (int start : { 0, 203, 301 }) {
        StepSlot slot;
        slot.startFrame = start;
        t.stepSlots.append(slot);
    }
    // Two titles for three steps: the first is trimmed, the empty second and the absent third fall
    // back to the step number.
    const QList<ChapterItem> items = chaptersFor(t, { QStringLiteral("  安装 "), QString() });
    QCOMPARE(items.size(), 3);
    // A chapter ends where the next one starts, and the last at totalFrames: 466 frames are 15533
    // ms. Both sides come from the same frame number, so rounding leaves no gap.
    const qint64 bounds[3][2] = { { 0, 6767 }, { 6767, 10033 }, { 10033, 15533 } };
    const QStringList titles { "安装", "第 2 步", "第 3 步" };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items[i].startMs, bounds[i][0]);
        QCOMPARE(items[i].endMs, bounds[i][1]);
        QCOMPARE(items[i].title, titles[i]);
    }
    const QJsonArray json = chaptersJson(items);
    QCOMPARE(json.size(), 3);
    QCOMPARE(json[1].toObject(),
        (QJsonObject { { "index", 2 }, { "title", "第 2 步" }, { "start_ms", 6767 }, { "end_ms", 10033 } }));
}

void ComposeSubtitlesTest::chaptersFile()
{
    // The bytes are compared whole: keys in alphabetical order, four spaces of indent, Chinese
    // text unescaped and a line end after the last brace.
    const QByteArray bytes = chaptersFileBytes(QStringLiteral("t1"), QStringLiteral("演示"), 13267,
        { { 0, 6767, QStringLiteral("打开设置") }, { 6767, 13267, QStringLiteral("第 2 步") } });
    QCOMPARE(QString::fromUtf8(bytes),
        QStringLiteral("{\n"
                       "    \"chapters\": [\n"
                       "        {\n"
                       "            \"end_ms\": 6767,\n"
                       "            \"index\": 1,\n"
                       "            \"start_ms\": 0,\n"
                       "            \"title\": \"打开设置\"\n"
                       "        },\n"
                       "        {\n"
                       "            \"end_ms\": 13267,\n"
                       "            \"index\": 2,\n"
                       "            \"start_ms\": 6767,\n"
                       "            \"title\": \"第 2 步\"\n"
                       "        }\n"
                       "    ],\n"
                       "    \"duration_ms\": 13267,\n"
                       "    \"title\": \"演示\",\n"
                       "    \"tutorial_id\": \"t1\"\n"
                       "}\n"));
}

void ComposeSubtitlesTest::ffmetadata()
{
    // The time base of 1/1000 makes START and END plain milliseconds.
    QCOMPARE(toFfmetadata(QStringLiteral("演示"), { { 0, 5000, QStringLiteral("开始") } }),
        QStringLiteral(";FFMETADATA1\ntitle=演示\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=5000\ntitle=开始\n"));
    // The five special characters of the format are escaped, in titles and chapter titles alike.
    QCOMPARE(toFfmetadata(QStringLiteral("a=b;c#d\\e\nf"), {}),
        QStringLiteral(";FFMETADATA1\ntitle=a\\=b\\;c\\#d\\\\e\\\nf\n"));
    // Unescaped, the line break would let the rest of this title be read as a new chapter section.
    QVERIFY(toFfmetadata(QString(), { { 0, 1, QStringLiteral("x\n[CHAPTER]") } })
                .endsWith(QStringLiteral("title=x\\\n[CHAPTER]\n")));
}

void ComposeSubtitlesTest::forceStyle_data()
{
    QTest::addColumn<int>("fontPx");
    QTest::addColumn<double>("outlinePx");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("expected");
    // The rows are built from the default style, so they check the changes made to it;
    // forceStyle() pins the start of the default itself. replace() does nothing when its text is
    // absent, so a changed default needs these strings changed too.
    const QString base = subtitleForceStyle();
    // A font size of 0 and an outline of -1 keep the defaults. An outline of 0 is a real value and
    // removes the outline, as in the row for 60.
    QTest::newRow("defaults") << 0 << -1.0 << QString() << base;
    // Pixels are scaled by 4/15: 48 gives 12.8, 60 gives 16, and an outline of 4 gives 1.07,
    // written with one decimal as 1.1.
    QTest::newRow("48/4/top")
        << 48 << 4.0 << "top"
        << QString(base).replace("FontSize=15", "FontSize=12.8").replace("Outline=1.2", "Outline=1.1") + ",Alignment=8";
    QTest::newRow("60/0/middle")
        << 60 << 0.0 << "middle"
        << QString(base).replace("FontSize=15", "FontSize=16").replace("Outline=1.2", "Outline=0") + ",Alignment=5";
    // Position names are matched exactly; an unknown one adds no alignment instead of failing.
    QTest::newRow("case matters") << 0 << -1.0 << "Top" << base;
}

void ComposeSubtitlesTest::forceStyle()
{
    QFETCH(int, fontPx);
    QFETCH(double, outlinePx);
    QFETCH(QString, position);
    QTEST(subtitleForceStyle(SubtitleStyle { fontPx, outlinePx, position }), "expected");
    QVERIFY(subtitleForceStyle().startsWith(QStringLiteral("FontName=Microsoft YaHei,FontSize=15,")));
}

// No application object is needed, since the tests run without an event loop.
QTEST_APPLESS_MAIN(ComposeSubtitlesTest)
#include "tst_compose_subtitles.moc"
