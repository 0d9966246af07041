#include "mcp/server/McpAuditStore.h"

#include "core/Logger.h"
#include "core/SensitiveText.h"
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

namespace orvanta::mcp
{

namespace
{

constexpr int kStringLimit = 80;
constexpr int kSummaryLimit = 400;

const char* const kSelectColumns
    = "SELECT at, source, client_name, client_version, tool, args, result, detail, duration_ms FROM mcp_audit ";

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
    return e;
}

// Makes the database file owner-only before SQLite opens it: a missing one is created so, and an
// existing one (with its -wal and -shm files, which SQLite creates with the database's mode) is
// tightened, so audit rows never stay readable by other users.
void makePrivateFile(const QString& path)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
        return;
    }
    for (const QString& suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFileInfo::exists(path + suffix))
            QFile::setPermissions(path + suffix, ownerOnly);
    }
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

McpAuditStore::~McpAuditStore()
{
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    makePrivateFile(path);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        logWarning(QStringLiteral("McpAudit · 打开审计库失败 · %1 · %2").arg(path, db.lastError().text()));
        return false;
    }
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Under the write-ahead log a commit then needs no disk flush of its own (checkpoints still
    // flush): a crash of the program loses nothing, a power cut at most the last rows. Keeps the
    // insert off the critical path of every tool call.
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));

    QSqlQuery create(db);
    if (!create.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS mcp_audit ( id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
            "source TEXT NOT NULL, client_name TEXT, client_version TEXT, tool TEXT NOT NULL, args TEXT, "
            "result TEXT NOT NULL, detail TEXT, duration_ms INTEGER NOT NULL DEFAULT 0)"))) {
        logWarning(QStringLiteral("McpAudit · 建表失败 · %1").arg(create.lastError().text()));
        return false;
    }
    m_opened = true;
    return true;
}

void McpAuditStore::append(const McpAuditEntry& entry)
{
    if (!m_opened)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO mcp_audit (at, source, client_name, client_version, tool, args, result, "
                             "detail, duration_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(McpEventBus::isoTime(entry.at));
    // Whoever wrote the entry, the texts a peer chose are stored within bounds.
    q.addBindValue(cutAtCodePoint(entry.source, kPeerTextAuditMax));
    q.addBindValue(cutAtCodePoint(entry.clientName, kPeerTextAuditMax));
    q.addBindValue(cutAtCodePoint(entry.clientVersion, kPeerTextAuditMax));
    q.addBindValue(cutAtCodePoint(entry.tool, kPeerTextAuditMax));
    q.addBindValue(entry.args);
    q.addBindValue(entry.result);
    q.addBindValue(entry.detail);
    q.addBindValue(qlonglong(entry.durationMs));
    if (!q.exec()) {
        logWarning(QStringLiteral("McpAudit · 写入失败 · %1").arg(q.lastError().text()));
        return;
    }
    if (++m_insertsSinceTrim >= kTrimEvery) {
        m_insertsSinceTrim = 0;
        QSqlQuery trim(db);
        trim.exec(
            QStringLiteral("DELETE FROM mcp_audit WHERE id <= (SELECT MAX(id) FROM mcp_audit) - %1").arg(kKeepRows));
    }
}

QList<McpAuditEntry> McpAuditStore::entriesFor(const QString& tool, const QString& result) const
{
    QList<McpAuditEntry> out;
    if (!m_opened)
        return out;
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
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    q.prepare(QLatin1String(kSelectColumns) + QStringLiteral("ORDER BY id DESC LIMIT ?"));
    q.addBindValue(count);
    if (!q.exec())
        return out;
    while (q.next())
        out.append(entryFromRow(q));
    return out;
}

} // namespace orvanta::mcp
