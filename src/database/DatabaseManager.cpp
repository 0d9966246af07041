#include "database/DatabaseManager.h"

#include "core/Logger.h"

#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <atomic>

namespace orvanta::database {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
const QString kNamePrefix = QStringLiteral("orvanta_disk_");

// Connection ids are never reused, so a new thread can never pick up a finished thread's
// registration (thread object addresses can be).
std::atomic<quint64> g_nextConnectionId { 1 };

// The calling thread's connection name. Destroyed on that thread when it ends: the
// connection is closed and unregistered there, the only thread allowed to close it.
struct ThreadConnection {
    QString name;

    ~ThreadConnection()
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
};

thread_local ThreadConnection t_connection;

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

QString threadConnectionName()
{
    QString& name = t_connection.name;
    if (name.isEmpty() || !QSqlDatabase::contains(name))
        name = kNamePrefix + QString::number(g_nextConnectionId.fetch_add(1));
    return name;
}

// Opens (or returns) the calling thread's connection. A file that SQLite opens but cannot read
// (damaged, not a database) counts as not opened: `error` names the cause.
QSqlDatabase openThreadConnection(const QString& path, QString* error = nullptr)
{
    const QString name = threadConnectionName();
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(kDriver, name);
    if (db.isOpen())
        return db;
    db.setDatabaseName(path);
    createOwnerOnlyFile(path);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(name, db.lastError().text()));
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
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(name, unreadable));
        return db;
    }
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragma.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    pragma.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    return db;
}

} // namespace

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
    QSqlDatabase db = openThreadConnection(path, &error);
    if (!db.isValid() || !db.isOpen()) {
        logError(QStringLiteral("DatabaseManager 磁盘库打开失败 · ") + error);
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
    return openThreadConnection(path);
}

QString DatabaseManager::diskConnectionName() { return threadConnectionName(); }

void DatabaseManager::shutdown()
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized)
        return;
    const QStringList names = QSqlDatabase::connectionNames();
    for (const QString& name : names) {
        if (!name.startsWith(kNamePrefix))
            continue;
        if (name == t_connection.name) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen())
                db.close();
        }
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
