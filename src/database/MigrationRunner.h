#pragma once

#include "database/Migration.h"

#include <QSqlDatabase>

#include <memory>
#include <vector>

namespace orvanta::database {

// Brings "orvanta.db" to the newest schema version (7), counted in PRAGMA user_version.
// Each migration above the stored version runs in its own transaction together with the new
// user version: it commits whole or rolls back whole, and the run stops at the first failure
// (earlier migrations stay committed; the next start resumes from the first missing one).
//
// Called once on the GUI thread at start-up, with that thread's connection
// (DatabaseManager::diskDatabase()), before any other database use.
class MigrationRunner {
public:
    static constexpr int kLatestVersion = 7;

    // True when every needed migration committed (or none was needed).
    static bool run(QSqlDatabase db);

    // Appends one instance of each migration, versions 1 to 7 in ascending order.
    static void registerAll(std::vector<std::unique_ptr<Migration>>& list);

    // PRAGMA user_version; -1 when it cannot be read.
    static int currentVersion(QSqlDatabase& db);
    static void setCurrentVersion(QSqlDatabase& db, int version);

    MigrationRunner() = delete;
};

} // namespace orvanta::database
