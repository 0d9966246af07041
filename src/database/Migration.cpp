/*
 * Runs one schema statement and turns a driver failure into an exception, which is what makes
 * MigrationRunner::run roll the migration's transaction back.
 */
#include "database/Migration.h"

#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace orvanta::database {

void Migration::execute(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return;
    const QString text = QStringLiteral("Migration SQL 失败: ") + query.lastError().text() + QStringLiteral(" · sql=") + sql;
    throw std::runtime_error(text.toUtf8().toStdString());
}

} // namespace orvanta::database
