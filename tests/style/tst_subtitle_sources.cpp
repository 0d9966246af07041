// Collecting subtitle files (caps, duplicates, links, hidden folders, the data folder) and
// parsing SRT, WebVTT, ASS and plain text into cues.

#include "style/SubtitleSources.h"
#include "support/GuiHeartbeat.h"
#include "support/NoFiles.h"
#include "support/TimeBound.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>


using namespace orvanta::services::style;

namespace
{

// Creates missing parent folders first, so tests can name nested paths directly. A failed open or
// a short write ends the whole run through qFatal, because a test on a half-built folder tree
// would report misleading differences.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Reduces cues to their texts, so that one QCOMPARE checks count, order and content together.
QStringList texts(const QList<Cue>& cues)
{
    QStringList out;
    for (const Cue& cue : cues)
        out.append(cue.text);
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies rows
// to the slot of the same name. Tests that touch the disk make their own QTemporaryDir, so none
// depends on files left by another.
class TstSubtitleSources : public QObject
{
    Q_OBJECT

private slots:
    void formatFromName_data();
    void formatFromName();
    void parseClockValues_data();
    void parseClockValues();
    void utf16ByByteOrderMark();
    void srtWithBomAndCrlf();
    void srtCuesWithoutBlankLine();
    void webVttSettingsAndBlocks();
    void assUsesEventsFormatAndSorts();
    void plainTextAndEntities();
    void gb18030Fallback();
    void capsAndOrder();
    void duplicatesAndWarnings();
    void bigFileLeftOutSmallOnesKept();
    void linksHiddenAndDataFolder();
    void namedSamplesThatAreNoFiles_data();
    void namedSamplesThatAreNoFiles();
};

void TstSubtitleSources::formatFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // -1: none
    QTest::newRow("srt") << "a/b.srt" << int(SubtitleFormat::Srt);
    QTest::newRow("vtt caps") << "X.VTT" << int(SubtitleFormat::Vtt);
    QTest::newRow("SSA") << "clip.SSA" << int(SubtitleFormat::Ass);
    QTest::newRow("ass") << "clip.ass" << int(SubtitleFormat::Ass);
    QTest::newRow("txt") << "t.txt" << int(SubtitleFormat::Txt);
    // The whole last suffix has to match: "webvtt" and "sr" are near misses, "clip.srt.bak" counts
    // as bak, and a bare "srt" without a dot has no suffix at all.
    QTest::newRow("webvtt") << "clip.webvtt" << -1;
    QTest::newRow("sr") << "clip.sr" << -1;
    QTest::newRow("bak") << "clip.srt.bak" << -1;
    QTest::newRow("none") << "srt" << -1;
}

void TstSubtitleSources::formatFromName()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const auto got = formatForPath(name);
    // Folds the optional result into an int, so "no format" and a wrong format both show up as a
    // plain number mismatch against the row.
    QCOMPARE(got ? int(*got) : -1, format);
}

// The result is in milliseconds, and -1 marks text that is not a clock value. Two or three parts
// are accepted, so "1:2:3" gives 3600 + 120 + 3 = 3723 seconds, while one or four parts are
// refused.
void TstSubtitleSources::parseClockValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("mm:ss") << "01:02" << qint64(62000);
    QTest::newRow("h:m:s") << "1:2:3" << qint64(3723000);
    QTest::newRow("four parts") << "1:02:03:04" << qint64(-1);
    QTest::newRow("one part") << "75" << qint64(-1);
    QTest::newRow("comma, blanks") << " 00:00:01,5 " << qint64(1500);
    QTest::newRow("centiseconds") << "0:00:01.50" << qint64(1500);
    QTest::newRow("long fraction") << "00:00.123456" << qint64(123);
    // Fraction digits count by position: ".05" is 50 ms, not 5, just as ",5" above is 500 ms.
    QTest::newRow("05") << "00:00.05" << qint64(50);
    QTest::newRow("empty fraction") << "00:02." << qint64(2000);
    QTest::newRow("empty part") << ":02" << qint64(-1);
    QTest::newRow("sign") << "-1:02" << qint64(-1);
    QTest::newRow("letters") << "0a:02" << qint64(-1);
    // Digit runs whose value in milliseconds does not fit 64 bits.
    QTest::newRow("huge seconds") << "00:9223372036854776" << qint64(-1);
    // 9223372036854775 × 1000 still fits a signed 64-bit value, whose maximum ends in 775807. One
    // second more, as in the row before, would end in 776000 and has to give -1 instead of
    // wrapping.
    QTest::newRow("largest seconds") << "00:9223372036854775" << qint64(9223372036854775000);
    QTest::newRow("huge hours") << "99999999999999:00:00" << qint64(-1);
    // Here the digit run itself exceeds 64 bits, before any multiplication, so reading the number
    // has to fail cleanly too.
    QTest::newRow("20 digits") << "00:99999999999999999999" << qint64(-1);
    QTest::newRow("largest hours") << "2562047788:00:00" << qint64(9223372036800000);
}

void TstSubtitleSources::parseClockValues()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QCOMPARE(parseClock(text), ms);
}

void TstSubtitleSources::srtWithBomAndCrlf()
{
    // The byte order mark is a literal of its own because a hex escape takes every hex digit that
    // follows; joined to the next literal, \xBF would swallow the "1".
    const QByteArray srt = "\xEF\xBB\xBF"
                           "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n<i>world</i>\r\n\r\n"
                           "2\r\n00:00:03,000 --> 00:00:04,000\r\n{\\b1}&lt;b&gt; &amp; x\r\n\r\n";
    const QList<Cue> cues = parseSubtitle(srt, SubtitleFormat::Srt);
    QCOMPARE(cues.size(), 2);
    // The two text lines of one cue are joined by a space, and the italic tags vanish.
    QCOMPARE(cues.at(0).text, QStringLiteral("Hello world"));
    QCOMPARE(cues.at(0).startMs, 1000);
    QCOMPARE(cues.at(0).endMs, 2500);
    // Entities must be decoded after tags are stripped. In the other order "&lt;b&gt;" would
    // become a tag and be lost, leaving only "& x".
    QCOMPARE(cues.at(1).text, QStringLiteral("<b> & x"));
}

void TstSubtitleSources::srtCuesWithoutBlankLine()
{
    // The first cue has no number, and the second timing line follows text directly. That timing
    // line still opens a new cue, but without a blank line the "2" before it stays in the first
    // cue's text.
    const QByteArray srt = "00:00:01,000 --> 00:00:02,000\nfirst\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";
    const QList<Cue> cues = parseSubtitle(srt, SubtitleFormat::Srt);
    QCOMPARE(texts(cues), (QStringList { "first 2", "second" }));
    QCOMPARE(cues.at(1).startMs, 3000);
}

void TstSubtitleSources::webVttSettingsAndBlocks()
{
    // The NOTE block and the cue name "intro" must not reach the texts, and the settings after the
    // end time must not spoil it. The block timed 1:02:03.4 to 1:02:05 opens no cue, and its text
    // must not leak into a neighbouring one.
    const QByteArray vtt
        = "WEBVTT\n\nNOTE a comment\nstill note\n\nintro\n00:01.000 --> 00:04.000 align:start position:10%\n"
          "Line one\n\n1:02:03.4 --> 1:02:05\nnot a cue\n\n01:00:00.000 --> 01:00:01.000\nLast\n";
    const QList<Cue> cues = parseSubtitle(vtt, SubtitleFormat::Vtt);
    QCOMPARE(texts(cues), (QStringList { "Line one", "Last" }));
    QCOMPARE(cues.at(0).startMs, 1000);
    QCOMPARE(cues.at(0).endMs, 4000);
    QCOMPARE(cues.at(1).startMs, 3600000);
}

void TstSubtitleSources::assUsesEventsFormatAndSorts()
{
    // The styles section has a decoy Format line that also names Start and Text; only the one
    // under [Events] may set the columns. The Comment line, the Dialogue line cut off after its
    // start time and the Dialogue line under [Fonts] must give no cue.
    const QByteArray ass = "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname, Start, Text\n"
                           "Style: Default,Arial,20,0\n\n[Events]\n"
                           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                           "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Later\n"
                           "Comment: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,ignored\n"
                           "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hi, {\\i1}there\\Nfriend\n"
                           "Dialogue: 0,0:00:05.00,0:00:07.00,Default,,0,0,0,,Same start\n"
                           "Dialogue: 0,0:00:08.00\n"
                           "[Fonts]\nDialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,outside\n";
    const QList<Cue> cues = parseSubtitle(ass, SubtitleFormat::Ass);
    // Cues are ordered by start time, and the two that start at 5000 ms keep their file order.
    // Text is the last column, so the comma after "Hi" belongs to it; the override block is
    // dropped and \N becomes a space.
    QCOMPARE(texts(cues), (QStringList { "Hi, there friend", "Later", "Same start" }));
    QCOMPARE(cues.at(0).startMs, 1500);
    QCOMPARE(cues.at(0).endMs, 3000);

    // A "Format:" line that reorders the columns is followed.
    const QByteArray reordered = "[events]\nFormat: Text, End, Start\nDialogue: a, b,0:00:02.00,0:00:01.00\n";
    const QList<Cue> moved = parseSubtitle(reordered, SubtitleFormat::Ass);
    QCOMPARE(moved.size(), 1);
    // Text is the first column here, so the comma in "a, b" ends it and " b" falls into the End
    // column. The cue is kept even though its times cannot be read.
    QCOMPARE(moved.at(0).text, QStringLiteral("a"));
    QCOMPARE(moved.at(0).startMs, -1); // " b" is not a clock value
}

void TstSubtitleSources::plainTextAndEntities()
{
    // In plain text each line with content is a cue of its own. The empty line and the one holding
    // only blanks give none, and with no timing both times are -1.
    const QList<Cue> cues = parseSubtitle("第一行 &amp; 二\n\n  \n<b>第二行</b>\n", SubtitleFormat::Txt);
    QCOMPARE(texts(cues), (QStringList { "第一行 & 二", "第二行" }));
    QCOMPARE(cues.at(0).startMs, -1);
    QCOMPARE(cues.at(0).endMs, -1);
    // Treated as plain text, "x" would give one cue, so an empty list shows that an unexpected
    // enum value does not fall through to that format.
    QVERIFY(parseSubtitle("x", SubtitleFormat(7)).isEmpty());
}

void TstSubtitleSources::gb18030Fallback()
{
    QStringEncoder encoder("GB18030");
    // GB18030 is not one of Qt's built-in encodings, so whether the encoder exists depends on the
    // Qt build; the test stops here if it does not.
    QVERIFY(encoder.isValid());
    const QByteArray bytes = encoder.encode(QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n大家好，今天讲排序\n"));
    QVERIFY(bytes != QStringLiteral("大家好").toUtf8());
    // These bytes carry no byte order mark and are not valid UTF-8: the first Chinese character
    // starts with 0xB4, which UTF-8 allows only as a continuation byte. The decoder therefore has
    // to move on to GB18030.
    const QList<Cue> cues = parseSubtitle(bytes, SubtitleFormat::Srt);
    QCOMPARE(texts(cues), QStringList { QStringLiteral("大家好，今天讲排序") });
    QCOMPARE(decodeSubtitleText("\xEF\xBB\xBFok"), QStringLiteral("ok"));
}

void TstSubtitleSources::utf16ByByteOrderMark()
{
    const QString srt = QStringLiteral("1\r\n00:00:01,000 --> 00:00:02,000\r\n大家好，今天讲排序\r\n");
    for (const auto encoding : { QStringConverter::Utf16LE, QStringConverter::Utf16BE }) {
        // An encoder keeps state and writes the mark only at the start of its output, so each byte
        // order gets a fresh one.
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        const QList<Cue> cues = parseSubtitle(encoder.encode(srt), SubtitleFormat::Srt);
        QCOMPARE(texts(cues), QStringList { QStringLiteral("大家好，今天讲排序") });
        // Calling first() on an empty list is invalid; the comparison above returns from the test
        // before that can happen.
        QCOMPARE(cues.first().startMs, 1000);
    }
}

void TstSubtitleSources::capsAndOrder()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/many";
    // Makes 201 one-byte files, one over the cap of 200. Even numbers get "a" and odd ones "A", so
    // a case-sensitive sort would put all the "A" names first and fail the order checks below.
    for (int i = 0; i < 201; ++i)
        writeFile(QStringLiteral("%1/%2%3.srt").arg(dir, i % 2 ? "A" : "a").arg(i, 3, 10, QLatin1Char('0')), "x");
    const CollectedFiles got = collectSubtitleFiles({}, { dir }, 200, 20 * 1048576);
    QCOMPARE(got.files.size(), 200);
    QVERIFY(got.truncated);
    // Only kept files count: 200 files of one byte. The one left out is a200.srt, last in the
    // order.
    QCOMPARE(got.totalBytes, 200);
    // Case-insensitive order: a000, A001, a002, …
    QCOMPARE(QFileInfo(got.files.at(0)).fileName(), QStringLiteral("a000.srt"));
    QCOMPARE(QFileInfo(got.files.at(1)).fileName(), QStringLiteral("A001.srt"));
    QCOMPARE(QFileInfo(got.files.last()).fileName(), QStringLiteral("A199.srt"));
    QCOMPARE(got.rootOf.value(got.files.first()), QDir::cleanPath(dir));
    QCOMPARE(got.warnings.last(),
        QStringLiteral("files_truncated — 字幕超过上限（最多 200 个文件、共 20MB），后面 1 "
                       "个没有分析；要分析更多请分批调用，或挑代表性的文件"));
}

void TstSubtitleSources::duplicatesAndWarnings()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/d";
    writeFile(dir + "/one.srt", "x");
    writeFile(dir + "/sub/two.VTT", "xx");
    writeFile(dir + "/notes.md", "x");
    writeFile(tmp.path() + "/empty/a.srt.bak", "x");
    writeFile(tmp.path() + "/clip.webvtt", "x");
    // Another spelling of dir + "/one.srt". It is passed twice and found again by the folder walk,
    // yet must appear once, under its cleaned path and without a warning.
    const QString direct = dir + "/./sub/../one.srt";
    const CollectedFiles got
        = collectSubtitleFiles({ direct, direct, tmp.path() + "/missing.srt", tmp.path() + "/clip.webvtt" },
            { dir, tmp.path() + "/empty", tmp.path() + "/nodir" }, 200, 1000);
    // In a walk, notes.md is passed over silently, whereas the unsupported clip.webvtt named
    // directly earns a warning.
    QCOMPARE(got.files, (QStringList { dir + "/one.srt", dir + "/sub/two.VTT" }));
    QVERIFY(!got.rootOf.contains(dir + "/one.srt")); // named directly first
    QCOMPARE(got.rootOf.value(dir + "/sub/two.VTT"), dir);
    QCOMPARE(got.totalBytes, 3);
    QVERIFY(!got.truncated);
    // Warnings follow the input: first the named files in their order, then the folders. The
    // folder "empty" does hold a file, but a .bak suffix is no subtitle.
    QCOMPARE(got.warnings,
        (QStringList { QStringLiteral("字幕文件不存在，已跳过：%1").arg(tmp.path() + "/missing.srt"),
            QStringLiteral("不认识的字幕格式（只支持 srt / vtt / ass / txt），已跳过：%1")
                .arg(tmp.path() + "/clip.webvtt"),
            QStringLiteral("目录里没有 srt / vtt / ass / txt 字幕：%1").arg(tmp.path() + "/empty"),
            QStringLiteral("字幕目录不存在，已跳过：%1").arg(tmp.path() + "/nodir") }));
}

// A sample larger than the whole allowance (2 GiB, sparse, against 20 MiB) is "文件太大", not a
// call to split into batches; the small ones are kept.
void TstSubtitleSources::bigFileLeftOutSmallOnesKept()
{
    QTemporaryDir tmp;
    QFile big(tmp.path() + "/big.srt");
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Sets the length to 2147483648 bytes without writing them. The LL suffix matters, as 2 << 30
    // does not fit a 32-bit int.
    QVERIFY(big.resize(2LL << 30));
    big.close();
    writeFile(tmp.path() + "/s1.srt", "x");
    writeFile(tmp.path() + "/s2.srt", "y");
    // The big file is named first, so hitting it must not end the collecting before the two small
    // ones are reached.
    const CollectedFiles got = collectSubtitleFiles(
        { tmp.path() + "/big.srt", tmp.path() + "/s1.srt", tmp.path() + "/s2.srt" }, {}, 200, 20 * 1048576);
    QCOMPARE(got.files, (QStringList { tmp.path() + "/s1.srt", tmp.path() + "/s2.srt" }));
    QVERIFY(!got.truncated);
    QCOMPARE(got.warnings, QStringList { QStringLiteral("字幕文件读不了（文件太大），已跳过：%1").arg(tmp.path() + "/big.srt") });
}

void TstSubtitleSources::linksHiddenAndDataFolder()
{
    QTemporaryDir tmp;
    const QString outside = tmp.path() + "/outside";
    writeFile(outside + "/secret.srt", "x");
    const QString data = tmp.path() + "/data";
    writeFile(data + "/logs/app.txt", "token");
    const QString dir = tmp.path() + "/walk";
    writeFile(dir + "/real.srt", "x");
    writeFile(dir + "/.hidden/h.srt", "x");
    writeFile(dir + "/.dot.srt", "x");
    QVERIFY(QFile::link(outside, dir + "/linkdir"));
    QVERIFY(QFile::link(outside + "/secret.srt", dir + "/link.srt"));
    QVERIFY(QFile::link(data, dir + "/datalink"));

    // The last argument is the data folder. The walk keeps only real.srt: dot files, hidden
    // folders and links to files or folders are all left out.
    const CollectedFiles walked = collectSubtitleFiles({}, { dir }, 200, 1000, data);
    QCOMPARE(walked.files, QStringList { dir + "/real.srt" });

    // Named directly: a link, a file in the data folder, the data folder through a link.
    const QStringList named { dir + "/link.srt", data + "/logs/app.txt", dir + "/datalink/logs/app.txt" };
    // app.txt exists and has a supported suffix, yet anything inside the data folder is reported
    // exactly like a missing path. This also holds for a subfolder given as a root and for a path
    // that gets there through a link; only the link pointing elsewhere is named as a link.
    const CollectedFiles direct = collectSubtitleFiles(named, { data + "/logs" }, 200, 1000, data);
    QVERIFY(direct.files.isEmpty());
    QCOMPARE(direct.warnings,
        (QStringList { QStringLiteral("字幕文件读不了（这是一个链接），已跳过：%1").arg(named.at(0)),
            QStringLiteral("字幕文件不存在，已跳过：%1").arg(named.at(1)),
            QStringLiteral("字幕文件不存在，已跳过：%1").arg(named.at(2)),
            QStringLiteral("字幕目录不存在，已跳过：%1").arg(data + "/logs") }));
}

void TstSubtitleSources::namedSamplesThatAreNoFiles_data()
{
    // The argument is the wording expected for a link, the same reason that
    // linksHiddenAndDataFolder checks.
    orvanta::test::addNoFileRows(QStringLiteral("这是一个链接"));
}

void TstSubtitleSources::namedSamplesThatAreNoFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/sample.srt";
    QVERIFY(orvanta::test::placeNoFile(kind, path));

    orvanta::test::GuiHeartbeat heartbeat;
    // Started before the call, so the time spent collecting on this thread falls inside the
    // measured span. The qWait afterwards runs the event loop for three more intervals before the
    // heartbeat stops.
    heartbeat.start();
    const CollectedFiles got = collectSubtitleFiles({ path }, {}, 200, 1000);
    QTest::qWait(3 * orvanta::test::GuiHeartbeat::kIntervalMs);
    heartbeat.stop();

    QVERIFY(got.files.isEmpty());
    // The two-argument arg() fills both places in one pass, so a percent sign in the reason or
    // path is not taken for a placeholder.
    QCOMPARE(got.warnings, QStringList { QStringLiteral("字幕文件读不了（%1），已跳过：%2").arg(reason, path) });
    ORVANTA_TIME_BOUND(heartbeat.heldWithin(100, 100), heartbeat.figures());
}

// Supplies a main() with a QCoreApplication, which gives qWait an event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstSubtitleSources)
#include "tst_subtitle_sources.moc"
