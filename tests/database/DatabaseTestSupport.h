#pragma once

// Helpers shared by the database tests: a private database file per test and the log lines
// written since a given point.

#include "core/Singleton.h"
#include "database/DatabaseManager.h"
#include "database/MigrationRunner.h"
#include "support/LogCapture.h"

#include <QSqlQuery>
#include <QTemporaryDir>

namespace orvanta::test {

// Points the process-wide manager at a new file in `dir` and migrates it to the latest version.
inline bool openFreshDatabase(const QTemporaryDir& dir, const QString& name = QStringLiteral("orvanta.db"))
{
    auto& manager = Singleton<database::DatabaseManager>::instance();
    manager.shutdown();
    if (!manager.initialize(dir.filePath(name)))
        return false;
    return database::MigrationRunner::run(manager.diskDatabase());
}

// The first column of the first row of `sql` on the calling thread's connection.
inline QVariant scalar(const QString& sql)
{
    QSqlQuery query(Singleton<database::DatabaseManager>::instance().diskDatabase());
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace orvanta::test
