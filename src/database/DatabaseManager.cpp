#include "database/DatabaseManager.h"

#include "core/Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace orvanta::database {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
const QString kDiskPrefix = QStringLiteral("orvanta_disk_");
const QString kMemoryPrefix = QStringLiteral("orvanta_mem_");
const QString kMemoryName = QStringLiteral(":memory:");

// Connection ids are never reused, so a new thread can never pick up a finished thread's
// registration (thread object addresses can be). A thread's disk and in-memory connections
// share its id.
std::atomic<quint64> g_nextConnectionId { 1 };

// Held while a connection is closed or unregistered. A thread closes its own connections as it
// ends, and shutdown() unregisters other threads' ones: unregistering a connection that another
// thread holds deletes its driver under that thread's close. A QBasicMutex needs no destructor,
// so threads that end after the program's statics are gone can still take it.
QBasicMutex g_closing;

void closeAndRemove(const QString& name)
{
    if (name.isEmpty() || !QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The calling thread's connection names. Destroyed on that thread when it ends: its
// connections are closed and unregistered there, the only thread allowed to close them.
struct ThreadConnections {
    quint64 id = 0;

    ~ThreadConnections()
    {
        if (id == 0)
            return;
        const QMutexLocker lock(&g_closing);
        closeAndRemove(kDiskPrefix + QString::number(id));
        closeAndRemove(kMemoryPrefix + QString::number(id));
    }
};

thread_local ThreadConnections t_connections;

// Creates the database file empty and owner-only before SQLite touches it, so no byte of it
// is ever readable by others. SQLite gives its -wal and -shm files the main file's mode.
void createOwnerOnlyFile(const QString& path)
{
    QFile file(path);
    if (file.exists())
        return;
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        file.close();
    // Any other failure (missing folder, no permission) is reported by SQLite's open below.
}

// The calling thread's connection name with `prefix`. A thread gets a new id when neither of
// its connections is registered any more (after shutdown()), so it opens fresh ones.
QString threadConnectionName(const QString& prefix)
{
    quint64& id = t_connections.id;
    if (id == 0
        || (!QSqlDatabase::contains(kDiskPrefix + QString::number(id))
            && !QSqlDatabase::contains(kMemoryPrefix + QString::number(id))))
        id = g_nextConnectionId.fetch_add(1);
    return prefix + QString::number(id);
}

// The GUI thread's connection waits only briefly for a lock another connection holds (a backup,
// a sync tool, another thread's write): its callers are told and try again later, and the
// window never freezes. Every other thread waits up to five seconds.
int busyTimeoutOfThisThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() ? DatabaseManager::kGuiBusyTimeoutMs
                                                            : DatabaseManager::kBusyTimeoutMs;
}

} // namespace

QSqlDatabase DatabaseManager::openOrGet(const QString& connectionName, const QString& databaseName, bool inMemory,
                                        QString* error) const
{
    QSqlDatabase db = QSqlDatabase::contains(connectionName) ? QSqlDatabase::database(connectionName, false)
                                                             : QSqlDatabase::addDatabase(kDriver, connectionName);
    if (db.isOpen())
        return db;
    db.setDatabaseName(databaseName);
    if (!inMemory)
        createOwnerOnlyFile(databaseName);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(connectionName, db.lastError().text()));
        return db;
    }
    QString unreadable;
    {
        // SQLite opens any file lazily; reading the schema is what tells a database from a damaged file.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            unreadable = probe.lastError().text();
    }
    if (!unreadable.isEmpty()) {
        db.close();
        if (error)
            *error = unreadable;
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(connectionName, unreadable));
        return db;
    }
    // Applied on every open, a reopen after a failed first attempt included.
    QSqlQuery pragma(db);
    if (!inMemory)
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    pragma.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(busyTimeoutOfThisThread()));
    return db;
}

bool DatabaseManager::initialize(const QString& path)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_initialized)
            return true;
        m_path = path;
    }
    if (path.isEmpty()) {
        logError(QStringLiteral("DatabaseManager 磁盘库打开失败 · 数据库路径为空"));
        return false;
    }
    QString error;
    QSqlDatabase disk = openOrGet(diskConnectionName(), path, false, &error);
    if (!disk.isValid() || !disk.isOpen()) {
        logError(QStringLiteral("DatabaseManager 磁盘库打开失败 · ") + error);
        return false;
    }
    QSqlDatabase memory = openOrGet(memoryConnectionName(), kMemoryName, true, &error);
    if (!memory.isValid() || !memory.isOpen()) {
        logError(QStringLiteral("DatabaseManager 内存库打开失败 · ") + error);
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_initialized = true;
    }
    logInfo(QStringLiteral("DatabaseManager 初始化完成 · disk=") + path);
    return true;
}

QSqlDatabase DatabaseManager::diskDatabase() const
{
    const QString path = databasePath();
    if (path.isEmpty()) {
        logError(QStringLiteral("DatabaseManager 未初始化 · 无法打开数据库连接"));
        return QSqlDatabase();
    }
    return openOrGet(diskConnectionName(), path, false);
}

QSqlDatabase DatabaseManager::memoryDatabase() const
{
    return openOrGet(memoryConnectionName(), kMemoryName, true);
}

QString DatabaseManager::diskConnectionName() { return threadConnectionName(kDiskPrefix); }

QString DatabaseManager::memoryConnectionName() { return threadConnectionName(kMemoryPrefix); }

void DatabaseManager::shutdown()
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized)
        return;
    // The calling thread closes its own two connections; another thread's connections can only
    // be unregistered here (Qt lets only the owning thread close them).
    const QString ownDisk = diskConnectionName();
    const QString ownMemory = memoryConnectionName();
    const QMutexLocker closing(&g_closing);
    const QStringList names = QSqlDatabase::connectionNames();
    for (const QString& name : names) {
        if (!name.startsWith(kDiskPrefix) && !name.startsWith(kMemoryPrefix))
            continue;
        if (name == ownDisk || name == ownMemory)
            closeAndRemove(name);
        else
            QSqlDatabase::removeDatabase(name);
    }
    m_initialized = false;
    m_path.clear();
}

bool DatabaseManager::isInitialized() const
{
    QMutexLocker lock(&m_mutex);
    return m_initialized;
}

QString DatabaseManager::databasePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_path;
}

} // namespace orvanta::database
