/*
 * Drives the process-wide DatabaseManager against real SQLite files and checks how it opens,
 * refuses, shares by thread and tears down connections. The manager outlives a single test, so
 * init() first shuts it down, then swaps in a fresh temporary directory and marks the log, and the
 * log counts in a test start from that mark. Tests then call initialize() with a path in that
 * directory and look at the outcome from several sides: the manager's state and reason text, Qt's
 * global list of connection names, the bytes and modes on disk, and the captured log. Tests with
 * extra threads gather results inside the worker and compare them on the main thread after the
 * worker has ended.
 */
#include "DatabaseTestSupport.h"

#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "support/TestEnv.h"

#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <thread>

using namespace orvanta;
using namespace orvanta::database;
using orvanta::test::scalar;

namespace {

DatabaseManager& manager() { return Singleton<DatabaseManager>::instance(); }

// Masking with 07777 drops the file type bits, so a regular file whose st_mode is 0100600 yields
// 0600. A path that cannot be examined yields 0, which equals none of the modes expected below, so
// a missing file fails the comparison. stat() follows links.
mode_t fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Qt's list covers connections of the whole process, whichever thread made them. The filter keeps
// disk connections only; those named orvanta_mem_ are not counted here.
QStringList ourConnections()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.removeIf([](const QString& n) { return !n.startsWith(QStringLiteral("orvanta_disk_")); });
    return names;
}

} // namespace

// Qt Test calls initTestCase() once, init() before each test function, and a slot ending in _data
// to supply the rows of the test of the same name. Test slots must therefore stay under private
// slots and keep those names.
class TestDatabaseManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void connectionHasPragmasAndIsReused();
    void fileIsOwnerOnlyFromTheStart();
    void secondInitializeIgnoresPath();
    void unopenablePathFails();
    void damagedFileFailsNamingTheCause();
    void onlyARegularFileIsOpened_data();
    void onlyARegularFileIsOpened();
    void failedMigrationMakesTheLibraryUnavailable();
    void noConnectionBeforeInitialize();
    void shutdownRemovesConnections();
    void finishedThreadConnectionIsRemoved();
    void memoryDatabaseIsPrivateToItsThread();
    void finishedThreadMemoryConnectionIsRemoved();
    void twoThreadsWritingLoseNothing();
    void threadEndingDuringShutdown();

private:
    // Members are destroyed in reverse order, so the log capture goes before the environment whose
    // root folder holds its file.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::LogCapture> m_log;
};

void TestDatabaseManager::initTestCase()
{
    m_env = std::make_unique<test::TestEnv>();
    QVERIFY(m_env->isValid());
    m_log = std::make_unique<test::LogCapture>(m_env->root() + QStringLiteral("/app.log"));
    ::umask(022); // the usual umask, under which SQLite alone would create 0644 files
}

void TestDatabaseManager::init()
{
    // Must come before m_dir is replaced: assigning the new directory deletes the old one, and the
    // previous test's database may still be open in it.
    manager().shutdown();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Marked last, so that lines logged by the shutdown above do not count towards the test.
    m_log->mark();
}

void TestDatabaseManager::connectionHasPragmasAndIsReused()
{
    const QString path = m_dir->filePath(QStringLiteral("orvanta.db"));
    QVERIFY(manager().initialize(path));
    QCOMPARE(m_log->count("INF", QStringLiteral("DatabaseManager 初始化完成 · disk=") + path), 1);

    const QString name = DatabaseManager::diskConnectionName();
    QVERIFY(name.startsWith(QStringLiteral("orvanta_disk_")));
    // Asked for twice on the same thread: both calls must give the one connection rather than add
    // a second under a new name.
    QCOMPARE(manager().diskDatabase().connectionName(), name);
    QCOMPARE(manager().diskDatabase().connectionName(), name);
    QCOMPARE(scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
    // The GUI thread waits only briefly; a worker up to five seconds.
    QCOMPARE(scalar(QStringLiteral("PRAGMA busy_timeout")).toInt(), DatabaseManager::kGuiBusyTimeoutMs);

    // Another thread gets its own connection with the same settings.
    QString otherName;
    QVariantList otherPragmas;
    // The worker only collects values. A failing QCOMPARE inside it would return from the lambda
    // alone, and one between here and join() would leave the test with a joinable std::thread,
    // whose destructor terminates the process.
    std::thread worker([&] {
        QSqlDatabase db = manager().diskDatabase();
        otherName = db.connectionName();
        for (const char* pragma : { "journal_mode", "foreign_keys", "busy_timeout" }) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
            otherPragmas.append(q.next() ? q.value(0) : QVariant());
        }
    });
    worker.join();
    QVERIFY(otherName.startsWith(QStringLiteral("orvanta_disk_")));
    QVERIFY(otherName != name);
    // 5000 is the worker's wait in milliseconds, unlike kGuiBusyTimeoutMs checked for the main
    // thread above.
    QCOMPARE(otherPragmas, QVariantList({ QStringLiteral("wal"), 1, 5000 }));
}

void TestDatabaseManager::fileIsOwnerOnlyFromTheStart()
{
    const QString path = m_dir->filePath(QStringLiteral("orvanta.db"));
    QVERIFY(manager().initialize(path));
    // Running the migrations writes through the connection, which makes SQLite create the -wal and
    // -shm files examined next. They exist only while a connection is open, so this must stay
    // ahead of the shutdown.
    QVERIFY(MigrationRunner::run(manager().diskDatabase()));
    QCOMPARE(fileMode(path), mode_t(0600));
    QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
    QCOMPARE(fileMode(path + QStringLiteral("-wal")), mode_t(0600));
    QCOMPARE(fileMode(path + QStringLiteral("-shm")), mode_t(0600));

    // An existing file is opened as it is.
    manager().shutdown();
    const QString other = m_dir->filePath(QStringLiteral("existing.db"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // This is mode 0640, chosen to differ both from the 0600 given to new files and from the 0644
    // that the umask would leave. Either a tightened or a recreated file would show. The file is
    // empty, which SQLite accepts as a new database.
    QFile::setPermissions(other, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    QVERIFY(manager().initialize(other));
    QCOMPARE(fileMode(other), mode_t(0640));
}

void TestDatabaseManager::secondInitializeIgnoresPath()
{
    const QString first = m_dir->filePath(QStringLiteral("first.db"));
    QVERIFY(manager().initialize(first));
    const int connections = ourConnections().size();
    // The second call still reports success, but it must neither switch the path, open a further
    // connection nor create second.db.
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("second.db"))));
    QCOMPARE(manager().databasePath(), first);
    QCOMPARE(ourConnections().size(), connections);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("second.db"))));
    QCOMPARE(manager().diskDatabase().databaseName(), first);
}

void TestDatabaseManager::unopenablePathFails()
{
    QVERIFY(!manager().initialize(m_dir->filePath(QStringLiteral("missing/folder/orvanta.db"))));
    QVERIFY(!manager().isInitialized());
    const QStringList lines = m_log->lines();
    // Exactly three lines, one for each layer reporting the failure. Since QCOMPARE returns on a
    // mismatch, the indexing below stays in range.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(QStringLiteral("[ERR] SQLite 打开失败 · conn=orvanta_disk_")), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("[ERR] DatabaseManager 磁盘库打开失败 · ")), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(QStringLiteral("[ERR] DatabaseManager 作品库不可用 · 作品库打不开：")), qPrintable(lines[2]));
    QVERIFY(manager().unavailableReason().startsWith(QStringLiteral("作品库打不开：")));
    // A caller asking after the failure gets an invalid QSqlDatabase instead of one that looks
    // usable. The log lines were copied beforehand, so whatever this call logs does not disturb
    // them.
    QVERIFY(!manager().diskDatabase().isValid());

    // Once the folder exists, the same thread's connection opens with its settings.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("missing/folder")));
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("missing/folder/orvanta.db"))));
    QCOMPARE(scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
}

void TestDatabaseManager::damagedFileFailsNamingTheCause()
{
    // SQLite opens any file lazily: a damaged library must fail here, not as "version 0" later.
    const QString path = m_dir->filePath(QStringLiteral("orvanta.db"));
    // The content has to be non-empty and lack SQLite's header, because a zero-length file would
    // open as a fresh database and the test would prove nothing.
    const QByteArray garbage(4096, '\x5a');
    {
        // The enclosing block closes the file, which flushes the bytes to disk before initialize()
        // reads them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    QVERIFY(!manager().initialize(path));
    QVERIFY(!manager().isInitialized());
    const QStringList lines = m_log->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(QStringLiteral("[ERR] SQLite 打开失败 · conn=orvanta_disk_"))
            && lines[0].contains(QStringLiteral(" · err=file is not a database")),
        qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("[ERR] DatabaseManager 磁盘库打开失败 · file is not a database")),
        qPrintable(lines[1]));
    // The window and AI clients are told what is wrong and what to do, and that the file was kept.
    QCOMPARE(manager().unavailableReason(),
        QStringLiteral("作品库打不开：%1 已损坏或不是作品库文件（file is not a database）。请把它移到别处留存后重新启动 "
                       "Orvanta，会建一个新的空作品库。录好的视频文件不受影响，作品库文件没有被改动。")
            .arg(path));
    // Comparing the whole content backs up the closing promise of the message, that the library
    // file was not changed.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    // A failed start does not stick: another path opens on the same manager with no shutdown() in
    // between.
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("sound.db"))));
}

void TestDatabaseManager::onlyARegularFileIsOpened_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("at"); // "" for the database's own name, else its companion's suffix
    QTest::addColumn<QString>("told");
    QTest::newRow("a FIFO") << "fifo" << "" << "是一个管道（FIFO），不是作品库文件";
    QTest::newRow("a folder") << "folder" << "" << "是一个文件夹，不是作品库文件";
    // SQLite follows a link: its -wal and -shm files were made beside the target, and the empty
    // target became a database.
    QTest::newRow("a link to a file of the user's") << "link" << "" << "是一个链接，作品库只打开数据文件夹里的普通文件";
    // Here the database's own name stays free and only orvanta.db-wal is a link. The expected text
    // is shorter than in the row above, which works because the test compares just the start of
    // the reason.
    QTest::newRow("a link at the write-ahead log's name") << "link" << "-wal" << "是一个链接";
}

// Anything but a regular file at the database's name (or a companion's) is refused before SQLite
// sees it: initialize() fails with the reason the window shows, nothing is written where it
// points, and no connection is handed out.
void TestDatabaseManager::onlyARegularFileIsOpened()
{
    QFETCH(QString, shape);
    QFETCH(QString, at);
    QFETCH(QString, told);
    const QString path = m_dir->filePath(QStringLiteral("orvanta.db"));
    // The obstacle's place: orvanta.db itself when the suffix is empty, orvanta.db-wal for the
    // last row. The reason must name this path, not always the database.
    const QString name = path + at;
    const QString target = m_dir->filePath(QStringLiteral("kept/mine.db"));
    // The link's target gets a folder of its own, so that listing the folder later reveals a -wal
    // or -shm file made beside it.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("kept")));
    {
        QFile file(target); // empty, as a file the user keeps for later
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Mode 0644 lets the later check notice if the owner-only mode for new files was applied
    // through the link.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther));
    if (shape == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    else if (shape == "folder")
        QVERIFY(QDir().mkpath(name));
    else
        QVERIFY(QFile::link(target, name));

    QVERIFY(!manager().initialize(path));
    QVERIFY(!manager().isInitialized());
    const QString reason = manager().unavailableReason();
    // Passing both values in one arg() call fills the two places at once, so a percent sign in the
    // temporary path could not be taken for a placeholder.
    QVERIFY2(reason.startsWith(QStringLiteral("作品库打不开：%1 %2").arg(name, told)), qPrintable(reason));
    QVERIFY2(reason.endsWith(QStringLiteral("作品库文件没有被改动。")), qPrintable(reason));
    QCOMPARE(m_log->count("ERR", "DatabaseManager 作品库不可用 · 作品库打不开："), 1);
    QVERIFY(!manager().diskDatabase().isValid());
    // The target is empty, which SQLite would accept as a new database, so its size staying 0
    // shows that nothing was written through the link.
    QCOMPARE(QFileInfo(target).size(), 0);
    QCOMPARE(fileMode(target), mode_t(0644));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("kept"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("mine.db") });
    // With a link at the companion's name the database file may be absent or empty, but must not
    // hold any data.
    if (!at.isEmpty())
        QVERIFY(!QFileInfo::exists(path) || QFileInfo(path).size() == 0);
    // Once what stood there has gone, the library opens.
    QVERIFY(shape == "folder" ? QDir(name).removeRecursively() : QFile::remove(name));
    QVERIFY(manager().initialize(path));
    // A successful start clears the reason left by the refused one, so the window does not go on
    // showing an old error.
    QCOMPARE(manager().unavailableReason(), QString());
}

// A start whose migrations fail (the tables may be missing) tells the library as unavailable and
// writes nothing more into it.
void TestDatabaseManager::failedMigrationMakesTheLibraryUnavailable()
{
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("orvanta.db"))));
    // Reports the failure by hand after a good open, so the file itself is sound and only the
    // manager's verdict can block what follows.
    manager().markUnavailable(QStringLiteral("no such table: x"));
    QVERIFY(!manager().isInitialized());
    QVERIFY2(manager().unavailableReason().contains(QStringLiteral("的结构升级失败（no such table: x）")),
        qPrintable(manager().unavailableReason()));
    QVERIFY(!manager().diskDatabase().isValid());
    Recording recording;
    recording.filePath = QStringLiteral("/x.mp4");
    recording.fileName = QStringLiteral("x.mp4");
    // The entity has to fail through the manager's refusal, since the path it was opened with is
    // still a working database.
    QVERIFY(!recording.store());
}

void TestDatabaseManager::noConnectionBeforeInitialize()
{
    QVERIFY(!manager().diskDatabase().isValid());
    // Counted before store() runs below, because that call may log the same complaint again.
    QCOMPARE(m_log->count("ERR", "DatabaseManager 未初始化"), 1);
    // Entity operations then fail cleanly.
    Recording recording;
    recording.filePath = QStringLiteral("/x.mp4");
    recording.fileName = QStringLiteral("x.mp4");
    QVERIFY(!recording.store());
    // The id stays at 0, so a recording that was not stored cannot pass for a row in the table.
    QCOMPARE(recording.id, 0);
}

void TestDatabaseManager::shutdownRemovesConnections()
{
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("orvanta.db"))));
    const QString before = DatabaseManager::diskConnectionName();
    // Without this the emptiness check after shutdown() could pass simply because there was
    // nothing to remove.
    QVERIFY(!ourConnections().isEmpty());
    manager().shutdown();
    QVERIFY(ourConnections().isEmpty());
    QVERIFY(!manager().isInitialized());
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("again.db"))));
    const QString after = DatabaseManager::diskConnectionName();
    QVERIFY(after != before); // names are never reused
    QCOMPARE(manager().diskDatabase().databaseName(), m_dir->filePath(QStringLiteral("again.db")));
}

void TestDatabaseManager::finishedThreadConnectionIsRemoved()
{
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("orvanta.db"))));
    const QString mainName = DatabaseManager::diskConnectionName();

    QString name;
    // The worker's connection must be gone as soon as join() returns, as the plain contains()
    // check below does not wait.
    std::thread worker([&] { name = manager().diskDatabase().connectionName(); });
    worker.join();
    QVERIFY(!name.isEmpty());
    QVERIFY(!QSqlDatabase::contains(name));

    // A QThread's connection goes when the thread has finished.
    QString qtName;
    // If the QVERIFY inside fails it returns from the lambda only, leaving qtName empty, and the
    // check after wait() catches that.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QVERIFY(manager().diskDatabase().isOpen());
        qtName = DatabaseManager::diskConnectionName();
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(!qtName.isEmpty() && qtName != name);
    // Removal may come slightly after wait() returns. QTRY_VERIFY repeats the check while
    // processing events, so cleanup that depends on the main thread's event loop gets its turn.
    QTRY_VERIFY(!QSqlDatabase::contains(qtName));

    // The GUI thread's connection stays.
    QVERIFY(QSqlDatabase::contains(mainName));
    QCOMPARE(ourConnections(), QStringList { mainName });
}

void TestDatabaseManager::memoryDatabaseIsPrivateToItsThread()
{
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("orvanta.db"))));
    // initialize opened both of the calling thread's connections.
    QVERIFY(QSqlDatabase::database(DatabaseManager::memoryConnectionName(), false).isOpen());
    QVERIFY(DatabaseManager::memoryConnectionName().startsWith(QStringLiteral("orvanta_mem_")));
    // The prefixes are 12 and 13 characters long, so what remains is the suffix. A thread's memory
    // and disk connections carry the same one.
    QCOMPARE(DatabaseManager::memoryConnectionName().mid(12), DatabaseManager::diskConnectionName().mid(13));

    // Runs on the connection it is given and returns the first column of the first row, or an
    // invalid QVariant when there is none. CREATE and INSERT give no row, which is why they are
    // run directly below.
    auto exec = [](QSqlDatabase db, const QString& sql) {
        QSqlQuery query(db);
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    };
    QVERIFY(QSqlQuery(manager().memoryDatabase()).exec(QStringLiteral("CREATE TABLE scratch (v INTEGER)")));
    QVERIFY(QSqlQuery(manager().memoryDatabase()).exec(QStringLiteral("INSERT INTO scratch VALUES (7)")));
    QCOMPARE(exec(manager().memoryDatabase(), QStringLiteral("SELECT v FROM scratch")).toInt(), 7);
    // An in-memory SQLite database cannot use a write-ahead log, so its journal mode differs from
    // the disk connection's while the other two settings match.
    QCOMPARE(exec(manager().memoryDatabase(), QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("memory"));
    QCOMPARE(exec(manager().memoryDatabase(), QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
    QCOMPARE(exec(manager().memoryDatabase(), QStringLiteral("PRAGMA busy_timeout")).toInt(),
        DatabaseManager::kGuiBusyTimeoutMs);
    QCOMPARE(exec(manager().diskDatabase(),
                  QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'scratch'")).toInt(), 0);

    // Starts at -1, so that the expected 0 has to have been assigned by the worker.
    int seenElsewhere = -1;
    std::thread worker([&] {
        seenElsewhere = exec(manager().memoryDatabase(),
                             QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'scratch'")).toInt();
    });
    worker.join();
    QCOMPARE(seenElsewhere, 0);
}

void TestDatabaseManager::finishedThreadMemoryConnectionIsRemoved()
{
    QVERIFY(manager().initialize(m_dir->filePath(QStringLiteral("orvanta.db"))));
    QString name;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QVERIFY(manager().memoryDatabase().isOpen());
        // The name is taken inside the thread because it belongs to the calling thread; asking on
        // the main thread would give a different one.
        name = DatabaseManager::memoryConnectionName();
    }));
    thread->start();
    QVERIFY(thread->wait(10000));
    QVERIFY(name.startsWith(QStringLiteral("orvanta_mem_")));
    QTRY_VERIFY(!QSqlDatabase::connectionNames().contains(name));

    // shutdown closes the calling thread's two connections and forgets them.
    const QString own = DatabaseManager::memoryConnectionName();
    QVERIFY(QSqlDatabase::contains(own));
    manager().shutdown();
    QVERIFY(!QSqlDatabase::contains(own));
}

void TestDatabaseManager::twoThreadsWritingLoseNothing()
{
    QVERIFY(test::openFreshDatabase(*m_dir));
    constexpr int kPerThread = 150;
    // Counts an iteration only if all three writes succeed: the recording, its three marks and its
    // one chapter. Each thread increments an int of its own, which is read after join(), so no
    // locking is needed.
    auto writer = [](int who, int* stored) {
        for (int i = 0; i < kPerThread; ++i) {
            Recording recording;
            // Thread number and index together make the path unique, for example /videos/1-0.mp4
            // and /videos/2-0.mp4, so the threads compete for the write lock and not over the same
            // row.
            recording.filePath = QStringLiteral("/videos/%1-%2.mp4").arg(who).arg(i);
            recording.fileName = QStringLiteral("%1-%2.mp4").arg(who).arg(i);
            if (!recording.store())
                continue;
            if (RecordingMark::insertBatch(recording.id, QList<qint64> { 1, 2, 3 }) != 3)
                continue;
            if (Chapter::replaceForRecording(recording.id, { { 0, 10, QStringLiteral("a") } }, QStringLiteral("t")) != 1)
                continue;
            ++*stored;
        }
    };
    int storedA = 0;
    int storedB = 0;
    std::thread a(writer, 1, &storedA);
    std::thread b(writer, 2, &storedB);
    a.join();
    b.join();
    QCOMPARE(storedA, kPerThread);
    QCOMPARE(storedB, kPerThread);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM recordings")).toInt(), 2 * kPerThread);
    // Two threads with 150 recordings of three marks each give 900 rows, which is 6 * 150.
    // Recordings and chapters come to 300 each.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM recording_marks")).toInt(), 6 * kPerThread);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM chapters")).toInt(), 2 * kPerThread);
    QCOMPARE(m_log->count("ERR", ""), 0);
}


// A thread closes its connections as it ends while shutdown() unregisters them from the main
// thread (a test switching databases, the program quitting): one of the two does it, and neither
// closes a connection the other has just torn down.
void TestDatabaseManager::threadEndingDuringShutdown()
{
    const QString path = m_dir->filePath(QStringLiteral("ending.db"));
    // The overlap depends on scheduling, so it is tried 300 times. The path is the same
    // throughout, so later rounds reopen the existing file.
    for (int round = 0; round < 300; ++round) {
        QVERIFY(manager().initialize(path));
        std::atomic<bool> opened { false };
        std::atomic<bool> end { false };
        std::thread worker([&] {
            opened = manager().diskDatabase().isOpen();
            // Keeps the thread alive with its connection open until the main thread is ready to
            // shut down.
            while (!end)
                std::this_thread::yield();
        });
        while (!opened)
            std::this_thread::yield();
        // Releasing the worker immediately before shutdown() is what makes the two teardowns
        // overlap. Joining first would leave nothing to race.
        end = true;
        manager().shutdown();
        worker.join();
        // Read after join(), when both sides have finished, so a name still listed was left behind
        // rather than on its way out.
        const QStringList names = QSqlDatabase::connectionNames();
        QVERIFY(std::none_of(names.cbegin(), names.cend(),
                             [](const QString& name) { return name.startsWith(QStringLiteral("orvanta_disk_")); }));
    }
}

// Provides a QCoreApplication without needing a display. Its event loop is what QTRY_VERIFY spins,
// and its thread plays the part of the GUI thread in these tests.
QTEST_GUILESS_MAIN(TestDatabaseManager)
#include "tst_database_manager.moc"
