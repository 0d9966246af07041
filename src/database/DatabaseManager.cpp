#include "database/DatabaseManager.h"

#include "core/Logger.h"
#include "fs/SystemReason.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// The end of every text about an unavailable library.
const QString kNothingWritten = QStringLiteral("录好的视频文件不受影响，作品库文件没有被改动。");

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The text of an unavailable library: what is wrong, then what to do.
QString unavailableText(const QString& what, const QString& todo)
{
    return QStringLiteral("作品库打不开：%1。%2。%3").arg(what, todo, kNothingWritten);
}

QString diskFullText(const QString& folder)
{
    return unavailableText(QStringLiteral("数据文件夹 %1 所在的磁盘已满").arg(native(folder)),
        QStringLiteral("请腾出磁盘空间后重新启动 Orvanta"));
}

// Less free space than this where the database lies: an I/O failure there is the full disk.
constexpr qint64 kLowSpaceBytes = 1024 * 1024;

bool lowOnSpace(const QString& folder)
{
    struct statvfs info {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return qint64(info.f_bavail) * qint64(info.f_frsize) < kLowSpaceBytes;
}

// What stands at `name` when it is not a regular file, as the texts name it; empty for a regular file.
QString notRegularKind(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISLNK(mode))
        return QStringLiteral("链接");
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("管道（FIFO）");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    return QStringLiteral("设备文件");
}

QString notRegularText(const QString& path, const QString& kind)
{
    if (kind == QStringLiteral("链接"))
        return unavailableText(QStringLiteral("%1 是一个链接，作品库只打开数据文件夹里的普通文件").arg(native(path)),
            QStringLiteral("请把这个链接换成它指向的文件本身（或移走它）后重新启动 Orvanta"));
    return unavailableText(QStringLiteral("%1 是一个%2，不是作品库文件").arg(native(path), kind),
        QStringLiteral("请把它移走或改名后重新启动 Orvanta"));
}

// Why SQLite could not open or read the database at `path`, with what to do.
QString openFailureText(const QString& path, const QSqlError& error)
{
    const QString folder = QFileInfo(path).absolutePath();
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    const int primary = numeric ? (code & 0xFF) : -1;
    const QString detail = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    enum { Full = 13, NotADb = 26, Corrupt = 11, Perm = 3, Auth = 23, ReadOnly = 8, Busy = 5, Locked = 6,
        CantOpen = 14, IoErr = 10 };
    if (primary == Full || ((primary == IoErr || primary == CantOpen) && lowOnSpace(folder)))
        return diskFullText(folder);
    switch (primary) {
    case NotADb:
    case Corrupt:
        return unavailableText(QStringLiteral("%1 已损坏或不是作品库文件（%2）").arg(native(path), detail),
            QStringLiteral("请把它移到别处留存后重新启动 Orvanta，会建一个新的空作品库"));
    case Perm:
    case Auth:
        return unavailableText(QStringLiteral("没有权限读写 %1").arg(native(path)),
            QStringLiteral("请让当前用户能读写它后重新启动 Orvanta"));
    case ReadOnly:
        return unavailableText(QStringLiteral("%1 只能读、不能写（%2）").arg(native(path), detail),
            QStringLiteral("请让当前用户能写它和数据文件夹后重新启动 Orvanta"));
    case Busy:
    case Locked:
        return unavailableText(QStringLiteral("%1 正被另一个程序锁着").arg(native(path)),
            QStringLiteral("请关掉那个程序后重新启动 Orvanta"));
    default:
        break;
    }
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return unavailableText(QStringLiteral("没有权限读写 %1").arg(native(path)),
            QStringLiteral("请让当前用户能读写它后重新启动 Orvanta"));
    return unavailableText(QStringLiteral("打开 %1 出错（%2）").arg(native(path), detail),
        QStringLiteral("请检查磁盘后重新启动 Orvanta"));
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
                                        QSqlError* error) const
{
    QSqlDatabase db = QSqlDatabase::contains(connectionName) ? QSqlDatabase::database(connectionName, false)
                                                             : QSqlDatabase::addDatabase(kDriver, connectionName);
    if (db.isOpen())
        return db;
    db.setDatabaseName(databaseName);
    if (!db.open()) {
        if (error)
            *error = db.lastError();
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(connectionName, db.lastError().text()));
        return db;
    }
    QSqlError unreadable;
    {
        // SQLite opens any file lazily; reading the schema is what tells a database from a damaged file.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            unreadable = probe.lastError();
    }
    if (unreadable.isValid()) {
        db.close();
        if (error)
            *error = unreadable;
        logError(QStringLiteral("SQLite 打开失败 · conn=%1 · err=%2").arg(connectionName, unreadable.text()));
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
    if (const QString refused = checkFile(path); !refused.isEmpty()) {
        // SQLite never sees it: the reason is the open failure's.
        logError(QStringLiteral("DatabaseManager 磁盘库打开失败 · 不打开 %1").arg(path));
        setUnavailable(refused);
        return false;
    }
    QSqlError error;
    QSqlDatabase disk = openOrGet(diskConnectionName(), path, false, &error);
    if (!disk.isValid() || !disk.isOpen()) {
        logError(QStringLiteral("DatabaseManager 磁盘库打开失败 · ") + error.text());
        setUnavailable(openFailureText(path, error));
        return false;
    }
    QSqlDatabase memory = openOrGet(memoryConnectionName(), kMemoryName, true, &error);
    if (!memory.isValid() || !memory.isOpen()) {
        logError(QStringLiteral("DatabaseManager 内存库打开失败 · ") + error.text());
        setUnavailable(unavailableText(QStringLiteral("内存数据库打不开（%1）").arg(error.text()),
            QStringLiteral("请重新启动 Orvanta")));
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_initialized = true;
        m_unavailable.clear();
    }
    logInfo(QStringLiteral("DatabaseManager 初始化完成 · disk=") + path);
    return true;
}

QString DatabaseManager::checkFile(const QString& path) const
{
    // The database and the files SQLite keeps beside it: none may be anything but a regular file,
    // or SQLite would follow it (the main file's link to its target, with -wal and -shm made there).
    for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") }) {
        const QString name = path + suffix;
        struct stat info {
        };
        if (::lstat(QFile::encodeName(name).constData(), &info) != 0) {
            if (errno == ENOENT)
                continue;
            return unavailableText(QStringLiteral("查看 %1 出错（%2）").arg(native(name), fs::reasonForErrno(errno)),
                QStringLiteral("请检查数据文件夹后重新启动 Orvanta"));
        }
        if (const QString kind = notRegularKind(info.st_mode); !kind.isEmpty())
            return notRegularText(name, kind);
    }
    // A new database starts empty and owner-only, so no byte of it is ever readable by others;
    // SQLite gives its -wal and -shm files the main file's mode. Never through a link, never over
    // what is there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    const int cause = errno;
    if (cause == EEXIST)
        return {};
    if (cause == ENOSPC || cause == EDQUOT)
        return diskFullText(QFileInfo(path).absolutePath());
    if (cause == ELOOP)
        return notRegularText(path, QStringLiteral("链接"));
    // Anything else (a missing folder, no permission) SQLite's open meets and reports itself.
    return {};
}

void DatabaseManager::setUnavailable(const QString& reason)
{
    {
        QMutexLocker lock(&m_mutex);
        m_unavailable = reason;
    }
    logError(QStringLiteral("DatabaseManager 作品库不可用 · ") + reason);
}

QString DatabaseManager::unavailableReason() const
{
    QMutexLocker lock(&m_mutex);
    return m_unavailable;
}

void DatabaseManager::markUnavailable(const QString& detail)
{
    const QString path = databasePath();
    const QString folder = QFileInfo(path).absolutePath();
    const QString reason = lowOnSpace(folder)
        ? diskFullText(folder)
        : unavailableText(QStringLiteral("%1 的结构升级失败（%2）").arg(native(path), detail),
            QStringLiteral("请检查磁盘后重新启动 Orvanta"));
    {
        // This thread's connections close; nothing is written into the file from now on.
        const QMutexLocker closing(&g_closing);
        closeAndRemove(diskConnectionName());
        closeAndRemove(memoryConnectionName());
    }
    {
        QMutexLocker lock(&m_mutex);
        m_initialized = false;
    }
    setUnavailable(reason);
}

QSqlDatabase DatabaseManager::diskDatabase() const
{
    if (!unavailableReason().isEmpty())
        return QSqlDatabase();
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
    m_unavailable.clear();
    if (!m_initialized) {
        m_path.clear(); // a failed initialize() leaves nothing to connect to
        return;
    }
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
