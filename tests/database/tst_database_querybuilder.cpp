/*
 * Checks a query builder in three ways: the SQL text and bound values it produces, the rows it
 * returns from a real SQLite table, and its refusal of unsuitable identifiers and operators.
 * initTestCase() opens the shared database manager on a temporary file and fills table t once; the
 * cases after it read that table and rely on its 60 rows staying unchanged. Numbered shapes from
 * shaped() link the expected text to the bindings and to the results of running the same query.
 */
#include "DatabaseTestSupport.h"

#include "database/QueryBuilder.h"
#include "support/TestEnv.h"

#include <QtTest>

using namespace orvanta;
using namespace orvanta::database;

namespace {

DatabaseManager& databaseManager() { return Singleton<DatabaseManager>::instance(); }

} // namespace

class TestQueryBuilder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void buildsText_data();
    void buildsText();
    void bindsValuesInPlaceholderOrder();
    void runsAgainstSqlite();
    void countIgnoresOrderAndPaging();
    void refusesForeignIdentifiersAndOperators_data();
    void refusesForeignIdentifiersAndOperators();

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::LogCapture> m_log;
};

// Rows run from 1 to 60 with b equal to the row number and a = b % 3, so each value of a occurs 20
// times. Column c is NULL for odd b and "n" plus the number for even b: row 20 gets a = 2, b = 20,
// c = 'n20'. The expected results in the other cases are worked out from this pattern.
void TestQueryBuilder::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(databaseManager().initialize(m_dir->filePath(QStringLiteral("q.db"))));
    QSqlQuery q(databaseManager().diskDatabase());
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT)")));
    for (int i = 1; i <= 60; ++i) {
        q.prepare(QStringLiteral("INSERT INTO t (a, b, c) VALUES (?, ?, ?)"));
        q.addBindValue(i % 3);
        q.addBindValue(i);
        // A typed null QVariant is bound as SQL NULL, not as an empty string.
        q.addBindValue(i % 2 ? QVariant(QMetaType::fromType<QString>()) : QVariant(QStringLiteral("n%1").arg(i)));
        QVERIFY(q.exec());
    }
}

// The shape number selects a case in shaped(), so both lists have to change together.
void TestQueryBuilder::buildsText_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("sql");
    QTest::newRow("fresh") << 0 << "SELECT * FROM t";
    QTest::newRow("where+order") << 1 << "SELECT * FROM t WHERE recording_id = ? ORDER BY start_ms ASC";
    // The raw fragment is wrapped in parentheses. Without them AND would bind tighter than the
    // fragment's OR, and any row with c = 'n20' would match whatever its a and b.
    QTest::newRow("plain+raw") << 2 << "SELECT * FROM t WHERE a = ? AND b > ? AND (c IS NULL OR c = ?)";
    // A limit or offset of zero adds no clause, so limit(0) means unlimited here and not an empty
    // result.
    QTest::newRow("zero paging") << 3 << "SELECT * FROM t ORDER BY b DESC";
    QTest::newRow("paging") << 4 << "SELECT a, b FROM t ORDER BY b DESC LIMIT 20 OFFSET 40";
    QTest::newRow("empty select") << 5 << "SELECT * FROM t";
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit.
    QTest::newRow("offset only") << 6 << "SELECT * FROM t LIMIT -1 OFFSET 5";
    QTest::newRow("like") << 7 << "SELECT * FROM t WHERE c LIKE ?";
}

// Builds the same query for the text, binding and execution cases. Shape 0 has no case of its own
// and falls to the default, a builder with nothing but a table.
static QueryBuilder shaped(int shape)
{
    QueryBuilder b(QStringLiteral("t"));
    switch (shape) {
    case 1:
        b.where("recording_id", "=", 7).orderBy("start_ms", Qt::AscendingOrder);
        break;
    case 2:
        b.where("a", "=", 1).where("b", ">", 10).whereRaw("c IS NULL OR c = ?", { QStringLiteral("n20") });
        break;
    case 3:
        b.orderBy("b", Qt::DescendingOrder).limit(0).offset(0);
        break;
    case 4:
        b.select({ "a", "b" }).orderBy("b", Qt::DescendingOrder).limit(20).offset(40);
        break;
    case 5:
        // The second, empty selection replaces the first, which brings the column list back to *.
        b.select({ "a" }).select({});
        break;
    case 6:
        b.offset(5);
        break;
    case 7:
        b.whereLike("c", "n1%");
        break;
    default:
        break;
    }
    return b;
}

void TestQueryBuilder::buildsText()
{
    QFETCH(int, shape);
    QFETCH(QString, sql);
    QCOMPARE(shaped(shape).toSql(), sql);
}

void TestQueryBuilder::bindsValuesInPlaceholderOrder()
{
    QCOMPARE(shaped(1).bindings(), QVariantList({ 7 }));
    // Values follow the order of the question marks in the text, including the one inside the raw
    // fragment: 1 for a, 10 for b, then 'n20' for c.
    QCOMPARE(shaped(2).bindings(), QVariantList({ 1, 10, QStringLiteral("n20") }));
    QCOMPARE(shaped(0).bindings(), QVariantList());
}

void TestQueryBuilder::runsAgainstSqlite()
{
    // a = 1 and b > 10 and (c IS NULL or c = 'n20'): b in 13, 19, 25, ... (odd, NULL c) plus none for n20 (20 % 3 = 2)
    QSqlQuery q = shaped(2).exec(databaseManager().diskDatabase());
    QList<int> bs;
    while (q.next())
        bs.append(q.value(QStringLiteral("b")).toInt());
    QCOMPARE(bs, QList<int>({ 13, 19, 25, 31, 37, 43, 49, 55 }));

    QSqlQuery paged = shaped(4).exec(databaseManager().diskDatabase());
    QVERIFY(paged.next());
    // Column 1 is b, because shape 4 selects a and then b.
    QCOMPARE(paged.value(1).toInt(), 20); // 60 .. 21 skipped by OFFSET 40

    QSqlQuery offsetOnly = shaped(6).exec(databaseManager().diskDatabase());
    int rows = 0;
    while (offsetOnly.next())
        ++rows;
    // 60 rows less the 5 skipped; the limit of -1 cuts nothing off.
    QCOMPARE(rows, 55);

    // A LIKE pattern is a bound value: quotes in it are data, not SQL.
    QSqlQuery like = QueryBuilder("t").whereLike("c", "n1' OR '1'='1").exec(databaseManager().diskDatabase());
    // An active query without rows shows that the statement ran and matched nothing, as opposed to
    // failing.
    QVERIFY(like.isActive());
    QVERIFY(!like.next());
    QCOMPARE(m_log->count("ERR", "QueryBuilder"), 0);
}

void TestQueryBuilder::countIgnoresOrderAndPaging()
{
    // The 20 multiples of 3 have a = 0. If the paging took part, limit(3) could leave at most 3
    // rows to count.
    QCOMPARE(QueryBuilder("t").where("a", "=", 0).orderBy("b").limit(3).offset(2).count(databaseManager().diskDatabase()), 20);
    QCOMPARE(QueryBuilder("t").count(databaseManager().diskDatabase()), 60);

    m_log->mark();
    // The name is a valid identifier, so the builder accepts it and the failure comes from SQLite
    // when the statement is prepared.
    QSqlQuery missing = QueryBuilder("nowhere").exec(databaseManager().diskDatabase());
    QVERIFY(!missing.next());
    QCOMPARE(m_log->count("ERR", "QueryBuilder prepare 失败 · "), 1);
    QCOMPARE(m_log->count("ERR", " · sql=SELECT * FROM nowhere"), 1);
    // A failed count gives -1, which callers can tell apart from a true count of 0.
    QCOMPARE(QueryBuilder("nowhere").count(databaseManager().diskDatabase()), -1);
    QCOMPARE(m_log->count("ERR", "QueryBuilder count prepare 失败 · "), 1);
}

// Each row spoils a single field and keeps the others valid, so the one expected refusal can be
// traced to that field.
void TestQueryBuilder::refusesForeignIdentifiersAndOperators_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("logged");
    QTest::newRow("table") << "t; DROP TABLE t" << "a" << "=" << "b" << "拒绝非法标识符";
    QTest::newRow("column") << "t" << "a = 1 OR 1" << "=" << "b" << "拒绝非法标识符";
    QTest::newRow("leading digit") << "t" << "1a" << "=" << "b" << "拒绝非法标识符";
    // In many regular expression dialects $ also matches before a final line feed, so a check
    // anchored that way would let this name through.
    QTest::newRow("column with a final line feed") << "t"
                                                   << "a\n"
                                                   << "="
                                                   << "b"
                                                   << "拒绝非法标识符";
    QTest::newRow("table with a final line feed") << "t\n"
                                                  << "a"
                                                  << "="
                                                  << "b"
                                                  << "拒绝非法标识符";
    QTest::newRow("operator") << "t" << "a" << "= 0 OR a" << "b" << "拒绝非法运算符";
    // Operators are compared with case, so the lowercase spelling is refused even though SQL
    // itself would accept it.
    QTest::newRow("lowercase like") << "t" << "c" << "like" << "b" << "拒绝非法运算符";
    QTest::newRow("order") << "t" << "a" << "=" << "b DESC, (SELECT 1)" << "拒绝非法标识符";
    QTest::newRow("empty order") << "t" << "a" << "=" << "" << "拒绝非法标识符";
}

// A refusal does not interrupt the call chain. The builder turns invalid and stays so: it gives
// empty text, an inactive query and a count of -1.
void TestQueryBuilder::refusesForeignIdentifiersAndOperators()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, op);
    QFETCH(QString, order);
    QFETCH(QString, logged);
    // Marks anew for each data row, so the totals below belong to this row alone.
    m_log->mark();
    QueryBuilder b(table);
    b.where(column, op, 1).orderBy(order);
    QVERIFY(!b.isValid());
    QCOMPARE(m_log->count("ERR", QStringLiteral("QueryBuilder ") + logged), 1);
    QVERIFY(b.toSql().isEmpty());
    QSqlQuery q = b.exec(databaseManager().diskDatabase());
    QVERIFY(!q.isActive());
    QVERIFY(!q.next());
    QCOMPARE(b.count(databaseManager().diskDatabase()), -1);
    // One line from exec() and one from count(); toSql() does not log this message.
    QCOMPARE(m_log->count("ERR", "QueryBuilder 拒绝执行"), 2);
    // The table still exists with its 60 rows, so no part of the refused text, such as the DROP
    // TABLE, reached the database.
    QCOMPARE(test::scalar(QStringLiteral("SELECT COUNT(*) FROM t")).toInt(), 60);
}

QTEST_GUILESS_MAIN(TestQueryBuilder)
#include "tst_database_querybuilder.moc"
