#pragma once

#include "core/PeerText.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

namespace orvanta::mcp
{

// One audited tool call or emergency stop.
struct McpAuditEntry {
    qint64 id = 0; // the row's id in the store, growing with every row; 0 for one not read from it
    QDateTime at;
    QString source;
    QString clientName;
    QString clientVersion;
    QString tool;
    QString args; // summarizeArgs() of the arguments, never the raw arguments
    QString result; // "ok" or an error prefix such as "[denied]"
    QString detail;
    qint64 durationMs = 0;
};

// Where finished calls are audited. The dispatcher and the emergency stop see only this.
class McpAuditSink
{
public:
    virtual ~McpAuditSink() = default;
    virtual void append(const McpAuditEntry& entry) = 0;
};

// The calls of one day and how many of them were denied.
struct McpAuditDayCounts {
    int calls = 0;
    int denied = 0; // results that are exactly "[denied]"
};

// What a reading of the rows after a given id found.
struct McpAuditTail {
    QList<McpAuditEntry> entries; // newest first: the newest rows above the id, at most as many as asked
    qint64 lastId = 0; // the newest id in the store when read; the id asked when there is none above it
    McpAuditDayCounts counts; // of the day asked: the whole day, or only its rows above the id
};

// The SQLite audit database "mcp-audit.db": one table, write-ahead log, trimmed to the newest
// 20000 ids every 200 inserts. Each store has its own named connection ("mcp_audit_<n>").
// The database file is owner-only (0600): created so before SQLite writes its first byte, and
// tightened on every open through its own descriptor. Only regular files are opened: a link (or a
// folder, a FIFO, ...) at its name or at its -wal, -shm or -journal name refuses the open, and
// nothing is written through it. Commits use synchronous=NORMAL under the write-ahead log.
// Rows are written by the store's writer thread, on its own connection ("mcp_audit_<n>_writer"),
// in one transaction per batch (what gathered within 20 ms): a tool call waits for no disk.
// Queries first wait for every row appended before them; the destructor writes what is still
// queued. Not a QObject. Used on the thread that opened it (the GUI thread), but for its
// tail readings, which run anywhere on connections of their own.
class McpAuditStore : public McpAuditSink
{
public:
    static constexpr int kTrimEvery = 200;
    static constexpr int kKeepRows = 20000;

    // Appends wait while this many entries wait for the writer (a disk slower than the calls).
    static constexpr int kMaxQueued = 10000;

    McpAuditStore();
    ~McpAuditStore() override;
    McpAuditStore(const McpAuditStore&) = delete;
    McpAuditStore& operator=(const McpAuditStore&) = delete;

    // Creates the folder, opens the database and its table. Failures are logged.
    bool open(const QString& path);
    bool isOpen() const { return m_opened; }
    QString connectionName() const { return m_connectionName; }

    // Queues the entry for the writer; failures are logged, never reported. Does nothing before a
    // good open().
    void append(const McpAuditEntry& entry) override;
    // Waits until every entry appended so far has been written (or failed).
    void flush() const;

    // Entries with exactly this tool and result, oldest first.
    QList<McpAuditEntry> entriesFor(const QString& tool, const QString& result) const;
    // The newest `count` entries, newest first.
    QList<McpAuditEntry> recent(int count) const;
    // A reading of the newest `count` rows above `afterId` and the counts of `day` (of the whole
    // day, or of its rows above `afterId`; a row's day is the local date of its time as it was
    // written, with its offset), to be run on another thread (the pool), where it opens
    // a read-only connection of its own. It first waits for the rows appended before it was made
    // to be written. Runs after the store has gone too (and then finds the rows written by then).
    // Empty before a good open().
    std::function<McpAuditTail()> tailReading(qint64 afterId, int count, const QDate& day, bool wholeDay) const;

private:
    class Writer;

    QString m_path;
    QString m_connectionName;
    bool m_opened = false;
    std::shared_ptr<Writer> m_writer; // shared with readings that are still to run
};

// The redacted, shortened summary of tool arguments stored in the audit: values of
// secret-looking keys become "***", strings over 80 units are cut, the whole over 400 is cut.
QString summarizeArgs(const QJsonObject& args);

// Whether the value under this key must be hidden (token, key, secret, password, ...).
bool isSensitiveKey(const QString& key);

} // namespace orvanta::mcp

Q_DECLARE_METATYPE(orvanta::mcp::McpAuditEntry)
