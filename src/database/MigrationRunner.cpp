/*
 * Reads the stored schema version once, then walks the registered migrations in order and applies
 * those above it, each in a transaction that also carries its new version number. A failure
 * arrives either as a false return from the driver or as an exception from Migration::execute;
 * both end the run with false.
 */
#include "database/MigrationRunner.h"

#include "core/Logger.h"
#include "database/Migrations.h"

#include <QSqlError>
#include <QSqlQuery>

#include <exception>

namespace orvanta::database {

// The order here is the order of execution, since run() does not sort: a new migration goes at the
// end, with kLatestVersion raised to match.
void MigrationRunner::registerAll(std::vector<std::unique_ptr<Migration>>& list)
{
    list.push_back(std::make_unique<Migration_001_Init>());
    list.push_back(std::make_unique<Migration_002_ChaptersSummary>());
    list.push_back(std::make_unique<Migration_003_CutDecisions>());
    list.push_back(std::make_unique<Migration_004_Alignment>());
    list.push_back(std::make_unique<Migration_005_Favorite>());
    list.push_back(std::make_unique<Migration_006_MarkKind>());
    list.push_back(std::make_unique<Migration_007_SubtitleWords>());
}

int MigrationRunner::currentVersion(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

void MigrationRunner::setCurrentVersion(QSqlDatabase& db, int version)
{
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

bool MigrationRunner::run(QSqlDatabase db)
{
    std::vector<std::unique_ptr<Migration>> migrations;
    registerAll(migrations);
    QSqlQuery versionQuery(db);
    if (!versionQuery.exec(QStringLiteral("PRAGMA user_version")) || !versionQuery.next()) {
        // Not "version 0": migrating a file that cannot be read would only pile up errors.
        logError(QStringLiteral("MigrationRunner 读不了数据库版本 · ") + versionQuery.lastError().text());
        return false;
    }
    const int startVersion = versionQuery.value(0).toInt();
    logInfo(QStringLiteral("MigrationRunner 启动 · currentVersion=%1 · 注册迁移=%2 项")
                .arg(startVersion)
                .arg(int(migrations.size())));

    for (const auto& migration : migrations) {
        const int version = migration->version();
        // A database at version 4 skips 1 to 4 and runs 5, 6 and 7; startVersion is not read again
        // inside the loop.
        if (startVersion >= version)
            continue;
        logInfo(QStringLiteral("Migration %1 · %2 · 开始").arg(QString::number(version), migration->description()));
        if (!db.transaction()) {
            logError(QStringLiteral("Migration %1 transaction() 失败 · ").arg(version) + db.lastError().text());
            return false;
        }
        try {
            migration->up(db);
            // user_version is stored in the database file itself, so a rollback restores the old
            // number together with the old tables.
            setCurrentVersion(db, version);
            if (!db.commit()) {
                logError(QStringLiteral("Migration %1 commit() 失败 · ").arg(version) + db.lastError().text());
                db.rollback();
                return false;
            }
        } catch (const std::exception& e) {
            logError(QStringLiteral("Migration %1 异常 · %2").arg(QString::number(version), QString::fromUtf8(e.what())));
            db.rollback();
            return false;
        }
        logInfo(QStringLiteral("Migration %1 完成").arg(version));
    }

    logInfo(QStringLiteral("MigrationRunner 全部完成 · finalVersion=%1").arg(currentVersion(db)));
    return true;
}

} // namespace orvanta::database
