#pragma once

#include <QSqlDatabase>
#include <QString>

namespace orvanta::database {

// One numbered step of the schema. Stateless; run by MigrationRunner inside a transaction.
class Migration {
public:
    virtual ~Migration() = default;
    virtual int version() const = 0;
    virtual QString description() const = 0;
    virtual void up(QSqlDatabase& db) = 0;
    virtual void down(QSqlDatabase& db) = 0;

protected:
    // Runs one statement; throws std::runtime_error with the UTF-8 text
    // "Migration SQL 失败: <driver error> · sql=<sql>" when it fails.
    void execute(QSqlDatabase& db, const QString& sql);
};

} // namespace orvanta::database
