/*
 * Pins the compact JSON in which recognized words are stored: an array per word with start, end,
 * text and, only when present, punctuation. Encoding is compared with literal strings, decoding is
 * fed malformed input, and a round trip checks large times. Bad input never raises an error here:
 * the decoder skips the faulty element or returns an empty list.
 */
#include "speech/AsrTypes.h"

#include <QtTest>

using namespace orvanta::services::asr;

namespace
{

AsrWord word(qint64 start, qint64 end, const QString& text, const QString& punctuation = {})
{
    return AsrWord { start, end, text, punctuation };
}

} // namespace

class TestAsrRecords : public QObject
{
    Q_OBJECT
private slots:
    void encodesCompactLayout();
    void decodeRejectsNonArrays_data();
    void decodeRejectsNonArrays();
    void decodeSkipsBadElements();
    void timesSurviveRoundTrip();
};

void TestAsrRecords::encodesCompactLayout()
{
    QCOMPARE(encodeAsrWords({}), QString()); // stored as NULL, never "[]"
    QCOMPARE(encodeAsrWords({ word(0, 1520, QStringLiteral("你好")) }), QStringLiteral(R"([[0,1520,"你好"]])"));
    QCOMPARE(
        encodeAsrWords({ word(10, 20, QStringLiteral("a")), word(20, 30, QStringLiteral("b"), QStringLiteral(",")) }),
        QStringLiteral(R"([[10,20,"a"],[20,30,"b",","]])"));
}

void TestAsrRecords::decodeRejectsNonArrays_data()
{
    QTest::addColumn<QString>("json");
    QTest::newRow("empty") << QString();
    QTest::newRow("object") << QStringLiteral(R"({"a":[1,2,"x"]})");
    // The outer array lacks its closing bracket, so nothing is salvaged from the complete word
    // inside.
    QTest::newRow("not json") << QStringLiteral("[[1,2,\"x\"]");
    QTest::newRow("empty array") << QStringLiteral("[]");
}

void TestAsrRecords::decodeRejectsNonArrays()
{
    QFETCH(QString, json);
    QVERIFY(decodeAsrWords(json).isEmpty());
}

void TestAsrRecords::decodeSkipsBadElements()
{
    const QList<AsrWord> words
        = decodeAsrWords(QStringLiteral(R"([[1,2],[3,4,"a"],["5",6,"b"],[7,8,9],[10.9,11,"c","。",true],"x",)"
                                        R"([1e300,1e300,"big"],[-1e300,5,"small"],[-2,5,"neg"],[9,8,"back"]])"));
    // Three survive: [3,4,"a"], [7,8,9] with its non-string text left empty, and the one starting
    // at 10.9, cut to 10, whose fifth item is ignored. Short, non-array, string-timed,
    // out-of-range, negative and backward entries go.
    QCOMPARE(words.size(), 3);
    QCOMPARE(words[0].startMs, 3);
    QCOMPARE(words[0].endMs, 4);
    QCOMPARE(words[0].text, QStringLiteral("a"));
    QVERIFY(words[0].punctuation.isEmpty());
    QCOMPARE(words[1].startMs, 7);
    QCOMPARE(words[1].endMs, 8);
    QVERIFY(words[1].text.isEmpty());
    QCOMPARE(words[2].startMs, 10);
    QCOMPARE(words[2].endMs, 11);
    QCOMPARE(words[2].text, QStringLiteral("c"));
    QCOMPARE(words[2].punctuation, QStringLiteral("。"));
}

void TestAsrRecords::timesSurviveRoundTrip()
{
    // Up to 1000 hours and beyond: doubles hold whole milliseconds exactly and print them plainly.
    const QList<qint64> times { 0, 1, 999, 3723004, 360000000, 3600000000LL, 9007199254740LL };
    QList<AsrWord> words;
    for (qint64 t : times)
        words.append(word(t, t + 1, QStringLiteral("w")));
    const QString json = encodeAsrWords(words);
    // The only text is "w", so an 'e' or a '.' could come only from a number printed in exponent
    // or fractional form.
    QVERIFY2(!json.contains(QLatin1Char('e')) && !json.contains(QLatin1Char('.')), qPrintable(json));
    const QList<AsrWord> back = decodeAsrWords(json);
    QCOMPARE(back.size(), words.size());
    for (int i = 0; i < words.size(); ++i) {
        QCOMPARE(back[i].startMs, words[i].startMs);
        QCOMPARE(back[i].endMs, words[i].endMs);
    }
}

// No application object is needed, as the tests only call plain functions.
QTEST_APPLESS_MAIN(TestAsrRecords)
#include "tst_asrrecords.moc"
