/*
 * Pins down the text side of speech synthesis: counting characters, cutting a script into chunks
 * of limited size, and storing word timings as JSON. Most checks are table-driven: a function
 * ending in _data fills the rows, and Qt Test runs its namesake once per row. The functions under
 * test are free functions, so no state passes from one test to the next. Limits are in UTF-8
 * bytes, while character counts are in code points, so a Chinese character counts as one but takes
 * three bytes.
 */
#include "speech/TtsText.h"

#include <QtTest>

using namespace orvanta::services::tts;

class TestTtsText : public QObject {
    Q_OBJECT
private slots:
    void charCount_data();
    void charCount();
    void split_data();
    void split();
    void chunksStayWithinTheLimitAndKeepTheText();
    void wordsRoundTrip();
    void wordsFromJsonCases_data();
    void wordsFromJsonCases();
};

void TestTtsText::charCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("spaces and tab") << QStringLiteral("a b\tc") << 3;
    // The no-break space, the ideographic space and the next-line control all count as white
    // space, so only the two Chinese characters remain.
    QTest::newRow("unicode spaces") << QStringLiteral("你\u00A0好\u3000\u0085\n") << 2;
    QTest::newRow("punctuation counts") << QStringLiteral("好，。!") << 4;
    // The emoji takes two QChars in UTF-16, so a count based on QString::size() would give 3 here.
    QTest::newRow("surrogate pair once") << QStringLiteral("😀x") << 2;
    QTest::newRow("empty") << QString() << 0;
}

void TestTtsText::charCount()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(ttsCharCount(text), count);
}

void TestTtsText::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("chunks");

    const QString han = QStringLiteral("字");
    // Each character is 3 bytes in UTF-8, so 900 bytes hold 300 of them. Without punctuation the
    // text is cut by size alone, leaving 100 for the last chunk.
    QTest::newRow("1000 Chinese characters without punctuation") << han.repeated(
        1000) << 900 << QStringList { han.repeated(300), han.repeated(300), han.repeated(300), han.repeated(100) };
    // The closing quote stays with its sentence, making 7 characters or 21 bytes. Adding the next
    // sentence (15 bytes) would pass 24, but that one and the last (9 bytes) fill 24 exactly, so
    // the limit is inclusive.
    QTest::newRow("short sentences packed, closer kept")
        << QStringLiteral("他说：“好。”我们走吧！再见。") << 24
        << QStringList { QStringLiteral("他说：“好。”"), QStringLiteral("我们走吧！再见。") };
    QTest::newRow("all fit in one") << QStringLiteral("一句。两句？三句") << 900
                                    << QStringList { QStringLiteral("一句。两句？三句") };
    // With no sentence end to cut at, the commas serve instead. The first clause is 15 bytes, and
    // a second would make 30. The second clause and the 6-byte rest come to exactly 21.
    QTest::newRow("clauses of an over-long sentence")
        << QStringLiteral("第一分句，第二分句，第三") << 21
        << QStringList { QStringLiteral("第一分句，"), QStringLiteral("第二分句，第三") };
    QTest::newRow("ascii full stop is no sentence end")
        << QStringLiteral("aaaa.bbbb;cc") << 6 << QStringList { QStringLiteral("aaaa.b"), QStringLiteral("bbb;cc") };
    QTest::newRow("chunks trimmed, blank ones dropped") << QStringLiteral(
        "  one!\n\n   \n two  ") << 6 << QStringList { QStringLiteral("one!"), QStringLiteral("two") };
    // Each emoji is 4 bytes, more than the limit of 3, and still comes out whole. A chunk may
    // therefore exceed the limit when a single code point does.
    QTest::newRow("a code point is never split")
        << QStringLiteral("😀😀") << 3 << QStringList { QStringLiteral("😀"), QStringLiteral("😀") };
    QTest::newRow("white space only") << QStringLiteral(" \n\t ") << 900 << QStringList {};
    QTest::newRow("empty") << QString() << 900 << QStringList {};
}

void TestTtsText::split()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QStringList, chunks);
    QCOMPARE(splitForTts(text, limit), chunks);
}

void TestTtsText::chunksStayWithinTheLimitAndKeepTheText()
{
    QString text;
    // Each sentence is 55 to 58 bytes, so the 120 of them need at least eight chunks. Every third
    // ends in a semicolon and a line break, which covers both kinds of ending.
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("第%1句话讲一个步骤，点击“确定”按钮%2")
                    .arg(i)
                    .arg(i % 3 ? QStringLiteral("。") : QStringLiteral("；\n"));
    const QStringList chunks = splitForTts(text, 900);
    QVERIFY(chunks.size() > 1);
    for (const QString& chunk : chunks) {
        QVERIFY(chunk.toUtf8().size() <= 900);
        // Each chunk ends at a sentence end (after its closer), except that the last may not.
        if (&chunk != &chunks.last())
            QVERIFY2(chunk.endsWith(QStringLiteral("。")) || chunk.endsWith(QStringLiteral("；")), qPrintable(chunk));
    }
    // Chunks are trimmed, so a line break at a chunk border is lost while one inside a chunk
    // stays. Removing them from both sides leaves the text that must survive unchanged.
    QString joined = chunks.join(QString());
    QString compact = text;
    joined.remove(QLatin1Char('\n'));
    compact.remove(QLatin1Char('\n'));
    QCOMPARE(joined, compact);
}

void TestTtsText::wordsRoundTrip()
{
    const QList<TtsWord> words { { QStringLiteral("你"), 0, 180 }, { QStringLiteral("好"), 180, 400 } };
    // QJsonObject keeps its keys sorted, so the compact output can be compared byte for byte.
    const QJsonObject object = ttsWordsToJson(words, 1234);
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"duration_ms":1234,"schema_version":1,"words":[{"e":180,"s":0,"w":"你"},{"e":400,"s":180,"w":"好"}]})"));
    QCOMPARE(ttsWordsFromJson(object), words);
    QCOMPARE(ttsWordsToJson({}, 0).value(QStringLiteral("words")).toArray().size(), 0);
}

void TestTtsText::wordsFromJsonCases_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<qint64>("firstStart");
    QTest::newRow("version 2") << QByteArray(R"({"schema_version":2,"words":[{"w":"a","s":1,"e":2}]})") << 0
                               << QString() << qint64(0);
    // The version must be the number 1. Text or a fraction gives an empty list, whereas 1.0 in the
    // last row is the same JSON number and passes.
    QTest::newRow("version as text") << QByteArray(R"({"schema_version":"1","words":[{"w":"a"}]})") << 0 << QString()
                                     << qint64(0);
    QTest::newRow("version 1.5") << QByteArray(R"({"schema_version":1.5,"words":[{"w":"a"}]})") << 0 << QString()
                                 << qint64(0);
    QTest::newRow("no words key") << QByteArray(R"({"schema_version":1})") << 0 << QString() << qint64(0);
    QTest::newRow("fraction and text times read as 0")
        << QByteArray(R"({"schema_version":1,"words":[{"w":"a","s":1.5,"e":"9"},{"w":"b","s":3,"e":4}]})") << 2
        << QStringLiteral("a") << qint64(0);
    // The bad element becomes an empty word instead of being skipped, so later words keep their
    // index.
    QTest::newRow("non-object element kept empty")
        << QByteArray(R"({"schema_version":1,"words":[7,{"w":"b","s":3,"e":4}]})") << 2 << QString() << qint64(0);
    QTest::newRow("unsorted kept as is") << QByteArray(
        R"({"schema_version":1.0,"words":[{"w":"z","s":50,"e":60},{"w":"y","s":10,"e":20}]})")
                                         << 2 << QStringLiteral("z") << qint64(50);
}

void TestTtsText::wordsFromJsonCases()
{
    QFETCH(QByteArray, json);
    QFETCH(int, count);
    QFETCH(QString, firstText);
    QFETCH(qint64, firstStart);
    const QList<TtsWord> words = ttsWordsFromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(words.size(), count);
    // Calling first() on an empty list is not allowed, so the rejected rows stop at the count.
    if (count > 0) {
        QCOMPARE(words.first().text, firstText);
        QCOMPARE(words.first().startMs, firstStart);
    }
}

QTEST_GUILESS_MAIN(TestTtsText)
#include "tst_tts_text.moc"
