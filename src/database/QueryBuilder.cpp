/*
 * Collects the parts of a SELECT, checks names and operators as they arrive, and builds the SQL
 * text only when toSql(), exec() or count() asks for it. One flag, m_valid, carries the outcome of
 * the checks: once false it stays false, so a chain can run on after a bad name and is refused at
 * the end. buildSelect() writes the ? marks and collectBindings() supplies their values from the
 * same condition list in the same order, which keeps each mark paired with its value.
 */
#include "database/QueryBuilder.h"

#include "core/Logger.h"
#include "core/PeerText.h"

#include <QRegularExpression>
#include <QSqlError>

namespace orvanta::database {

namespace {

const QString kStar = QStringLiteral("*");

} // namespace

QueryBuilder::QueryBuilder(const QString& table)
    : m_table(table)
{
    // m_table is already set here, which matters because the log line in checkIdentifier() reads
    // it.
    checkIdentifier(table);
}

bool QueryBuilder::isIdentifier(const QString& name)
{
    // The anchored pattern has to match the whole name: "title" passes, while "title x", "r.title"
    // and an empty name fail. The expression is built once and shared by later calls.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*")));
    return pattern.match(name).hasMatch();
}

bool QueryBuilder::isAllowedOperator(const QString& op)
{
    // The comparison is exact, including case: "LIKE" is accepted, "like" is not.
    static const QList<QString> allowed { QStringLiteral("="), QStringLiteral("!="), QStringLiteral("<>"),
                                          QStringLiteral("<"), QStringLiteral("<="), QStringLiteral(">"),
                                          QStringLiteral(">="), QStringLiteral("LIKE"), QStringLiteral("NOT LIKE") };
    return allowed.contains(op);
}

bool QueryBuilder::checkIdentifier(const QString& name)
{
    if (isIdentifier(name))
        return true;
    logError(QStringLiteral("QueryBuilder 拒绝非法标识符 · table=%1 · name=%2")
                 .arg(peerTextForLog(m_table), peerTextForLog(name)));
    m_valid = false;
    return false;
}

QueryBuilder& QueryBuilder::select(const QList<QString>& columns)
{
    if (columns.isEmpty()) {
        m_columns = { kStar };
        return *this;
    }
    for (const QString& column : columns) {
        // "*" is no identifier, so it is let past the check.
        if (column != kStar)
            checkIdentifier(column);
    }
    // The list is kept even when a column was refused; m_valid then stops buildSelect() before it
    // reads the list.
    m_columns = columns;
    return *this;
}

QueryBuilder& QueryBuilder::where(const QString& column, const QString& op, const QVariant& value)
{
    checkIdentifier(column);
    if (!isAllowedOperator(op)) {
        logError(QStringLiteral("QueryBuilder 拒绝非法运算符 · table=%1 · op=%2")
                     .arg(peerTextForLog(m_table), peerTextForLog(op)));
        m_valid = false;
    }
    Condition condition;
    condition.column = column;
    condition.op = op;
    condition.value = value;
    m_conditions.append(condition);
    return *this;
}

QueryBuilder& QueryBuilder::whereLike(const QString& column, const QString& pattern)
{
    return where(column, QStringLiteral("LIKE"), QVariant(pattern));
}

// Nothing is checked here. The text must hold exactly as many ? marks as there are bindings, or
// the values of later conditions move onto the wrong marks.
QueryBuilder& QueryBuilder::whereRaw(const QString& sql, const QList<QVariant>& bindings)
{
    Condition condition;
    condition.raw = true;
    condition.rawSql = sql;
    condition.rawValues = bindings;
    m_conditions.append(condition);
    return *this;
}

QueryBuilder& QueryBuilder::orderBy(const QString& column, Qt::SortOrder order)
{
    checkIdentifier(column);
    m_orderColumn = column;
    m_order = order;
    return *this;
}

QueryBuilder& QueryBuilder::limit(int n)
{
    m_limit = n;
    return *this;
}

QueryBuilder& QueryBuilder::offset(int n)
{
    m_offset = n;
    return *this;
}

// For example, select({"id", "title"}), where("is_deleted", "=", 0), orderBy("created_at",
// Qt::DescendingOrder) and offset(20) on recordings give "SELECT id, title FROM recordings WHERE
// is_deleted = ? ORDER BY created_at DESC LIMIT -1 OFFSET 20". A non-empty selectOverride replaces
// the column list.
QString QueryBuilder::buildSelect(const QString& selectOverride) const
{
    if (!m_valid)
        return QString();
    QString sql = QStringLiteral("SELECT ");
    sql += selectOverride.isEmpty() ? m_columns.join(QStringLiteral(", ")) : selectOverride;
    sql += QStringLiteral(" FROM ") + m_table;
    if (!m_conditions.isEmpty()) {
        QStringList parts;
        for (const Condition& c : m_conditions) {
            // The parentheses keep an OR inside the raw text together: without them "a = ? OR b =
            // ?" joined by AND to a further condition would group differently.
            if (c.raw)
                parts.append(QLatin1Char('(') + c.rawSql + QLatin1Char(')'));
            else
                parts.append(c.column + QLatin1Char(' ') + c.op + QStringLiteral(" ?"));
        }
        sql += QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    }
    // COUNT(*) gives a single row, so an OFFSET would skip the count itself and a LIMIT would not
    // reduce it.
    if (selectOverride.isEmpty()) {
        if (!m_orderColumn.isEmpty())
            sql += QStringLiteral(" ORDER BY ") + m_orderColumn
                + (m_order == Qt::DescendingOrder ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        if (m_limit > 0)
            sql += QStringLiteral(" LIMIT ") + QString::number(m_limit);
        else if (m_offset > 0)
            sql += QStringLiteral(" LIMIT -1"); // SQLite accepts OFFSET only after a LIMIT; -1 means none
        if (m_offset > 0)
            sql += QStringLiteral(" OFFSET ") + QString::number(m_offset);
    }
    return sql;
}

void QueryBuilder::collectBindings(QList<QVariant>& out) const
{
    for (const Condition& c : m_conditions) {
        // A raw condition adds its values one by one, as one list entry per mark.
        if (c.raw)
            out.append(c.rawValues);
        else
            out.append(c.value);
    }
}

QString QueryBuilder::toSql() const { return buildSelect(QString()); }

QList<QVariant> QueryBuilder::bindings() const
{
    QList<QVariant> out;
    collectBindings(out);
    return out;
}

// next() is false both after a failure and for an empty result; isActive() on the returned query
// tells the two apart.
QSqlQuery QueryBuilder::exec(QSqlDatabase db) const
{
    QSqlQuery query(db);
    if (!m_valid) {
        logError(
            QStringLiteral("QueryBuilder 拒绝执行 · table=%1 · 含非法标识符或运算符").arg(peerTextForLog(m_table)));
        return query;
    }
    const QString sql = buildSelect(QString());
    if (!query.prepare(sql)) {
        logError(QStringLiteral("QueryBuilder prepare 失败 · ") + query.lastError().text() + QStringLiteral(" · sql=")
                 + sql);
        return query;
    }
    QList<QVariant> values;
    collectBindings(values);
    // addBindValue() fills the marks from left to right, so this order must be that of the WHERE
    // parts.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        logError(QStringLiteral("QueryBuilder exec 失败 · ") + query.lastError().text() + QStringLiteral(" · sql=") + sql);
    return query;
}

int QueryBuilder::count(QSqlDatabase db) const
{
    if (!m_valid) {
        logError(
            QStringLiteral("QueryBuilder 拒绝执行 · table=%1 · 含非法标识符或运算符").arg(peerTextForLog(m_table)));
        return -1;
    }
    QSqlQuery query(db);
    if (!query.prepare(buildSelect(QStringLiteral("COUNT(*)")))) {
        logError(QStringLiteral("QueryBuilder count prepare 失败 · ") + query.lastError().text());
        return -1;
    }
    QList<QVariant> values;
    collectBindings(values);
    for (const QVariant& value : values)
        query.addBindValue(value);
    // An aggregate without GROUP BY yields one row even when nothing matches, so a missing row
    // counts as failure and a true zero is returned as 0, not -1.
    if (!query.exec() || !query.next()) {
        logError(QStringLiteral("QueryBuilder count exec 失败 · ") + query.lastError().text());
        return -1;
    }
    return query.value(0).toInt();
}

} // namespace orvanta::database
