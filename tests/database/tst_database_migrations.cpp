/*
 * Runs the schema migrations against real SQLite files and checks the resulting version, tables,
 * indexes, log lines and constraints. Each case gets a new temporary directory and one open
 * connection, which init() sets up and cleanup() releases, while the log capture lives for the
 * whole run and is marked so that a case counts just its own lines. Cases that need an older
 * schema build it with migrateTo() and then hand the same connection to MigrationRunner::run().
 * The expected lists and counts are exact, so a new migration means updating the version, the
 * names and the log totals here.
 */
#include "DatabaseTestSupport.h"

#include "support/TestEnv.h"

#include <QSqlError>
#include <QtTest>

using namespace orvanta;
using namespace orvanta::database;

// Migrations run on connections of their own (not the manager's), one file per case.
class TestMigrations : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first case, and init() and cleanup() around every case.
    void initTestCase();
    void init();
    void cleanup();
    void freshFileReachesLatestVersion();
    void currentFileRunsNothing();
    void versionThreeRunsFourToSeven();
    void existingTableFailsFirstMigrationAndKeepsVersion();
    void failingMigrationRollsBackAndStopsTheRun();
    void unreadableFileIsNotVersionZero();
    void markKindDefaultAndCheck();
    void deletingRecordingCascades();

private:
    QSqlDatabase openFile(const QString& name);
    QStringList names(const QString& type);

    // Declared first so that it is destroyed last, since the captured log file lies under its
    // root.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::LogCapture> m_log;
    QSqlDatabase m_db;
};

void TestMigrations::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
}

// The mark comes last, so whatever opening the file logs is not counted against the case.
void TestMigrations::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = openFile(QStringLiteral("orvanta.db"));
    QVERIFY(m_db.isOpen());
    m_log->mark();
}

// The name is read before the handle is replaced. Assigning an empty QSqlDatabase drops the
// member's reference, because Qt warns about a connection still in use when removeDatabase() runs
// while a handle to it remains.
void TestMigrations::cleanup()
{
    const QString name = m_db.connectionName();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

QSqlDatabase TestMigrations::openFile(const QString& name)
{
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("migration_test"));
    db.setDatabaseName(m_dir->filePath(name));
    if (db.open())
        QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    return db;
}

// Lists schema objects of one type in name order, which lets callers compare against a sorted
// literal. Indexes that SQLite creates itself for UNIQUE or PRIMARY KEY constraints are filtered
// out, but sqlite_sequence, its table for AUTOINCREMENT, stays in the result.
QStringList TestMigrations::names(const QString& type)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_autoindex%' "
                                 "ORDER BY name"));
    query.addBindValue(type);
    query.exec();
    QStringList list;
    while (query.next())
        list.append(query.value(0).toString());
    return list;
}

// Builds an older schema without going through run(): it applies the registered migrations up to
// the given version and stores that version in the same transaction. With 3, migrations 1 to 3 are
// applied and 4 to 7 are left for the runner. A failed QVERIFY returns from this helper alone, not
// from the calling test.
static void migrateTo(QSqlDatabase& db, int version)
{
    std::vector<std::unique_ptr<Migration>> all;
    MigrationRunner::registerAll(all);
    QVERIFY(db.transaction());
    for (const auto& m : all) {
        if (m->version() <= version)
            m->up(db);
    }
    MigrationRunner::setCurrentVersion(db, version);
    QVERIFY(db.commit());
}

void TestMigrations::freshFileReachesLatestVersion()
{
    QCOMPARE(MigrationRunner::currentVersion(m_db), 0);
    QVERIFY(MigrationRunner::run(m_db));
    QCOMPARE(MigrationRunner::currentVersion(m_db), 7);

    QCOMPARE(names(QStringLiteral("table")),
             QStringList({ "alignment_findings", "chapters", "cut_decisions", "recording_marks", "recordings",
                           "sqlite_sequence", "subtitles" }));
    QCOMPARE(names(QStringLiteral("index")),
             QStringList({ "idx_align_recording", "idx_chapters_recording", "idx_cut_recording", "idx_marks_recording",
                           "idx_recordings_created", "idx_recordings_deleted", "idx_recordings_duration",
                           "idx_recordings_favorite", "idx_subtitles_recording" }));

    const QStringList lines = m_log->lines();
    QCOMPARE(m_log->count("INF", "MigrationRunner 启动 · currentVersion=0 · 注册迁移=7 项"), 1);
    QCOMPARE(m_log->count("INF", "Migration 1 · 初始 schema · recordings / recording_marks / subtitles · 开始"), 1);
    QCOMPARE(m_log->count("INF", "Migration 7 · 字幕逐字时间戳 · subtitles.words_json · 开始"), 1);
    for (int v = 1; v <= 7; ++v)
        QCOMPARE(m_log->count("INF", QStringLiteral("Migration %1 完成").arg(v)), 1);
    QCOMPARE(m_log->count("INF", "MigrationRunner 全部完成 · finalVersion=7"), 1);
    QCOMPARE(m_log->count("ERR", ""), 0);
    // One start line, a begin and a completion line for each of 7 migrations, and one final line:
    // 1 + 7 * 2 + 1 = 16. Anything extra in the log breaks the case.
    QCOMPARE(lines.size(), 16);
}

void TestMigrations::currentFileRunsNothing()
{
    QVERIFY(MigrationRunner::run(m_db));
    // Drops the first run's lines, so the counts below describe the second run alone. Two lines,
    // start and finish, mean that no migration logged anything.
    m_log->mark();
    QVERIFY(MigrationRunner::run(m_db));
    QCOMPARE(m_log->lines().size(), 2);
    QCOMPARE(m_log->count("INF", "MigrationRunner 启动 · currentVersion=7 · 注册迁移=7 项"), 1);
    QCOMPARE(m_log->count("INF", "MigrationRunner 全部完成 · finalVersion=7"), 1);
}

void TestMigrations::versionThreeRunsFourToSeven()
{
    migrateTo(m_db, 3);
    QCOMPARE(MigrationRunner::currentVersion(m_db), 3);
    m_log->mark();
    QVERIFY(MigrationRunner::run(m_db));
    QCOMPARE(MigrationRunner::currentVersion(m_db), 7);
    // The separator after the number matches the line that announces a migration, so zero hits
    // show that 1 to 3 were not started again.
    for (int v = 1; v <= 3; ++v)
        QCOMPARE(m_log->count("INF", QStringLiteral("Migration %1 · ").arg(v)), 0);
    for (int v = 4; v <= 7; ++v)
        QCOMPARE(m_log->count("INF", QStringLiteral("Migration %1 完成").arg(v)), 1);
    QVERIFY(names(QStringLiteral("table")).contains(QStringLiteral("alignment_findings")));
}

void TestMigrations::existingTableFailsFirstMigrationAndKeepsVersion()
{
    // The file holds a table but no stored version, so it counts as version 0 and migration 1
    // collides with the table.
    QVERIFY(QSqlQuery(m_db).exec(QStringLiteral("CREATE TABLE recordings (id INTEGER)")));
    QVERIFY(!MigrationRunner::run(m_db));
    QCOMPARE(MigrationRunner::currentVersion(m_db), 0);
    // Three parts of the error text are checked: the migration number, SQLite's own reason and the
    // statement that failed.
    QCOMPARE(m_log->count("ERR", "Migration 1 异常 · Migration SQL 失败: "), 1);
    QCOMPARE(m_log->count("ERR", "already exists"), 1);
    QCOMPARE(m_log->count("ERR", " · sql=CREATE TABLE recordings ("), 1);
    QCOMPARE(m_log->count("INF", "MigrationRunner 全部完成"), 0);
}

void TestMigrations::failingMigrationRollsBackAndStopsTheRun()
{
    // Version 4 with an index already named like the one migration 5 makes: its first statement
    // (the new column) succeeds, its second fails, and the rollback must take the column away.
    migrateTo(m_db, 4);
    QVERIFY(QSqlQuery(m_db).exec(QStringLiteral("CREATE INDEX idx_recordings_favorite ON recordings(file_name)")));
    m_log->mark();
    QVERIFY(!MigrationRunner::run(m_db));
    QCOMPARE(MigrationRunner::currentVersion(m_db), 4);
    QCOMPARE(m_log->count("ERR", "Migration 5 异常 · Migration SQL 失败: "), 1);
    QCOMPARE(m_log->count("ERR", " · sql=CREATE INDEX idx_recordings_favorite"), 1);
    // The run ends at the first failure, so the later migrations must not even be announced.
    QCOMPARE(m_log->count("INF", "Migration 6"), 0);
    QCOMPARE(m_log->count("INF", "Migration 7"), 0);
    QSqlQuery columns(m_db);
    QVERIFY(columns.exec(
        QStringLiteral("SELECT count(*) FROM pragma_table_info('recordings') WHERE name = 'is_favorite'")));
    QVERIFY(columns.next());
    QCOMPARE(columns.value(0).toInt(), 0);
}

void TestMigrations::unreadableFileIsNotVersionZero()
{
    // Releases the connection that init() opened, because openFile() reuses its name. Qt Test
    // calls cleanup() again after the case, this time for the damaged file.
    cleanup();
    QFile damaged(m_dir->filePath(QStringLiteral("damaged.db")));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' lack the SQLite file header. SQLite reads the header lazily, so the error
    // shows up when the version is read and not on opening.
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    m_db = openFile(QStringLiteral("damaged.db"));
    m_log->mark();
    QVERIFY(!MigrationRunner::run(m_db));
    QCOMPARE(m_log->count("ERR", "MigrationRunner 读不了数据库版本 · file is not a database"), 1);
    // A failed read must not pass for version 0, which would start the migrations; the start line
    // with the version is therefore absent and the file keeps its size.
    QCOMPARE(m_log->count("INF", "currentVersion="), 0);
    QCOMPARE(damaged.size(), 8192);
}

void TestMigrations::markKindDefaultAndCheck()
{
    QVERIFY(MigrationRunner::run(m_db));
    QSqlQuery q(m_db);
    QVERIFY(q.exec(QStringLiteral("INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, "
                                  "video_encoder, container) VALUES ('/a.mp4', 'a.mp4', 'fullscreen', 'none', "
                                  "'openh264', 'mp4')")));
    // Leaves out kind so that the column default applies. The recording is the first row in a new
    // file, so its id is 1.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO recording_marks (recording_id, offset_ms) VALUES (1, 10)")));
    QVERIFY(q.exec(QStringLiteral("SELECT kind FROM recording_marks")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("chapter"));
    // A kind outside the permitted set has to be refused by the table's CHECK constraint, not by
    // application code.
    QVERIFY(!q.exec(QStringLiteral("INSERT INTO recording_marks (recording_id, offset_ms, kind) VALUES (1, 20, 'other')")));
    QVERIFY(q.lastError().text().contains(QStringLiteral("CHECK")));
}

void TestMigrations::deletingRecordingCascades()
{
    QVERIFY(MigrationRunner::run(m_db));
    QSqlQuery q(m_db);
    QVERIFY(q.exec(QStringLiteral("INSERT INTO recordings (file_path, file_name, capture_mode, audio_source, "
                                  "video_encoder, container) VALUES ('/a.mp4', 'a.mp4', 'fullscreen', 'none', "
                                  "'openh264', 'mp4')")));
    // One row in each child table, all pointing at recording 1. Without them the zero counts after
    // the delete would prove nothing.
    const QStringList inserts {
        "INSERT INTO recording_marks (recording_id, offset_ms) VALUES (1, 1)",
        "INSERT INTO subtitles (recording_id, start_ms, end_ms, raw_text) VALUES (1, 0, 1, 'x')",
        "INSERT INTO chapters (recording_id, start_ms, end_ms, title) VALUES (1, 0, 1, 't')",
        "INSERT INTO cut_decisions (recording_id, seq, decision_type, start_ms, end_ms) VALUES (1, 0, 'cut', 0, 1)",
        "INSERT INTO alignment_findings (recording_id, finding_type) VALUES (1, 'missing')",
    };
    for (const QString& sql : inserts)
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    QVERIFY(q.exec(QStringLiteral("DELETE FROM recordings WHERE id = 1")));
    for (const char* table : { "recording_marks", "subtitles", "chapters", "cut_decisions", "alignment_findings" }) {
        // A table name cannot be a bound value, so it is put into the text; the names come from
        // the fixed list above.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
}

// Runs the cases under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMigrations)
#include "tst_database_migrations.moc"
