/*
 * Exercises an in-memory event log that numbers what is published, and a registry that remembers
 * clients together with how far each has read. Every test except the time format one builds its
 * own bus or registry, so no events or clients carry over between tests. Sequence numbers are the
 * common currency: the log counts up from 1 and is read with a cursor naming the last number seen,
 * and the registry keeps such a cursor per client, plus the numbers consumed ahead of it. Signal
 * spies check that a change is announced once and that a call without effect stays silent.
 */
#include "mcp/server/McpClientRegistry.h"
#include "mcp/server/McpEventBus.h"
#include "support/TestEnv.h"

#include <QSignalSpy>
#include <QtTest>

#include <ctime>
#include <memory>

using namespace orvanta;
using namespace orvanta::mcp;

class TestMcpEventBusRegistry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyBus();
    void firstPublishAndJson();
    void windowKeepsNewest1000();
    void maxZeroAndRejectingFilter();
    void isoTimeFormats();
    void touchCreatesAndRefreshes();
    void unknownIdsChangeNothing();
    void disconnectAndTrim();
    void jsonListsConnectedFirst();
    void cursorBookkeeping();

private:
    // Made in initTestCase() and kept until the test object goes, so the environment outlives
    // every test.
    std::unique_ptr<test::TestEnv> m_env;
};

void TestMcpEventBusRegistry::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    // A failure in initTestCase() makes Qt Test skip all the test functions, so none runs in a
    // half-made environment.
    QVERIFY(m_env->isValid());
}

void TestMcpEventBusRegistry::emptyBus()
{
    McpEventBus bus;
    QCOMPARE(bus.latestSeq(), 0);
    // With nothing stored, the oldest number is the one the next event will get. A reader at
    // cursor 0 has therefore lost 1 - 0 - 1 = 0 events.
    QCOMPARE(bus.oldestRetainedSeq(), 1);
    QCOMPARE(bus.countAfter(0), 0);
    // Both out values start out wrong on purpose: the checks pass only if eventsAfter() writes
    // them even when it returns nothing.
    bool more = true;
    qint64 missed = 7;
    QVERIFY(bus.eventsAfter(0, 100, {}, &more, &missed).isEmpty());
    QVERIFY(!more);
    QCOMPARE(missed, 0);
}

void TestMcpEventBusRegistry::firstPublishAndJson()
{
    McpEventBus bus;
    // The spy must exist before the publish, since a signal sent earlier is not recorded.
    QSignalSpy spy(&bus, &McpEventBus::published);
    QCOMPARE(bus.publish("capability_changed", QJsonObject { { "key", "record" } }), 1);
    QCOMPARE(spy.count(), 1);
    // The signal carries the same number that publish() returned.
    QCOMPARE(spy.at(0).at(0).toLongLong(), 1);

    const QList<McpEvent> got = bus.eventsAfter(0, 1);
    QCOMPARE(got.size(), 1);
    const QJsonObject json = got.first().toJson();
    // keys() comes back sorted, so the expected names are in alphabetical order. Comparing the
    // whole list also catches an extra key.
    QCOMPARE(json.keys(), (QStringList { "at", "detail", "seq", "type" }));
    QCOMPARE(json.value("seq").toInteger(), 1);
    QCOMPARE(json.value("type").toString(), QStringLiteral("capability_changed"));
    QCOMPARE(json.value("detail").toObject().value("key").toString(), QStringLiteral("record"));
    QVERIFY(QDateTime::fromString(json.value("at").toString(), Qt::ISODateWithMs).isValid());

    // A cursor at or beyond the newest event sees nothing.
    bool more = true;
    qint64 missed = 5;
    QVERIFY(bus.eventsAfter(1, 10, {}, &more, &missed).isEmpty());
    QVERIFY(!more);
    QCOMPARE(missed, 0);
    // Cursor 9 lies past the newest event, 1; the count stays at 0 and does not go negative.
    QCOMPARE(bus.countAfter(9), 0);
}

void TestMcpEventBusRegistry::windowKeepsNewest1000()
{
    McpEventBus bus;
    // One more than the window holds: event 1 is dropped and 2 to 1001 remain, which is 1001 - 2 +
    // 1 = 1000 events.
    for (int i = 0; i < 1001; ++i)
        bus.publish(QStringLiteral("e"), {});
    QCOMPARE(bus.oldestRetainedSeq(), 2);
    QCOMPARE(bus.latestSeq(), 1001);
    QCOMPARE(bus.countAfter(0), 1000);
    bool more = false;
    qint64 missed = 0;
    // Cursor 0 points before the window, so reading starts at 2 and the limit of 100 ends it at
    // 101. Events 102 to 1001 still wait, hence `more`; event 1 was dropped unread, hence one
    // missed.
    const QList<McpEvent> got = bus.eventsAfter(0, 100, {}, &more, &missed);
    QCOMPARE(got.size(), 100);
    QCOMPARE(got.first().seq, 2);
    QCOMPARE(got.last().seq, 101);
    QVERIFY(more);
    QCOMPARE(missed, 1);
    // Events 991 to 1001 follow the cursor, 11 in all.
    QCOMPARE(bus.countAfter(990), 11);
}

void TestMcpEventBusRegistry::maxZeroAndRejectingFilter()
{
    McpEventBus bus;
    bus.publish("a");
    bus.publish("b");
    bus.publish("a");
    bool more = false;
    // A limit of 0 returns nothing, yet `more` still tells that events are waiting.
    QVERIFY(bus.eventsAfter(0, 0, {}, &more).isEmpty());
    QVERIFY(more);

    const McpEventBus::Filter none = [](const McpEvent&) { return false; };
    // `more` speaks only of events the filter lets through: three are stored, none passes, so it
    // turns false.
    QVERIFY(bus.eventsAfter(0, 10, none, &more).isEmpty());
    QVERIFY(!more);
    QCOMPARE(bus.countAfter(0, none), 0);

    const McpEventBus::Filter onlyA = [](const McpEvent& e) { return e.type == QLatin1String("a"); };
    // After cursor 1 come "b" at 2 and "a" at 3; only the latter passes.
    QCOMPARE(bus.countAfter(1, onlyA), 1);
    // Event 1 fills the batch of one, and `more` is true because of the "a" at 3, not the "b"
    // between them.
    const QList<McpEvent> got = bus.eventsAfter(0, 1, onlyA, &more);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().seq, 1);
    QVERIFY(more);
}

void TestMcpEventBusRegistry::isoTimeFormats()
{
    // POSIX zone strings need no zone database. The server checks the zone at most once a
    // second; tzset() here makes each change count at once.
    const QDateTime instant(QDate(2025, 3, 1), QTime(6, 5, 9, 123), Qt::UTC);
    const auto setZone = [](const char* zone) {
        qputenv("TZ", zone);
        tzset();
    };
    // POSIX offsets count westwards, so -8 means eight hours ahead of UTC: 06:05 becomes 14:05.
    setZone("CST-8");
    QCOMPARE(McpEventBus::isoTime(instant), QStringLiteral("2025-03-01T14:05:09.123+08:00"));
    // A stamp made now carries the local offset and is written with it, as a local time is.
    const QDateTime stamp = McpEventBus::now();
    QCOMPARE(stamp.offsetFromUtc(), 8 * 3600);
    QVERIFY(McpEventBus::isoTime(stamp).endsWith("+08:00"));
    QCOMPARE(McpEventBus::isoTime(stamp), McpEventBus::isoTime(stamp.toLocalTime()));
    setZone("UTC0");
    QCOMPARE(McpEventBus::isoTime(instant), QStringLiteral("2025-03-01T06:05:09.123Z"));
    // The stamp was made at +08:00 but is now written in UTC: the zone in force at writing
    // decides, not the offset the stamp carries.
    QCOMPARE(
        McpEventBus::isoTime(stamp), QStringLiteral("%1Z").arg(stamp.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss.zzz")));
    QVERIFY(McpEventBus::isoTime(McpEventBus::now()).endsWith("Z"));
    // A zone name with digits or a sign needs the angle brackets. The positive 3:30 lies west of
    // UTC, so 06:05 becomes 02:35, which also covers a negative offset with half an hour.
    setZone("<-0330>3:30");
    QCOMPARE(McpEventBus::isoTime(instant), QStringLiteral("2025-03-01T02:35:09.123-03:30"));
    // TZ belongs to the whole process, so it is removed before the next test runs.
    qunsetenv("TZ");
    tzset();
}

void TestMcpEventBusRegistry::touchCreatesAndRefreshes()
{
    McpClientRegistry reg;
    QSignalSpy spy(&reg, &McpClientRegistry::changed);
    // A name of blanks only counts as no name and gets the placeholder. The last argument sets the
    // cursor of a new record.
    reg.touch(1, "   ", "1.0", "2025-06-18", 42);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(reg.find(1)->name, QStringLiteral("(unknown)"));
    QCOMPARE(reg.ackedSeq(1), 42);
    QVERIFY(reg.find(1)->connected);

    // The name is trimmed before it is stored, and its change gives one signal. The 99 is ignored
    // because the record already exists.
    reg.touch(1, " claude-code ", "", "", 99);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(reg.find(1)->name, QStringLiteral("claude-code"));
    QCOMPARE(reg.find(1)->version, QStringLiteral("1.0")); // empty never overwrites
    QCOMPARE(reg.find(1)->protocolVersion, QStringLiteral("2025-06-18"));
    QCOMPARE(reg.ackedSeq(1), 42); // cursor untouched

    // All fields equal the stored ones, so nothing is announced.
    reg.touch(1, "claude-code", "1.0", "2025-06-18", 0);
    QCOMPARE(spy.count(), 2);

    reg.noteCall(1);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(reg.find(1)->calls, 1);
    QVERIFY(reg.find(1)->lastCallAt.isValid());
}

void TestMcpEventBusRegistry::unknownIdsChangeNothing()
{
    McpClientRegistry reg;
    QSignalSpy spy(&reg, &McpClientRegistry::changed);
    // None of these calls may create a record for an id that touch() has not introduced.
    reg.noteCall(7);
    reg.markDisconnected(7);
    reg.setAckedSeq(7, 5);
    reg.markConsumed(7, { 8 }, 1);
    reg.compactCursor(7, 10);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!reg.contains(7));
    QCOMPARE(reg.ackedSeq(7), 0);
    // For a known client, numbers at or below the cursor count as consumed. Without a record the
    // answer is false, although ackedSeq() gives 0 here too.
    QVERIFY(!reg.isConsumed(7, 0));
    QCOMPARE(reg.consumedCountFrom(7, 0), 0);
}

void TestMcpEventBusRegistry::disconnectAndTrim()
{
    McpClientRegistry reg;
    // Created before the others, so it would be the first to go if trimming also looked at
    // connected clients.
    reg.touch(100, "keeps-connected", "", "", 0);
    for (quint64 id = 1; id <= 21; ++id)
        reg.touch(id, QStringLiteral("c%1").arg(id), "", "", 0);
    QSignalSpy spy(&reg, &McpClientRegistry::changed);
    for (quint64 id = 1; id <= 20; ++id)
        reg.markDisconnected(id);
    QCOMPARE(spy.count(), 20);
    const QDateTime firstAt = reg.find(1)->disconnectedAt;
    // Disconnecting twice keeps the first time and sends no second signal.
    reg.markDisconnected(1);
    QCOMPARE(spy.count(), 20);
    QCOMPARE(reg.find(1)->disconnectedAt, firstAt);

    reg.markDisconnected(21); // 21 disconnected: the earliest created one goes
    QVERIFY(!reg.contains(1));
    QVERIFY(reg.contains(2) && reg.contains(21));
    QVERIFY(reg.contains(100));
    // 22 records were made and one was trimmed: 20 disconnected ones and client 100 remain.
    QCOMPARE(reg.clients().size(), 21);
    QCOMPARE(reg.connectedClients().size(), 1);
}

void TestMcpEventBusRegistry::jsonListsConnectedFirst()
{
    McpClientRegistry reg;
    reg.touch(1, "old", "0.1", "", 0);
    reg.touch(2, "new", "0.2", "", 0);
    reg.markDisconnected(1);
    const QJsonArray arr = reg.toJson();
    QCOMPARE(arr.size(), 2);
    const QJsonObject first = arr.at(0).toObject();
    const QJsonObject second = arr.at(1).toObject();
    QCOMPARE(first.value("name").toString(), QStringLiteral("new"));
    QCOMPARE(first.value("connected").toBool(), true);
    QVERIFY(!first.contains("last_call_at"));
    QVERIFY(!first.contains("disconnected_at"));
    QCOMPARE(second.value("name").toString(), QStringLiteral("old"));
    QVERIFY(second.contains("disconnected_at"));
    // This client made no call, so last_call_at is left out instead of being written empty.
    QCOMPARE(
        second.keys(), (QStringList { "calls", "connected", "connected_at", "disconnected_at", "name", "version" }));

    // The list follows every change of a record, also after it was asked for.
    reg.noteCall(2);
    QCOMPARE(reg.toJson().at(0).toObject().value("calls").toInt(), 1);
    // Moves the clock on by at least a millisecond, so that a list still holding the first call's
    // time would differ below.
    QTest::qWait(2);
    reg.noteCall(2);
    const QJsonObject called = reg.toJson().at(0).toObject();
    QCOMPARE(called.value("calls").toInt(), 2);
    QCOMPARE(called.value("last_call_at").toString(), McpEventBus::isoTime(reg.find(2)->lastCallAt));
    QCOMPARE(called.value("connected_at").toString(), McpEventBus::isoTime(reg.find(2)->connectedAt));
    reg.touch(2, "renamed", "", "", 0);
    reg.markDisconnected(2);
    // Both clients are disconnected now, and client 2 comes after client 1.
    const QJsonObject changed = reg.toJson().at(1).toObject();
    QCOMPARE(changed.value("name").toString(), QStringLiteral("renamed"));
    QCOMPARE(changed.value("calls").toInt(), 2);
    QVERIFY(changed.contains("last_call_at") && changed.contains("disconnected_at"));

    // What a client says about itself is kept short.
    reg.touch(3, QString(5000, QChar('x')), QString(5000, QChar('y')), "", 0);
    QCOMPARE(reg.find(3)->name.size(), 200);
    QCOMPARE(reg.find(3)->version.size(), 200);
}

void TestMcpEventBusRegistry::cursorBookkeeping()
{
    McpClientRegistry reg;
    reg.touch(1, "c", "", "", 10);
    // 11 is still unread, so the cursor stays at 10 while 12 and 14 are remembered ahead of it. 9
    // lies below the cursor and adds nothing to the count.
    reg.markConsumed(1, { 12, 14, 9 }, 1);
    QCOMPARE(reg.ackedSeq(1), 10);
    QVERIFY(reg.isConsumed(1, 12));
    QVERIFY(!reg.isConsumed(1, 11));
    QVERIFY(reg.isConsumed(1, 9));
    QCOMPARE(reg.consumedCountFrom(1, 11), 2);

    // 11 closes the gap: the cursor runs over 11 and the remembered 12, then stops before 13. Only
    // 14 is left ahead of it.
    reg.markConsumed(1, { 11 }, 1);
    QCOMPARE(reg.ackedSeq(1), 12);
    QCOMPARE(reg.consumedCountFrom(1, 0), 1);

    // The cursor jumps to just before 16, and the 14 it passes is forgotten.
    reg.compactCursor(1, 16);
    QCOMPARE(reg.ackedSeq(1), 15);
    QCOMPARE(reg.consumedCountFrom(1, 0), 0);

    reg.setAckedSeq(1, 3); // lowering is allowed
    QCOMPARE(reg.ackedSeq(1), 3);
}

QTEST_GUILESS_MAIN(TestMcpEventBusRegistry)
#include "tst_mcp_eventbus_registry.moc"
