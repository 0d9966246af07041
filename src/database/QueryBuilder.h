#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace orvanta::database {

// Composes one SELECT over one table from chained calls and runs it on a connection of the
// calling thread. Values always travel as bound "?" parameters. Table, column and order names
// and operators must be this program's own constants: a name that is not a plain identifier
// (letters, digits, underscore; not starting with a digit) or an operator outside the fixed set
// (=, !=, <>, <, <=, >, >=, LIKE, NOT LIKE) is refused with an Error log line, and the builder
// then runs nothing (exec gives an unexecuted query without rows, count gives -1, toSql an empty
// text). whereRaw takes SQL text that must likewise be a constant of the program.
//
// A value object used on one thread; toSql, exec and count never change it.
class QueryBuilder {
public:
    struct Condition {
        QString column;
        QString op;
        QVariant value;
        bool raw = false;
        QString rawSql;
        QList<QVariant> rawValues;
    };

    explicit QueryBuilder(const QString& table);

    // Replaces the column list; an empty list restores "*".
    QueryBuilder& select(const QList<QString>& columns);
    QueryBuilder& where(const QString& column, const QString& op, const QVariant& value);
    // where(column, "LIKE", pattern); the pattern is used as given.
    QueryBuilder& whereLike(const QString& column, const QString& pattern);
    QueryBuilder& whereRaw(const QString& sql, const QList<QVariant>& bindings);
    // One order column; a later call replaces it.
    QueryBuilder& orderBy(const QString& column, Qt::SortOrder order = Qt::AscendingOrder);
    // Values of 0 or below mean none.
    QueryBuilder& limit(int n);
    QueryBuilder& offset(int n);

    bool isValid() const { return m_valid; }
    QString toSql() const;
    QList<QVariant> bindings() const;

    // Prepares, binds and executes; step through the rows with next(). On failure the error
    // is logged and the returned query yields no rows.
    QSqlQuery exec(QSqlDatabase db) const;
    // Number of matching rows (order, limit and offset ignored), or -1 on failure.
    int count(QSqlDatabase db) const;

    static bool isIdentifier(const QString& name);
    static bool isAllowedOperator(const QString& op);

private:
    QString buildSelect(const QString& selectOverride) const;
    void collectBindings(QList<QVariant>& out) const;
    bool checkIdentifier(const QString& name);

    QString m_table;
    QList<QString> m_columns { QStringLiteral("*") };
    QList<Condition> m_conditions;
    QString m_orderColumn;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    int m_limit = -1;
    int m_offset = -1;
    bool m_valid = true;
};

} // namespace orvanta::database
