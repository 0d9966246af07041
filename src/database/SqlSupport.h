#pragma once

// Helpers shared by the row types of this folder; not for use outside it.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>

namespace orvanta::database::detail {

// The thread's connection (DatabaseManager::diskDatabase()).
QSqlDatabase connection();

// SQL NULL for an empty text, else the text.
QVariant textOrNull(const QString& text);

// A text for a NOT NULL column: '' for a null QString (which Qt would bind as SQL NULL).
QVariant requiredText(const QString& text);

// After an UPDATE of one row by id: true when it changed a row; otherwise logs
// "<what> 没有更新任何行 · id=<id>" (the row is gone) and gives false.
bool changedOneRow(const QSqlQuery& query, const QString& what, int id);

// A time column as written by SQLite's CURRENT_TIMESTAMP ("YYYY-MM-DD HH:MM:SS", UTC);
// invalid for NULL or unreadable text.
QDateTime utcTimestamp(const QVariant& value);

// A write transaction on one connection, begun with BEGIN IMMEDIATE so that it takes the write
// lock at once (waiting up to the busy timeout) instead of failing half-way when another
// connection wrote in between. Rolled back when it goes out of scope uncommitted.
class WriteTransaction {
public:
    explicit WriteTransaction(QSqlDatabase db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    bool begin(QString* error);
    bool commit(QString* error);
    void rollback();

private:
    QSqlDatabase m_db;
    bool m_active = false;
};

// Log texts of one batch operation, each followed by the driver's error text.
struct BatchTexts {
    QString transaction;
    QString item;
    QString commit;
};

using RowBinder = std::function<void(QSqlQuery& query, int index)>;

// What a failing element does to the rest of a batch: it is logged and skipped and the others
// are committed, or it rolls the whole batch back. Under RollBack a statement that changes no
// row (its row has gone) fails the batch too.
enum class OnItemFailure { Skip, RollBack };

// Runs `statement` once per element (0..count-1) inside one transaction. An element counts
// only when its statement changed a row; a failing element is logged and, by `onFailure`,
// skipped or the end of the batch (rolled back, 0). Under RollBack every element runs even
// after one matched no row, `unmatched` (when given) gets the indices of those that matched
// none, and the batch is rolled back (0). A failed commit rolls back and gives 0. An empty
// batch gives 0 without touching the database.
int batchWrite(const BatchTexts& texts, const QString& statement, int count, const RowBinder& bind,
               OnItemFailure onFailure = OnItemFailure::Skip, QList<int>* unmatched = nullptr);

// The ids (first members) of the (id, value) pairs at `indices`: the rows a batch found gone.
template <typename T> QList<int> idsAt(const QList<std::pair<int, T>>& pairs, const QList<int>& indices)
{
    QList<int> ids;
    ids.reserve(indices.size());
    for (int index : indices)
        ids.append(pairs.at(index).first);
    return ids;
}

// Log texts of a replacement of all child rows of one recording.
struct ReplaceTexts {
    QString transaction;
    QString deleteOld;
    QString item;
    QString commit;
};

// Deletes the recording's rows with `deleteSql` (one bound value: the recording id) and
// inserts `count` new rows with `insertSql`, all in one transaction and all or nothing: any
// failure rolls back, keeps the old rows and gives 0. Gives `count` on success.
int replaceAll(const ReplaceTexts& texts, const QString& deleteSql, int recordingId, const QString& insertSql,
               int count, const RowBinder& bind);

// Runs a fixed "SELECT recording_id, COUNT(*) ... GROUP BY recording_id" statement.
QHash<int, int> countsByRecording(const QString& sql, const QString& errorText);

// Selects the recording's rows of `table` ordered by `orderColumn` ascending.
QSqlQuery selectByRecording(const QString& table, const QString& orderColumn, int recordingId);

// Empty when `query` ran and was read to its end without an error, else the driver's text
// (or a note that the query never ran).
QString readFailure(const QSqlQuery& query);

// Runs a one-row SELECT by id; true when a row is current.
bool selectById(QSqlQuery& query, const QString& sql, int id);

// Runs a DELETE by id; logs `errorText` + driver text on failure.
bool deleteById(const QString& sql, int id, const QString& errorText);

} // namespace orvanta::database::detail
