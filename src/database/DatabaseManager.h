#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace orvanta::database {

// Owns the connections to the program's SQLite file "orvanta.db" (driver "QSQLITE") and each
// thread's private in-memory database.
//
// Every thread that touches the database gets a connection of its own, opened on its first
// diskDatabase() call with write-ahead logging, foreign keys on and a busy timeout: 5000 ms,
// and on the GUI thread (the application's main thread) kGuiBusyTimeoutMs, so that a write
// another process holds up fails at once and its caller tries again later instead of freezing
// the window.
// A connection is registered in Qt's registry under "orvanta_disk_<n>", with n taken from a
// process-wide counter, so a name is never reused. memoryDatabase() gives the thread a private,
// empty ":memory:" database ("orvanta_mem_<n>", the same n; foreign keys and busy timeout, the
// default journal). When a thread ends, its connections are closed and unregistered on that
// thread; the GUI thread's connections live until shutdown() or exit.
//
// Use: Singleton<DatabaseManager>::instance(). initialize() once on the GUI thread at start-up,
// before any other thread asks for a connection; diskDatabase() from any thread, each thread
// using only the handle it got itself. A QSqlDatabase is a shared handle: copy it freely and let
// it go at the end of each operation.
class DatabaseManager {
public:
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr int kGuiBusyTimeoutMs = 25;

    DatabaseManager() = default;
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // Stores `path` and opens the calling thread's connection to it and its in-memory
    // connection. Only a regular file of its folder is opened: a link, a folder, a FIFO or any
    // other kind of file at `path` (or at its "-wal", "-shm" or "-journal" name) is refused
    // before SQLite sees it, so nothing is ever written through a link or beside a link's
    // target. A missing file is created empty with owner-only permissions (0600, O_EXCL |
    // O_NOFOLLOW) before SQLite opens it. Returns true when both connections are open. A second
    // call after a successful one returns true at once and ignores `path`. When it returns false
    // the library is unavailable for the run: unavailableReason() says why.
    bool initialize(const QString& path);

    // Why the works library cannot be used in this run, in words fit for the window and for AI
    // clients: what is wrong (the disk is full, the file at fault and what it is, the database
    // is damaged, ...) and what to do about it, ending with the note that nothing was written
    // over the file. Empty while the library is usable (or before initialize()).
    QString unavailableReason() const;
    // Marks the library unavailable for the run (the start-up's migrations failed): `detail` is
    // the failure's own text. The calling thread's connections are closed, and diskDatabase()
    // gives invalid handles from now on, so nothing is written into the file any more.
    void markUnavailable(const QString& detail);

    // The calling thread's connection, opened on first use (and reopened, with its PRAGMAs,
    // when an earlier open failed). Before initialize() it logs an error and returns an
    // invalid handle, so no statement can run against an unnamed temporary database; while the
    // library is unavailable it returns an invalid handle without a log line.
    QSqlDatabase diskDatabase() const;

    // The calling thread's private in-memory database, opened on first use. Another thread's
    // handle and the disk database never see what is in it.
    QSqlDatabase memoryDatabase() const;

    // The connection names of the calling thread ("orvanta_disk_<n>", "orvanta_mem_<n>"),
    // assigned on first use.
    static QString diskConnectionName();
    static QString memoryConnectionName();

    // Closes the calling thread's two connections and unregisters every connection this
    // manager made, on every thread, and clears the unavailable reason and
    // the initialized state so initialize() may be called again. GUI thread only, while no
    // other thread is using the database (at exit, or between tests).
    void shutdown();

    bool isInitialized() const;
    QString databasePath() const;

private:
    // The one place that creates connections: returns the registered connection `connectionName`,
    // opening it on `databaseName` (a file path, or ":memory:" when `inMemory`) with its PRAGMAs
    // when it is not open. A file that SQLite opens but cannot read counts as not opened; `error`
    // then names the cause.
    QSqlDatabase openOrGet(const QString& connectionName, const QString& databaseName, bool inMemory,
                           QSqlError* error = nullptr) const;

    // Refuses what stands at `path` or at its companions' names when it is not a regular file,
    // and creates a missing database file 0600; the reason (for unavailableReason()) when refused.
    QString checkFile(const QString& path) const;
    void setUnavailable(const QString& reason);

    mutable QMutex m_mutex;
    QString m_path;
    bool m_initialized = false;
    QString m_unavailable;
};

} // namespace orvanta::database
