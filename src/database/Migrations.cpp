/*
 * Holds the SQL that builds the schema step by step: the first step creates recordings and two
 * tables that hang from it, the later ones add tables and columns. Statements go through
 * Migration::execute, which throws on failure, so the rest of an up() is skipped and the runner
 * undoes the step. Child tables refer to recordings(id) with ON DELETE CASCADE, which SQLite
 * honours only on a connection with foreign keys on. A step already applied is not run again, so a
 * schema change belongs in a new step, not in an edit of an old one.
 */
#include "database/Migrations.h"

namespace orvanta::database {

// ---- 1: recordings, recording_marks, subtitles ----

QString Migration_001_Init::description() const
{
    return QStringLiteral("初始 schema · recordings / recording_marks / subtitles");
}

// file_path is UNIQUE, so a second row for the same path is rejected even when the first one is
// merely flagged in is_deleted. AUTOINCREMENT keeps the id of a deleted row from being given out
// again. The region columns may be NULL, which is how a recording without a region is stored.
void Migration_001_Init::up(QSqlDatabase& db)
{
    execute(db, QStringLiteral(R"(CREATE TABLE recordings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- file
    file_path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    thumbnail_path TEXT,
    -- recording metadata
    capture_mode TEXT NOT NULL,
    monitor_index INTEGER NOT NULL DEFAULT -1,
    region_x INTEGER,
    region_y INTEGER,
    region_w INTEGER,
    region_h INTEGER,
    window_title TEXT,
    audio_source TEXT NOT NULL,
    video_encoder TEXT NOT NULL,
    container TEXT NOT NULL,
    has_camera_pip INTEGER NOT NULL DEFAULT 0,
    has_keystroke INTEGER NOT NULL DEFAULT 0,
    -- user edits
    title TEXT,
    tags TEXT,
    notes TEXT,
    -- timestamps and soft delete
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    is_deleted INTEGER NOT NULL DEFAULT 0
))"));
    execute(db, QStringLiteral("CREATE INDEX idx_recordings_created  ON recordings(created_at DESC)"));
    execute(db, QStringLiteral("CREATE INDEX idx_recordings_duration ON recordings(duration_ms)"));
    execute(db, QStringLiteral("CREATE INDEX idx_recordings_deleted  ON recordings(is_deleted)"));
    execute(db, QStringLiteral(R"(CREATE TABLE recording_marks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recording_id INTEGER NOT NULL,
    offset_ms INTEGER NOT NULL,
    label TEXT,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
))"));
    // With recording_id first and offset_ms second, one index both finds a recording's marks and
    // gives them in time order. It also serves the search for child rows that a cascading delete
    // makes.
    execute(db, QStringLiteral("CREATE INDEX idx_marks_recording ON recording_marks(recording_id, offset_ms)"));
    // raw_text is required while polished_text may stay NULL, so a subtitle can be stored before
    // it has a polished text.
    execute(db, QStringLiteral(R"(CREATE TABLE subtitles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recording_id INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    raw_text TEXT NOT NULL,
    polished_text TEXT,
    provider TEXT,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
))"));
    execute(db, QStringLiteral("CREATE INDEX idx_subtitles_recording ON subtitles(recording_id, start_ms)"));
}

// Children go before their parent: with foreign keys on, dropping recordings first would make
// SQLite delete its rows one by one and cascade into the other two tables. The indexes disappear
// with their tables.
void Migration_001_Init::down(QSqlDatabase& db)
{
    execute(db, QStringLiteral("DROP TABLE IF EXISTS subtitles"));
    execute(db, QStringLiteral("DROP TABLE IF EXISTS recording_marks"));
    execute(db, QStringLiteral("DROP TABLE IF EXISTS recordings"));
}

// ---- 2: chapters, recordings.summary ----

QString Migration_002_ChaptersSummary::description() const
{
    return QStringLiteral("AI 内容理解 · chapters 表 + recordings.summary 字段");
}

void Migration_002_ChaptersSummary::up(QSqlDatabase& db)
{
    execute(db, QStringLiteral(R"(CREATE TABLE chapters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recording_id INTEGER NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    title TEXT NOT NULL,
    provider TEXT,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
))"));
    execute(db, QStringLiteral("CREATE INDEX idx_chapters_recording ON chapters(recording_id, start_ms)"));
    // Existing rows get NULL in both new columns, which Recording::loadFromQuery turns into empty
    // text.
    execute(db, QStringLiteral("ALTER TABLE recordings ADD COLUMN summary TEXT"));
    execute(db, QStringLiteral("ALTER TABLE recordings ADD COLUMN summary_level TEXT"));
}

// Takes back the table and, with it, its index; the two columns stay in recordings.
void Migration_002_ChaptersSummary::down(QSqlDatabase& db)
{
    execute(db, QStringLiteral("DROP TABLE IF EXISTS chapters"));
}

// ---- 3: cut_decisions (edit decision list) ----

QString Migration_003_CutDecisions::description() const
{
    return QStringLiteral("AI 剪辑器 · cut_decisions 表 (EDL)");
}

void Migration_003_CutDecisions::up(QSqlDatabase& db)
{
    // A row inserted without confidence or accepted takes 1.0 and 1. The table does not require
    // seq to be unique within a recording: the index below speeds up reading in seq order but
    // would let two rows share a number.
    execute(db, QStringLiteral(R"(CREATE TABLE cut_decisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recording_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    decision_type TEXT NOT NULL,
    start_ms INTEGER NOT NULL,
    end_ms INTEGER NOT NULL,
    reason TEXT,
    confidence REAL NOT NULL DEFAULT 1.0,
    accepted INTEGER NOT NULL DEFAULT 1,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
))"));
    execute(db, QStringLiteral("CREATE INDEX idx_cut_recording ON cut_decisions(recording_id, seq)"));
}

void Migration_003_CutDecisions::down(QSqlDatabase& db)
{
    execute(db, QStringLiteral("DROP TABLE IF EXISTS cut_decisions"));
}

// ---- 4: recordings.script_path, alignment_findings ----

QString Migration_004_Alignment::description() const
{
    return QStringLiteral("L4 脚本对齐 · recordings.script_path + alignment_findings 表");
}

void Migration_004_Alignment::up(QSqlDatabase& db)
{
    execute(db, QStringLiteral("ALTER TABLE recordings ADD COLUMN script_path TEXT"));
    execute(db, QStringLiteral(R"(CREATE TABLE alignment_findings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recording_id INTEGER NOT NULL,
    finding_type TEXT NOT NULL,
    outline_point TEXT,
    detail TEXT,
    severity TEXT,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
))"));
    // Findings carry no time or sequence column, so the index covers the recording alone.
    execute(db, QStringLiteral("CREATE INDEX idx_align_recording ON alignment_findings(recording_id)"));
}

void Migration_004_Alignment::down(QSqlDatabase& db)
{
    execute(db, QStringLiteral("DROP TABLE IF EXISTS alignment_findings"));
}

// ---- 5: recordings.is_favorite ----

QString Migration_005_Favorite::description() const { return QStringLiteral("收藏 · recordings.is_favorite"); }

void Migration_005_Favorite::up(QSqlDatabase& db)
{
    // SQLite adds a NOT NULL column to a table only with a default that is not NULL; existing
    // recordings therefore start as 0, not favorite.
    execute(db, QStringLiteral("ALTER TABLE recordings ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0"));
    execute(db, QStringLiteral("CREATE INDEX idx_recordings_favorite ON recordings(is_favorite)"));
}

void Migration_005_Favorite::down(QSqlDatabase& db)
{
    execute(db, QStringLiteral("DROP INDEX IF EXISTS idx_recordings_favorite"));
}

// ---- 6: recording_marks.kind ----

QString Migration_006_MarkKind::description() const { return QStringLiteral("打点类型 · recording_marks.kind"); }

void Migration_006_MarkKind::up(QSqlDatabase& db)
{
    // Marks that exist before this step become 'chapter', a value the CHECK accepts. The
    // comparison is exact, so 'Cut' or an empty text makes the insert or update fail; a further
    // kind needs a new migration that widens the list.
    execute(db, QStringLiteral("ALTER TABLE recording_marks ADD COLUMN kind TEXT NOT NULL DEFAULT 'chapter' "
                               "CHECK (kind IN ('chapter','cut','highlight'))"));
}

// Leaves the column in place, so the schema is the same before and after this call.
void Migration_006_MarkKind::down(QSqlDatabase&) { }

// ---- 7: subtitles.words_json ----

QString Migration_007_SubtitleWords::description() const
{
    return QStringLiteral("字幕逐字时间戳 · subtitles.words_json");
}

void Migration_007_SubtitleWords::up(QSqlDatabase& db)
{
    // May be NULL, so subtitles stored before this step stay valid without word data.
    execute(db, QStringLiteral("ALTER TABLE subtitles ADD COLUMN words_json TEXT"));
}

void Migration_007_SubtitleWords::down(QSqlDatabase&) { }

} // namespace orvanta::database
