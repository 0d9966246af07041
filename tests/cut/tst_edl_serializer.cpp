/*
 * Checks the JSON form of an edit decision list in both directions, together with the figures
 * derived from it. Items hold integer milliseconds while the document holds seconds, so reading
 * depends on secToMs() rounding back to the exact value. Writing adds statistics that count
 * accepted cuts only. Reading reports failure through `ok` and `error`, and may still return the
 * items parsed before the fault.
 */
#include "cut/EdlSerializer.h"

#include <QtTest>

using namespace orvanta::services::cut;
using orvanta::database::CutDecision;

class TestEdlSerializer : public QObject
{
    Q_OBJECT
private slots:
    void secondsRoundHalfAwayFromZero_data();
    void secondsRoundHalfAwayFromZero();
    void stats_data();
    void stats();
    void writesTheDocument();
    void roundTrip();
    void readErrors_data();
    void readErrors();
    void badTypeKeepsTheDecisionsBeforeIt();
};

void TestEdlSerializer::secondsRoundHalfAwayFromZero_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("ms");
    // 1.2345 s is 1234.5 ms, which goes up to 1235; the negative row goes to -1235, away from zero
    // and not towards the larger number.
    QTest::newRow("half up") << 1.2345 << qint64(1235);
    QTest::newRow("below half") << 1.2344 << qint64(1234);
    QTest::newRow("negative half") << -1.2345 << qint64(-1235);
    // NaN and infinity have no integer value, and casting them would be undefined behaviour, so
    // both read as 0.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(0);
}

void TestEdlSerializer::secondsRoundHalfAwayFromZero()
{
    QFETCH(double, seconds);
    QFETCH(qint64, ms);
    QCOMPARE(EdlSerializer::secToMs(seconds), ms);
}

void TestEdlSerializer::stats_data()
{
    QTest::addColumn<QList<CutDecision::Item>>("items");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("cut");
    QTest::addColumn<double>("remain");
    QTest::addColumn<double>("ratio");

    // Only items 0 and 2 count: 10 s + 5 s = 15 s. Item 3 is not accepted, and item 4 has the type
    // "Cut", which does not match because case matters.
    const QList<CutDecision::Item> items { { 0, "cut", 0, 10000, {}, 1, true },
        { 1, "keep", 10000, 20000, {}, 1, true }, { 2, "cut", 20000, 25000, {}, 1, true },
        { 3, "cut", 25000, 45000, {}, 1, false }, { 4, "Cut", 45000, 50000, {}, 1, true } };
    // The ratio is the share that remains, not the share removed: 85 / 100 = 0.85.
    QTest::newRow("accepted cuts only") << items << 100.0 << 15.0 << 85.0 << 0.85;
    // A zero duration gives a ratio of 1 instead of a division by zero, and the remainder stops at
    // 0 instead of going to -15.
    QTest::newRow("zero duration") << items << 0.0 << 15.0 << 0.0 << 1.0;
    // The cut total is still reported as 15 s, beyond the 10 s duration; only the remainder and
    // the ratio are held at 0.
    QTest::newRow("cuts beyond the duration") << items << 10.0 << 15.0 << 0.0 << 0.0;
}

void TestEdlSerializer::stats()
{
    QFETCH(QList<CutDecision::Item>, items);
    QFETCH(double, duration);
    const EdlStats stats = EdlSerializer::computeStats(items, duration);
    QTEST(stats.totalCutSec, "cut");
    QTEST(stats.remainSec, "remain");
    QTEST(stats.compressionRatio, "ratio");
}

void TestEdlSerializer::writesTheDocument()
{
    const QByteArray json = EdlSerializer::toJson(
        { { 0, "keep", 0, 1234, "开场", 1.0, true }, { 1, "cut", 1234, 5678, "filler:嗯", 0.9, false },
            { 2, "keep", 5678, 10000, {}, 1.0, true } },
        QStringLiteral("/videos/a.mp4"), 10.0);
    // The document is written compactly, on a single line.
    QVERIFY(!json.contains('\n'));
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    QCOMPARE(root.value("version").toString(), QStringLiteral("1.0"));
    QCOMPARE(root.value("source").toString(), QStringLiteral("/videos/a.mp4"));
    QCOMPARE(root.value("durationSec").toDouble(), 10.0);
    // The creation time differs from run to run, so only its ISO format is checked.
    QVERIFY(QDateTime::fromString(root.value("createdAt").toString(), Qt::ISODate).isValid());

    const QJsonArray decisions = root.value("decisions").toArray();
    QCOMPARE(decisions.size(), 3);
    const QJsonObject keep = decisions.at(0).toObject();
    // QJsonObject returns its keys sorted, so the list is alphabetical. A keep carries neither
    // confidence nor accepted.
    QCOMPARE(keep.keys(), (QStringList { "in", "out", "reason", "type" }));
    QCOMPARE(keep.value("out").toDouble(), 1.234);
    const QJsonObject cut = decisions.at(1).toObject();
    QCOMPARE(cut.value("in").toDouble(), 1.234);
    QCOMPARE(cut.value("out").toDouble(), 5.678);
    QCOMPARE(cut.value("confidence").toDouble(), 0.9);
    // The default of true makes a missing "accepted" fail here instead of passing as false.
    QCOMPARE(cut.value("accepted").toBool(true), false);
    // An empty reason is left out of the object altogether.
    QCOMPARE(decisions.at(2).toObject().keys(), (QStringList { "in", "out", "type" }));

    const QJsonObject stats = root.value("stats").toObject();
    QCOMPARE(stats.value("totalCutSec").toDouble(), 0.0); // the only cut is not accepted
    QCOMPARE(stats.value("remainSec").toDouble(), 10.0);
    QCOMPARE(stats.value("compressionRatio").toDouble(), 1.0);
}

void TestEdlSerializer::roundTrip()
{
    // The keeps use confidence 1.0 and accepted true because those fields are not written for a
    // keep; other values would not survive the trip. The last end, one millisecond short of 24
    // hours, checks that large times come back exactly.
    const QList<CutDecision::Item> items { { 7, "keep", 0, 1001, "开场", 1.0, true },
        { 8, "cut", 1001, 3333, "silence", 0.25, false }, { 9, "keep", 3333, 86399999, {}, 1.0, true } };
    const EdlParseResult read = EdlSerializer::fromJson(EdlSerializer::toJson(items, "src.mp4", 86400.0));
    QVERIFY2(read.ok, qPrintable(read.error));
    QCOMPARE(read.source, QStringLiteral("src.mp4"));
    QCOMPARE(read.durationSec, 86400.0);
    QCOMPARE(read.items.size(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        // The sequence numbers 7, 8 and 9 are not preserved: reading numbers the items by position
        // from 0.
        QCOMPARE(read.items.at(i).seq, i);
        QCOMPARE(read.items.at(i).decisionType, items.at(i).decisionType);
        QCOMPARE(read.items.at(i).startMs, items.at(i).startMs);
        QCOMPARE(read.items.at(i).endMs, items.at(i).endMs);
        QCOMPARE(read.items.at(i).reason, items.at(i).reason);
        QCOMPARE(read.items.at(i).confidence, items.at(i).confidence);
        QCOMPARE(read.items.at(i).accepted, items.at(i).accepted);
    }
    // A keep written without confidence and accepted reads back with 1.0 and true.
    const EdlParseResult keep = EdlSerializer::fromJson(R"({"decisions":[{"type":"keep","in":0,"out":2}]})");
    QVERIFY(keep.ok);
    QCOMPARE(keep.items.first().confidence, 1.0);
    QVERIFY(keep.items.first().accepted);
    QCOMPARE(keep.items.first().endMs, 2000);
}

void TestEdlSerializer::readErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // The expected text is only a prefix, since details of the parse failure may follow it.
    QTest::newRow("not json") << QByteArray("{\"decisions\":") << QStringLiteral("EDL JSON 解析失败: ");
    QTest::newRow("array root") << QByteArray("[]") << QStringLiteral("EDL 根节点不是对象");
    QTest::newRow("empty decisions") << QByteArray(R"({"decisions":[]})") << QStringLiteral("EDL decisions 为空");
    // A missing list gives the same error as an empty one.
    QTest::newRow("no decisions") << QByteArray(R"({"source":"a"})") << QStringLiteral("EDL decisions 为空");
    // The offending type is appended to the message, and here there is none to append.
    QTest::newRow("missing type") << QByteArray(R"({"decisions":[{"in":1}]})") << QStringLiteral("EDL 段 type 非法: ");
}

void TestEdlSerializer::readErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const EdlParseResult result = EdlSerializer::fromJson(json);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
}

// Reading stops at the first unknown type but keeps the two items before it, so a caller must look
// at `ok` before using `items`. "Cut" is refused because types are case-sensitive here, as they
// are in computeStats().
void TestEdlSerializer::badTypeKeepsTheDecisionsBeforeIt()
{
    const EdlParseResult result = EdlSerializer::fromJson(
        R"({"decisions":[{"type":"keep","in":0,"out":1},{"type":"cut","in":1,"out":2},{"type":"Cut","in":2,"out":3}]})");
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("EDL 段 type 非法: Cut"));
    QCOMPARE(result.items.size(), 2);
}

QTEST_GUILESS_MAIN(TestEdlSerializer)
#include "tst_edl_serializer.moc"
