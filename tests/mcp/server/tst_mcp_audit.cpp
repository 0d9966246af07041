/*
 * Exercises the audit log of MCP tool calls: an SQLite file written through McpAuditStore, and the
 * helpers that shorten and mask call arguments before they are stored as text. Most store tests
 * open a database of their own under the shared TestEnv root, append rows built by entry(), and
 * read them back through the store or through scalar(), which uses a separate connection. Appends
 * are queued for a writer thread, so a test that reads from outside must first call flush() or let
 * the store go out of scope. The summary tests need no database and compare strings only.
 */
#include "mcp/server/McpAuditStore.h"
#include "support/TestEnv.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace orvanta;
using namespace orvanta::mcp;

namespace
{

// Gives a row stamped with the current local time and no detail; tests that need another time or a
// detail change the returned copy before appending it.
McpAuditEntry entry(const QString& tool, const QString& result, qint64 duration = 5)
{
    McpAuditEntry e;
    e.at = QDateTime::currentDateTime();
    e.source = QStringLiteral("external_mcp");
    e.clientName = QStringLiteral("claude-code");
    e.clientVersion = QStringLiteral("1.2");
    e.tool = tool;
    e.args = QStringLiteral("{}");
    e.result = result;
    e.durationMs = duration;
    return e;
}

// Rows read by a plain connection of the test, independent of the store under test.
qint64 scalar(const QString& path, const QString& sql)
{
    // Stays -1 when the file does not open, the query fails or no row comes back, a value none of
    // the callers expects.
    qint64 value = -1;
    {
        // The inner scope destroys the query and the handle before removeDatabase(), which Qt
        // requires of a connection being removed. The removal frees the name "probe" for the next
        // call.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase("probe");
    return value;
}

} // namespace

class TestMcpAudit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void openCreatesPrivateFileAndExactTable();
    void existingFileTightenedOnOpen();
    // Qt Test takes a slot ending in _data as the source of rows for the test of the same name,
    // which then runs once per row.
    void linkIsRefusedAndItsTargetKept_data();
    void linkIsRefusedAndItsTargetKept();
    void appendAndQueries();
    void twoStoresOnOneFile();
    void dayCountsCoverTheWholeDay();
    void closedStoreIgnoresEverything();
    void trimsEvery200Inserts();
    void everyQueuedRowWrittenAtClose();
    void summaries_data();
    void summaries();
    void longSummaryIsCut();
    void sensitiveKeys();

private:
    // Shared by all tests, so each must use its own file or folder name under root().
    std::unique_ptr<test::TestEnv> m_env;
};

void TestMcpAudit::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
}

void TestMcpAudit::openCreatesPrivateFileAndExactTable()
{
    // Neither folder exists yet, so open() has to create the whole path.
    const QString path = m_env->root() + "/nested/data/mcp-audit.db";
    McpAuditStore store;
    QVERIFY(store.open(path));
    QVERIFY(store.connectionName().startsWith("mcp_audit_"));
    store.append(entry("get_status", "ok"));

    const auto groupOrOther
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Only read and write bits of group and others are masked in; the owner's own bits are left
    // open.
    QCOMPARE(QFile::permissions(path) & groupOrOther, QFileDevice::Permissions());
    QVERIFY(QFile::exists(path + "-wal"));
    QCOMPARE(QFile::permissions(path + "-wal") & groupOrOther, QFileDevice::Permissions());

    // Looks up the store's connection by name and does not open another, so the checks below see
    // the database as the store does.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName());
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT sql FROM sqlite_master WHERE name = 'mcp_audit'") && q.next());
    // SQLite keeps the text of the CREATE statement, so even a change of spacing fails here, not
    // just a changed column.
    QCOMPARE(q.value(0).toString(),
        QStringLiteral("CREATE TABLE mcp_audit ( id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
                       "source TEXT NOT NULL, client_name TEXT, client_version TEXT, tool TEXT NOT NULL, "
                       "args TEXT, result TEXT NOT NULL, detail TEXT, duration_ms INTEGER NOT NULL DEFAULT 0)"));
    QVERIFY(q.exec("PRAGMA journal_mode") && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
}

// A database left readable by others (an older program, a copy) is made owner-only on open,
// with its write-ahead files.
void TestMcpAudit::existingFileTightenedOnOpen()
{
    const QString path = m_env->root() + "/loose/mcp-audit.db";
    {
        // The store goes out of scope before the modes are loosened, so the later open() meets an
        // existing file that has one row.
        McpAuditStore store;
        QVERIFY(store.open(path));
        store.append(entry("get_status", "ok"));
    }
    // Qt's hexadecimal permission flags, one digit each for owner, user, group and others: 6644 is
    // read and write for the owner, read for everyone else, like mode 0644.
    const auto everyone = QFileDevice::Permissions(0x6644);
    for (const QString& file : { path, path + "-wal", path + "-shm" }) {
        // SQLite normally removes the -wal and -shm files when the last connection closes, so they
        // may be absent.
        if (QFile::exists(file))
            QVERIFY(QFile::setPermissions(file, everyone));
    }
    McpAuditStore store;
    QVERIFY(store.open(path));
    // Read and write for group and for others, the same four flags as named in the test above.
    const auto groupOrOther = QFileDevice::Permissions(0x0066);
    for (const QString& file : { path, path + "-wal", path + "-shm" }) {
        if (QFile::exists(file))
            QCOMPARE(QFile::permissions(file) & groupOrOther, QFileDevice::Permissions());
    }
    // Tightening the modes must not cost data: the row from the first store is still there.
    QCOMPARE(store.recent(5).size(), 1);
}

void TestMcpAudit::linkIsRefusedAndItsTargetKept_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("the database") << "";
    QTest::newRow("its write-ahead log") << "-wal";
}

// A link at the database's name (or its write-ahead log's) to a file of the user's own: the store
// does not open, and the target keeps its bytes and its mode; nothing is made beside it.
void TestMcpAudit::linkIsRefusedAndItsTargetKept()
{
    QFETCH(QString, suffix);
    // The suffix keeps the two runs apart: "/linked" for the database and "/linked-wal" for its
    // log.
    const QString folder = m_env->root() + "/linked" + suffix;
    const QString path = folder + "/data/mcp-audit.db";
    const QString target = folder + "/mine/kept.db";
    QVERIFY(QDir().mkpath(folder + "/data"));
    QVERIFY(QDir().mkpath(folder + "/mine"));
    {
        // The target starts with no bytes, so anything written through the link shows up as a size
        // above 0.
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Set explicitly, because the mode of a new file depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    QVERIFY(QFile::link(target, path + suffix));
    McpAuditStore store;
    QVERIFY(!store.open(path));
    // After a refused open, an append must be dropped and not reach the target through the link.
    store.append(entry("get_status", "ok"));
    QCOMPARE(QFileInfo(target).size(), 0);
    struct stat info {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permission bits to compare
    // with 0644.
    QCOMPARE(int(info.st_mode & 07777), 0644);
    // Hidden entries are listed too, so a journal or log file made next to the link's target would
    // be found.
    QCOMPARE(QDir(folder + "/mine").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "kept.db" });
}

// Today's figures come from the whole day, past the newest 200 rows, and only an exact
// "[denied]" counts as denied; yesterday's rows count for yesterday.
void TestMcpAudit::dayCountsCoverTheWholeDay()
{
    McpAuditStore store;
    QVERIFY(store.open(m_env->root() + "/daycounts.db"));
    const QDate today = QDate::currentDate();
    McpAuditEntry yesterday = entry("get_status", "[denied]");
    // The last millisecond before local midnight, so a day boundary that is off or taken in UTC
    // can be noticed.
    yesterday.at = QDateTime(today.addDays(-1), QTime(23, 59, 59, 999), Qt::LocalTime);
    store.append(yesterday);
    for (int i = 0; i < 250; ++i)
        store.append(entry("get_status", "ok"));
    store.append(entry("recording_start", "[denied]"));
    store.append(entry("recording_start", "[denied] more"));

    // tailReading() returns a function, and the second pair of parentheses runs it. The counts
    // cover 250 + 2 = 252 calls of today; "[denied] more" is one of those calls but not a denied
    // one.
    const McpAuditTail whole = store.tailReading(0, 0, today, true)();
    QCOMPARE(whole.counts.calls, 252);
    QCOMPARE(whole.counts.denied, 1);
    const McpAuditDayCounts before = store.tailReading(0, 0, today.addDays(-1), true)().counts;
    QCOMPARE(before.calls, 1);
    QCOMPARE(before.denied, 1);
    // A store that was never opened gives an empty function, so callers must test it before
    // calling.
    QVERIFY(!McpAuditStore().tailReading(0, 0, today, true));

    // A reading after the newest id has only what came since: its rows and their counts.
    store.append(entry("work_get", "[denied]"));
    store.append(entry("work_get", "ok"));
    // Passing false limits the counts to the rows after the given id: 2 calls and 1 denied, not
    // the day's 254 and 2.
    const McpAuditTail tail = store.tailReading(whole.lastId, 200, today, false)();
    QCOMPARE(tail.entries.size(), 2);
    // Entries come newest first: the "ok" row was appended last.
    QCOMPARE(tail.entries.first().result, QStringLiteral("ok"));
    QCOMPARE(tail.lastId, whole.lastId + 2);
    QCOMPARE(tail.counts.calls, 2);
    QCOMPARE(tail.counts.denied, 1);
    // The id is an exclusive bound, so reading again from the last one seen repeats nothing.
    QCOMPARE(store.tailReading(tail.lastId, 200, today, false)().entries.size(), 0);
}

void TestMcpAudit::appendAndQueries()
{
    McpAuditStore store;
    QVERIFY(store.open(m_env->root() + "/queries.db"));
    McpAuditEntry first = entry("recording_start", "ok", 12);
    // A fixed time with milliseconds, so the comparison below shows that the stored text keeps
    // them.
    first.at = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123), Qt::LocalTime);
    store.append(first);
    McpAuditEntry denied = entry("recording_start", "[denied]");
    denied.detail = QStringLiteral("user_declined — x");
    store.append(denied);
    store.append(entry("recording_start", "ok", 34));

    // Both tool and result must match, so the denied row in the middle is left out.
    const QList<McpAuditEntry> oks = store.entriesFor("recording_start", "ok");
    QCOMPARE(oks.size(), 2);
    QCOMPARE(oks.at(0).durationMs, 12); // oldest first
    QCOMPARE(oks.at(0).at, first.at);
    QCOMPARE(oks.at(0).clientName, QStringLiteral("claude-code"));
    QCOMPARE(oks.at(1).durationMs, 34);

    const QList<McpAuditEntry> last = store.recent(5);
    QCOMPARE(last.size(), 3);
    QCOMPARE(last.at(0).durationMs, 34); // newest first
    QCOMPARE(last.at(1).detail, QStringLiteral("user_declined — x"));
    QCOMPARE(store.recent(1).size(), 1);
}

void TestMcpAudit::twoStoresOnOneFile()
{
    const QString path = m_env->root() + "/shared.db";
    McpAuditStore a;
    McpAuditStore b;
    QVERIFY(a.open(path));
    QVERIFY(b.open(path));
    // Qt replaces an existing connection when the same name is added again, so two stores in one
    // process need different names.
    QVERIFY(a.connectionName() != b.connectionName());
    a.append(entry("x", "ok"));
    b.append(entry("x", "ok"));
    b.flush(); // a's queries wait only for a's own rows
    QCOMPARE(a.entriesFor("x", "ok").size(), 2);
    QCOMPARE(b.recent(10).size(), 2);
}

void TestMcpAudit::closedStoreIgnoresEverything()
{
    McpAuditStore never;
    never.append(entry("x", "ok"));
    QVERIFY(never.recent(5).isEmpty());

    // A folder where the file should be: opening fails and the store stays inert.
    const QString path = m_env->root() + "/is-a-dir.db";
    // The directory stands at the database's own path, so SQLite cannot open it as a file.
    QDir().mkpath(path);
    McpAuditStore broken;
    QVERIFY(!broken.open(path));
    broken.append(entry("x", "ok"));
    QVERIFY(broken.entriesFor("x", "ok").isEmpty());
}

void TestMcpAudit::trimsEvery200Inserts()
{
    const QString path = m_env->root() + "/trim.db";
    {
        McpAuditStore seed;
        QVERIFY(seed.open(path));
        QSqlDatabase db = QSqlDatabase::database(seed.connectionName());
        QSqlQuery q(db);
        // Fills ids 1 to 20300 by direct SQL, past the store's append(), so the rows are there
        // before the second store begins its 200 appends.
        QVERIFY(q.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20300) "
                       "INSERT INTO mcp_audit (id, at, source, tool, result) "
                       "SELECT i, '2025-01-01T00:00:00.000Z', 's', 't', 'ok' FROM n"));
    }
    McpAuditStore store;
    QVERIFY(store.open(path));
    // One short of the trim: ids 20301 to 20499 are added and nothing is deleted, although the
    // table already holds more than 20000 rows.
    for (int i = 0; i < 199; ++i)
        store.append(entry("t", "ok"));
    // Waits for the writer thread; without it the separate connection in scalar() could read too
    // early.
    store.flush();
    QCOMPARE(scalar(path, "SELECT MIN(id) FROM mcp_audit"), 1);
    QCOMPARE(scalar(path, "SELECT MAX(id) FROM mcp_audit"), 20499);
    // The 200th insert gets id 20500 and sets off the trim to the newest 20000 rows, so the lowest
    // id left is 20500 - 20000 + 1 = 501.
    store.append(entry("t", "ok"));
    store.flush();
    QCOMPARE(scalar(path, "SELECT MIN(id) FROM mcp_audit"), 501);
    QCOMPARE(scalar(path, "SELECT MAX(id) FROM mcp_audit"), 20500);
    QCOMPARE(scalar(path, "SELECT COUNT(*) FROM mcp_audit"), 20000);
}

// Rows are written by the store's writer thread: a burst of appends reaches the file whole,
// in order, by the time the store is gone (a normal exit), with no query in between.
void TestMcpAudit::everyQueuedRowWrittenAtClose()
{
    const QString path = m_env->root() + "/burst.db";
    {
        McpAuditStore store;
        QVERIFY(store.open(path));
        // Each row carries its number twice, in the tool name and in the duration, so that the
        // queries below can detect mixed-up fields. 3000 rows stay well under the 20000 that
        // trimming keeps.
        for (int i = 0; i < 3000; ++i)
            store.append(entry(QStringLiteral("t%1").arg(i), "ok", i));
    }
    // The store is already destroyed here, which must have written out the queue.
    QCOMPARE(scalar(path, "SELECT COUNT(*) FROM mcp_audit"), 3000);
    QCOMPARE(scalar(path, "SELECT duration_ms FROM mcp_audit ORDER BY id DESC LIMIT 1"), 2999);
    // In SQLite || binds tighter than =, so this compares the tool with 't' joined to the
    // duration, as in t17 and 17.
    QCOMPARE(scalar(path, "SELECT COUNT(*) FROM mcp_audit WHERE tool = 't' || duration_ms"), 3000);
}

void TestMcpAudit::summaries_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("expected");

    const QString hundred(100, QChar('a'));
    // 79 units, then a surrogate pair (U+1F600) straddling the 80-unit cut.
    const QString emojiAtCut = QString(79, QChar('b')) + QString::fromUtf8("😀") + QString(20, QChar('c'));

    QTest::newRow("empty") << QJsonObject() << "{}";
    QTest::newRow("password hidden, key kept")
        << QJsonObject { { "password", "hunter2" }, { "title", "demo" } } << R"j({"password":"***","title":"demo"})j";
    QTest::newRow("auth object hidden whole")
        << QJsonObject { { "auth", QJsonObject { { "user", "u" } } } } << R"j({"auth":"***"})j";
    // The number 5 is hidden as the string "***", so the value's type does not show either, while
    // the neighbouring n stays readable.
    QTest::newRow("nested sensitive key") << QJsonObject { { "cfg", QJsonObject { { "api_key", 5 }, { "n", 1 } } } }
                                          << R"j({"cfg":{"api_key":"***","n":1}})j";
    QTest::newRow("100 characters cut to 80")
        << QJsonObject { { "text", hundred } }
        << QStringLiteral(R"j({"text":"%1…(100 字)"})j").arg(QString(80, QChar('a')));
    // 79 + 2 + 20 = 101 UTF-16 units. A cut at 80 would keep half of the emoji, so only the 79
    // letters stay, and the note gives the full length in units.
    QTest::newRow("surrogate pair at the cut")
        << QJsonObject { { "text", emojiAtCut } }
        << QStringLiteral(R"j({"text":"%1…(101 字)"})j").arg(QString(79, QChar('b')));
    // The key "note" is harmless, so the masking has to come from the text itself: the first four
    // characters stay and the credential's length, 12, follows.
    QTest::newRow("credential in free text masked") << QJsonObject { { "note", "retry with Bearer abcdefghijkl" } }
                                                    << R"j({"note":"retry with Bearer abcd***(12)"})j";
    // Strings in an array have no key of their own to judge by, but the 80-unit limit still
    // applies to each.
    QTest::newRow("array strings shortened, not keyed")
        << QJsonObject { { "items", QJsonArray { hundred, "short" } } }
        << QStringLiteral(R"j({"items":["%1…(100 字)","short"]})j").arg(QString(80, QChar('a')));
}

void TestMcpAudit::summaries()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, expected);
    QCOMPARE(summarizeArgs(args), expected);
}

void TestMcpAudit::longSummaryIsCut()
{
    QJsonObject args;
    // Each value has 40 characters, below the limit for a single string, so only the limit on the
    // whole summary can act. Padding the number to two digits keeps the sorted keys in counting
    // order.
    for (int i = 0; i < 20; ++i)
        args.insert(QStringLiteral("k%1").arg(i, 2, 10, QChar('0')), QString(40, QChar('x')));
    const QString text = summarizeArgs(args);
    // The uncut text would be 981 characters: 20 pairs of 48, 19 commas and 2 braces. It is cut to
    // 400, and the ellipsis adds one.
    QCOMPARE(text.size(), 401);
    QVERIFY(text.endsWith(QStringLiteral("…")));
    QVERIFY(text.startsWith(QStringLiteral("{\"k00\":\"")));

    // Never split a surrogate pair, whatever the limit.
    const QString emoji = QString::fromUtf8("a😀");
    // The text is three units long, "a" and a surrogate pair. A limit of 2 falls inside the pair
    // and backs up to 1, while 3 takes in everything.
    QCOMPARE(cutAtCodePoint(emoji, 2), QStringLiteral("a"));
    QCOMPARE(cutAtCodePoint(emoji, 3), emoji);
    QCOMPARE(cutAtCodePoint(emoji, 1), QStringLiteral("a"));
}

void TestMcpAudit::sensitiveKeys()
{
    // Matching is broad on purpose of the list: "keyword" and "monkey" count as sensitive and case
    // does not matter. "sk" counts alone or before "-" or "_", whatever follows, even a line
    // break.
    for (const char* key : { "api_key", "Authorization", "password", "keyword", "monkey", "sk", "sk-live", "SK_test",
             "sk-a\nb", "appId", "cookie", "x_signature" })
        QVERIFY2(isSensitiveKey(QString::fromLatin1(key)), key);
    // Near misses that must stay readable: "sk" followed by a letter or directly by a line break
    // does not count. The key is the failure message, so the report names it.
    for (const char* key : { "skip", "skin", "title", "tutorial_id", "since_seq", "sk\nx" })
        QVERIFY2(!isSensitiveKey(QString::fromLatin1(key)), key);
}

QTEST_GUILESS_MAIN(TestMcpAudit)
#include "tst_mcp_audit.moc"
