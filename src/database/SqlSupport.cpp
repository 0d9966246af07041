/*
 * Supplies the connection, value conversions, transactions and common statements that the row
 * types build on. Single-row work pairs selectById(), changedOneRow() and deleteById() with a
 * query on the thread's connection. Group writes go through batchWrite() or replaceAll(), which
 * open a WriteTransaction, call the caller's binder before each execution and commit at the end. A
 * WriteTransaction sends ROLLBACK only while it is active, so an early return after begin() undoes
 * the work. Errors are mostly logged here under texts passed in by the caller.
 */
#include "database/SqlSupport.h"

#include "core/Logger.h"
#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/QueryBuilder.h"

#include <QSqlError>
#include <QTimeZone>

namespace orvanta::database::detail {

QSqlDatabase connection() { return Singleton<DatabaseManager>::instance().diskDatabase(); }

// A typed but null QVariant is bound as SQL NULL, so a null QString and an empty one are stored
// alike.
QVariant textOrNull(const QString& text)
{
    if (text.isEmpty())
        return QVariant(QMetaType::fromType<QString>());
    return text;
}

QVariant requiredText(const QString& text) { return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text); }

// Must be asked right after the exec of that same query. SQLite counts a matched row as changed
// even when the new values equal the old ones, so saving unmodified data still gives true.
bool changedOneRow(const QSqlQuery& query, const QString& what, int id)
{
    if (query.numRowsAffected() > 0)
        return true;
    logError(QStringLiteral("%1 没有更新任何行 · id=%2（该行已不存在）").arg(what).arg(id));
    return false;
}

QDateTime utcTimestamp(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    const QString text = value.toString().trimmed();
    // SQLite's CURRENT_TIMESTAMP form, read straight as UTC: going through local time looks the
    // zone up (a file status call) for every value, and lists read thousands of rows.
    if (text.size() == 19 && text.at(10) == QLatin1Char(' ')) {
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        const QTime clock = QTime::fromString(text.mid(11), Qt::ISODate);
        if (date.isValid() && clock.isValid())
            return QDateTime(date, clock, Qt::UTC);
    }
    // Other forms land here. Text without a zone is parsed as local time, but its clock reading is
    // already UTC, so it is relabelled without shifting. Text with an offset is converted:
    // 03:04:05+02:00 becomes 01:04:05 UTC.
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return QDateTime();
    if (time.timeSpec() == Qt::LocalTime)
        return QDateTime(time.date(), time.time(), Qt::UTC);
    return time.toUTC();
}

// A QSqlDatabase is a handle, so the copy kept here refers to the same connection as the caller's,
// and statements run on that one belong to this transaction.
WriteTransaction::WriteTransaction(QSqlDatabase db)
    : m_db(std::move(db))
{
}

WriteTransaction::~WriteTransaction() { rollback(); }

bool WriteTransaction::begin(QString* error)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    // Set only after BEGIN succeeded, so a failed begin() leaves nothing for the destructor to
    // roll back.
    m_active = true;
    return true;
}

bool WriteTransaction::commit(QString* error)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("COMMIT"))) {
        if (error)
            *error = query.lastError().text();
        // A failed COMMIT can leave the transaction open, for instance when the database is busy.
        // Without this rollback the connection would stay inside it and the next BEGIN would fail.
        // The error text is taken first.
        rollback();
        return false;
    }
    m_active = false;
    return true;
}

void WriteTransaction::rollback()
{
    if (!m_active)
        return;
    // Cleared before the statement runs, so an explicit rollback followed by the destructor sends
    // ROLLBACK once.
    m_active = false;
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK"));
}

int batchWrite(const BatchTexts& texts, const QString& statement, int count, const RowBinder& bind,
               OnItemFailure onFailure, QList<int>* unmatched)
{
    // Cleared ahead of the early returns, so the caller never sees indices from a previous batch.
    if (unmatched)
        unmatched->clear();
    if (count <= 0)
        return 0;
    QSqlDatabase db = connection();
    WriteTransaction transaction(db);
    QString error;
    if (!transaction.begin(&error)) {
        logError(texts.transaction + error);
        return 0;
    }
    int written = 0;
    int missing = 0;
    bool rolledBack = false;
    {
        // The inner scope destroys the prepared statement before the transaction is committed or
        // rolled back.
        QSqlQuery query(db);
        query.prepare(statement);
        for (int i = 0; i < count; ++i) {
            bind(query, i);
            if (!query.exec()) {
                logError(texts.item + query.lastError().text());
                if (onFailure == OnItemFailure::RollBack) {
                    rolledBack = true;
                    // A real SQL error ends the batch at once, so unmatched then holds only the
                    // indices found before it.
                    break;
                }
                continue;
            }
            // With three elements of which index 1 matches no row, Skip commits and gives 2, while
            // RollBack records [1] in unmatched and gives 0.
            if (query.numRowsAffected() > 0) {
                ++written;
            } else if (onFailure == OnItemFailure::RollBack) {
                // The row is gone: the batch fails whole. The others still run, so that the
                // caller learns every row that has gone, and are rolled back with the rest.
                rolledBack = true;
                ++missing;
                if (unmatched)
                    unmatched->append(i);
            }
        }
    }
    if (rolledBack) {
        if (missing > 0)
            logError(texts.item + QStringLiteral("%1 条没有匹配的行（已不存在），整批撤回").arg(missing));
        return 0; // the transaction rolls back as it goes
    }
    if (!transaction.commit(&error)) {
        logError(texts.commit + error);
        return 0;
    }
    return written;
}

// With count 0 the delete still runs and is committed, so the recording ends up without rows and
// the result is 0.
int replaceAll(const ReplaceTexts& texts, const QString& deleteSql, int recordingId, const QString& insertSql,
               int count, const RowBinder& bind)
{
    QSqlDatabase db = connection();
    WriteTransaction transaction(db);
    QString error;
    if (!transaction.begin(&error)) {
        logError(texts.transaction + error);
        return 0;
    }
    {
        QSqlQuery remove(db);
        remove.prepare(deleteSql);
        remove.addBindValue(recordingId);
        if (!remove.exec()) {
            const QString text = remove.lastError().text();
            transaction.rollback();
            logError(texts.deleteOld + text);
            return 0;
        }
        QSqlQuery insert(db);
        insert.prepare(insertSql);
        for (int i = 0; i < count; ++i) {
            bind(insert, i);
            if (!insert.exec()) {
                const QString text = insert.lastError().text();
                // Resets the failed statement so that it is no longer in use when ROLLBACK runs;
                // its error text was copied beforehand.
                insert.finish();
                transaction.rollback();
                logError(texts.item + text);
                return 0;
            }
        }
    }
    if (!transaction.commit(&error)) {
        logError(texts.commit + error);
        return 0;
    }
    return count;
}

QHash<int, int> countsByRecording(const QString& sql, const QString& errorText)
{
    QHash<int, int> counts;
    QSqlQuery query(connection());
    if (!query.exec(sql)) {
        logError(errorText + query.lastError().text());
        return counts;
    }
    while (query.next())
        counts.insert(query.value(0).toInt(), query.value(1).toInt());
    return counts;
}

QSqlQuery selectByRecording(const QString& table, const QString& orderColumn, int recordingId)
{
    return QueryBuilder(table)
        .where(QStringLiteral("recording_id"), QStringLiteral("="), recordingId)
        .orderBy(orderColumn, Qt::AscendingOrder)
        .exec(connection());
}

// Meant to be called after the read loop, because next() gives false both at the end of the rows
// and on an error.
QString readFailure(const QSqlQuery& query)
{
    if (query.lastError().type() != QSqlError::NoError)
        return query.lastError().text();
    if (!query.isActive())
        return QStringLiteral("查询未执行");
    return QString();
}

// The query is left on the found row, so the caller can read its values directly.
bool selectById(QSqlQuery& query, const QString& sql, int id)
{
    query.prepare(sql);
    query.addBindValue(id);
    return query.exec() && query.next();
}

// True means that the statement ran, not that a row existed.
bool deleteById(const QString& sql, int id, const QString& errorText)
{
    QSqlQuery query(connection());
    query.prepare(sql);
    query.addBindValue(id);
    if (!query.exec()) {
        logError(errorText + query.lastError().text());
        return false;
    }
    return true;
}

} // namespace orvanta::database::detail
