#include "mcp/server/McpAuditStore.h"

#include "core/Logger.h"
#include "core/SensitiveText.h"
#include "fs/Folders.h"
#include "fs/SystemReason.h"
#include "mcp/server/McpEventBus.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::mcp
{

namespace
{

constexpr int kStringLimit = 80;
constexpr int kSummaryLimit = 400;

const char* const kInsert = "INSERT INTO mcp_audit (at, source, client_name, client_version, tool, args, result, "
                            "detail, duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

const char* const kSelectColumns
    = "SELECT at, source, client_name, client_version, tool, args, result, detail, duration_ms, id FROM mcp_audit ";

QAtomicInteger<quint64> g_connectionCounter;

QJsonValue redact(const QJsonValue& value);

QJsonObject redactObject(const QJsonObject& obj)
{
    QJsonObject out;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (isSensitiveKey(it.key()))
            out.insert(it.key(), QStringLiteral("***"));
        else
            out.insert(it.key(), redact(it.value()));
    }
    return out;
}

QJsonValue redact(const QJsonValue& value)
{
    if (value.isObject())
        return redactObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(redact(v));
        return out;
    }
    if (value.isString()) {
        // Free text can carry a credential under any key: masked before it is cut.
        const QString s = services::asr::scrubSensitivePatterns(value.toString());
        if (s.size() > kStringLimit)
            return cutAtCodePoint(s, kStringLimit) + QStringLiteral("…(%1 字)").arg(s.size());
        return s;
    }
    return value;
}

McpAuditEntry entryFromRow(const QSqlQuery& q)
{
    McpAuditEntry e;
    e.at = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
    e.source = q.value(1).toString();
    e.clientName = q.value(2).toString();
    e.clientVersion = q.value(3).toString();
    e.tool = q.value(4).toString();
    e.args = q.value(5).toString();
    e.result = q.value(6).toString();
    e.detail = q.value(7).toString();
    e.durationMs = q.value(8).toLongLong();
    e.id = q.value(9).toLongLong();
    return e;
}

// Readies the database's files before SQLite opens them, and refuses what SQLite must not open:
// a link, a folder, a FIFO or any other kind of file at the database's name or at its -wal,
// -shm or -journal name (SQLite would follow a link and make its files beside the target). A
// missing database is created owner-only (O_EXCL | O_NOFOLLOW); an existing one and its
// companions, the program's own regular files, are tightened to 0600 through their own
// descriptors, so audit rows never stay readable by other users and no mode is ever set by a
// path. The refusal's reason, or empty.
QString preparePrivateFiles(const QString& path)
{
    for (const QString& suffix :
        { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") }) {
        const QByteArray name = QFile::encodeName(path + suffix);
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int cause = errno;
            if (cause == ENOENT)
                continue;
            return QStringLiteral("%1 %2").arg(path + suffix, fs::reasonForErrno(cause));
        }
        struct stat info {
        };
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (regular && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0600)
            ::fchmod(fd, 0600);
        ::close(fd);
        if (!regular)
            return QStringLiteral("%1 %2").arg(path + suffix,
                S_ISDIR(info.st_mode) ? QStringLiteral("这是一个文件夹") : QStringLiteral("不是普通文件"));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        return QStringLiteral("%1 %2").arg(path, fs::reasonForErrno(errno));
    return {};
}

// The rows of one local date above `afterId` (all of them for -1) up to `lastId`, and how many
// were denied. Times are written as local ISO text, so their first ten characters are the local
// date.
McpAuditDayCounts countDay(const QSqlDatabase& db, const QDate& day, qint64 afterId, qint64 lastId)
{
    McpAuditDayCounts counts;
    if (!day.isValid())
        return counts;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(result = '[denied]'), 0) FROM mcp_audit "
                             "WHERE id > ? AND id <= ? AND substr(at, 1, 10) = ?"));
    q.addBindValue(afterId);
    q.addBindValue(lastId);
    q.addBindValue(day.toString(Qt::ISODate));
    if (!q.exec() || !q.next())
        return counts;
    counts.calls = q.value(0).toInt();
    counts.denied = q.value(1).toInt();
    return counts;
}

} // namespace

bool isSensitiveKey(const QString& key)
{
    static const QRegularExpression anywhere(
        QStringLiteral("token|key|secret|pass|auth|pwd|credential|cookie|appid|app_id|private|signature"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression skKey(QRegularExpression::anchoredPattern(QStringLiteral("sk([_-].*)?")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return anywhere.match(key).hasMatch() || skKey.match(key).hasMatch();
}

QString summarizeArgs(const QJsonObject& args)
{
    if (args.isEmpty())
        return QStringLiteral("{}");
    QString text = QString::fromUtf8(QJsonDocument(redactObject(args)).toJson(QJsonDocument::Compact));
    if (text.size() > kSummaryLimit)
        text = cutAtCodePoint(text, kSummaryLimit) + QStringLiteral("…");
    return text;
}

// Writes queued entries on its own thread and connection, one transaction per batch.
class McpAuditStore::Writer
{
    // How long the writer lets entries gather after the first one, and how many it takes at once
    // before that. At most this long of rows is lost when the program crashes.
    static constexpr std::chrono::milliseconds kGather { 20 };
    static constexpr int kFullBatch = 500;

public:
    Writer(QString path, QString connectionName)
        : m_path(std::move(path))
        , m_connectionName(std::move(connectionName))
        , m_thread([this] { run(); })
    {
    }

    ~Writer() { stop(); }

    // Writes everything still queued, then ends the thread; the store's destructor calls it, and
    // a later call (the last reading letting the writer go) does nothing.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void enqueue(const McpAuditEntry& entry)
    {
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [this] { return m_queue.size() < size_t(kMaxQueued); });
            // The writer sleeps until the first entry, then gathers; it is woken early only when
            // a batch is full. So a call costs no wake-up of another thread.
            wake = m_queue.empty() || m_queue.size() + 1 == size_t(kFullBatch);
            m_queue.push_back(entry);
            ++m_queued;
        }
        if (wake)
            m_wake.notify_one();
    }

    // Entries appended so far.
    quint64 queued()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued;
    }

    void flush() { flushTo(queued()); }

    // Waits until the first `target` entries have been written (or failed); at once once stopped,
    // which wrote all of them. Any thread.
    void flushTo(quint64 target)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_handled >= target)
            return;
        ++m_flushWaiters;
        m_wake.notify_one();
        m_done.wait(lock, [this, target] { return m_handled >= target; });
        --m_flushWaiters;
    }

private:
    void run()
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
            db.setDatabaseName(m_path);
            const bool opened = db.open();
            if (!opened)
                logWarning(QStringLiteral("McpAudit · 打开审计库失败 · %1 · %2").arg(m_path, db.lastError().text()));
            QSqlQuery insert(db);
            if (opened) {
                insert.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
                insert.prepare(QLatin1String(kInsert));
            }
            std::vector<McpAuditEntry> batch;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                    if (m_queue.empty())
                        break;
                    // A burst of calls goes into one transaction.
                    m_wake.wait_for(lock, kGather,
                        [this] { return m_stop || m_flushWaiters > 0 || m_queue.size() >= size_t(kFullBatch); });
                    batch.swap(m_queue);
                }
                m_done.notify_all(); // room in the queue again
                if (opened)
                    write(db, insert, batch);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_handled += batch.size();
                }
                m_done.notify_all();
                batch.clear();
            }
            insert.finish();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }

    void write(QSqlDatabase& db, QSqlQuery& insert, const std::vector<McpAuditEntry>& batch)
    {
        const bool inTransaction = db.transaction();
        for (const McpAuditEntry& entry : batch) {
            insert.bindValue(0, McpEventBus::isoTime(entry.at));
            // Whoever wrote the entry, the texts a peer chose are stored within bounds.
            insert.bindValue(1, cutAtCodePoint(entry.source, kPeerTextAuditMax));
            insert.bindValue(2, cutAtCodePoint(entry.clientName, kPeerTextAuditMax));
            insert.bindValue(3, cutAtCodePoint(entry.clientVersion, kPeerTextAuditMax));
            insert.bindValue(4, cutAtCodePoint(entry.tool, kPeerTextAuditMax));
            insert.bindValue(5, entry.args);
            insert.bindValue(6, entry.result);
            insert.bindValue(7, entry.detail);
            insert.bindValue(8, qlonglong(entry.durationMs));
            if (!insert.exec()) {
                logWarning(QStringLiteral("McpAudit · 写入失败 · %1").arg(insert.lastError().text()));
                continue;
            }
            if (++m_insertsSinceTrim >= kTrimEvery) {
                m_insertsSinceTrim = 0;
                QSqlQuery trim(db);
                trim.exec(QStringLiteral("DELETE FROM mcp_audit WHERE id <= (SELECT MAX(id) FROM mcp_audit) - %1")
                              .arg(kKeepRows));
            }
        }
        if (inTransaction && !db.commit())
            logWarning(QStringLiteral("McpAudit · 写入失败 · %1").arg(db.lastError().text()));
    }

    const QString m_path;
    const QString m_connectionName;
    std::mutex m_mutex;
    std::condition_variable m_wake; // the writer: entries queued, or stop
    std::condition_variable m_done; // appenders and flush: a batch taken or handled
    std::vector<McpAuditEntry> m_queue;
    quint64 m_queued = 0; // entries appended so far
    quint64 m_handled = 0; // of them written or failed
    int m_flushWaiters = 0;
    bool m_stop = false;
    int m_insertsSinceTrim = 0; // writer thread only
    std::thread m_thread; // last: starts once the members above exist
};

McpAuditStore::McpAuditStore() = default;

McpAuditStore::~McpAuditStore()
{
    if (m_writer)
        m_writer->stop();
    m_writer.reset();
    if (m_connectionName.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool McpAuditStore::open(const QString& path)
{
    m_connectionName = QStringLiteral("mcp_audit_%1").arg(++g_connectionCounter);
    fs::makeFolders(QFileInfo(path).absolutePath(), 0700);
    if (const QString refused = preparePrivateFiles(path); !refused.isEmpty()) {
        logWarning(QStringLiteral("McpAudit · 不打开审计库 · %1（审计库只打开数据文件夹里的普通文件）").arg(refused));
        return false;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        logWarning(QStringLiteral("McpAudit · 打开审计库失败 · %1 · %2").arg(path, db.lastError().text()));
        return false;
    }
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Under the write-ahead log a commit then needs no disk flush of its own (checkpoints still
    // flush): a crash of the program loses nothing written, a power cut at most the last rows.
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));

    QSqlQuery create(db);
    if (!create.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS mcp_audit ( id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
            "source TEXT NOT NULL, client_name TEXT, client_version TEXT, tool TEXT NOT NULL, args TEXT, "
            "result TEXT NOT NULL, detail TEXT, duration_ms INTEGER NOT NULL DEFAULT 0)"))) {
        logWarning(QStringLiteral("McpAudit · 建表失败 · %1").arg(create.lastError().text()));
        return false;
    }
    m_writer = std::make_shared<Writer>(path, m_connectionName + QStringLiteral("_writer"));
    m_path = path;
    m_opened = true;
    return true;
}

void McpAuditStore::append(const McpAuditEntry& entry)
{
    if (m_opened)
        m_writer->enqueue(entry);
}

void McpAuditStore::flush() const
{
    if (m_writer)
        m_writer->flush();
}

QList<McpAuditEntry> McpAuditStore::entriesFor(const QString& tool, const QString& result) const
{
    QList<McpAuditEntry> out;
    if (!m_opened)
        return out;
    flush();
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    q.prepare(QLatin1String(kSelectColumns) + QStringLiteral("WHERE tool = ? AND result = ? ORDER BY id"));
    q.addBindValue(tool);
    q.addBindValue(result);
    if (!q.exec())
        return out;
    while (q.next())
        out.append(entryFromRow(q));
    return out;
}

QList<McpAuditEntry> McpAuditStore::recent(int count) const
{
    QList<McpAuditEntry> out;
    if (!m_opened)
        return out;
    flush();
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    q.prepare(QLatin1String(kSelectColumns) + QStringLiteral("ORDER BY id DESC LIMIT ?"));
    q.addBindValue(count);
    if (!q.exec())
        return out;
    while (q.next())
        out.append(entryFromRow(q));
    return out;
}

std::function<McpAuditTail()> McpAuditStore::tailReading(
    qint64 afterId, int count, const QDate& day, bool wholeDay) const
{
    if (!m_opened)
        return {};
    return [writer = m_writer, target = m_writer->queued(), path = m_path,
               connection = QStringLiteral("%1_read_%2").arg(m_connectionName).arg(++g_connectionCounter), afterId,
               count, day, wholeDay] {
        writer->flushTo(target);
        McpAuditTail tail;
        tail.lastId = afterId;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                // Rows and counts up to the newest id now: what the writer adds meanwhile is the
                // next reading's.
                QSqlQuery newest(db);
                if (newest.exec(QStringLiteral("SELECT MAX(id) FROM mcp_audit")) && newest.next())
                    tail.lastId = std::max(afterId, newest.value(0).toLongLong());
                QSqlQuery q(db);
                q.prepare(QLatin1String(kSelectColumns)
                    + QStringLiteral("WHERE id > ? AND id <= ? ORDER BY id DESC LIMIT ?"));
                q.addBindValue(afterId);
                q.addBindValue(tail.lastId);
                q.addBindValue(std::max(count, 0));
                if (q.exec()) {
                    while (q.next())
                        tail.entries.append(entryFromRow(q));
                }
                tail.counts = countDay(db, day, wholeDay ? -1 : afterId, tail.lastId);
            } else {
                logWarning(QStringLiteral("McpAudit · 打开审计库失败 · %1 · %2").arg(path, db.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return tail;
    };
}

} // namespace orvanta::mcp
