#pragma once

#include "database/Migration.h"

namespace orvanta::database {

// The schema steps of "orvanta.db", one class per user version. Registered in order by
// MigrationRunner::registerAll.

class Migration_001_Init : public Migration {
public:
    int version() const override { return 1; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

// Alters recordings, so it depends on step 1.
class Migration_002_ChaptersSummary : public Migration {
public:
    int version() const override { return 2; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

class Migration_003_CutDecisions : public Migration {
public:
    int version() const override { return 3; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

// Also alters recordings, besides adding a table of its own.
class Migration_004_Alignment : public Migration {
public:
    int version() const override { return 4; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

class Migration_005_Favorite : public Migration {
public:
    int version() const override { return 5; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

// Depends on recording_marks from step 1.
class Migration_006_MarkKind : public Migration {
public:
    int version() const override { return 6; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

// Depends on subtitles from step 1; no later step touches that table in between.
class Migration_007_SubtitleWords : public Migration {
public:
    int version() const override { return 7; }
    QString description() const override;
    void up(QSqlDatabase& db) override;
    void down(QSqlDatabase& db) override;
};

} // namespace orvanta::database
