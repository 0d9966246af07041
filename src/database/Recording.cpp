/*
 * Maps a Recording to its row in recordings: reads fill the fields by column name, while store()
 * writes them by position through two fixed statements. Deletion has two stages: remove() only
 * flags the row, which hides it from fetchRecent(), and hardRemove() deletes it. The summary, its
 * level and the script path are read with the row but not written by store(); the update functions
 * that take a row id write them. Those functions change the database alone, so an object already
 * loaded keeps its old values.
 */
#include "database/Recording.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>
#include <QSqlRecord>

namespace orvanta::database {

using detail::connection;
using detail::requiredText;
using detail::textOrNull;

namespace {

// Takes 22 values: twenty from file_path to notes, then is_deleted and is_favorite. SQLite fills
// in both timestamps, in UTC.
const QString kInsertRecording = QStringLiteral(
    "INSERT INTO recordings (file_path, file_name, file_size, duration_ms, thumbnail_path, capture_mode, "
    "monitor_index, region_x, region_y, region_w, region_h, window_title, audio_source, video_encoder, "
    "container, has_camera_pip, has_keystroke, title, tags, notes, created_at, updated_at, is_deleted, "
    "is_favorite) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, ?, ?)");

// The first 22 marks stand for the same fields in the same order as in the insert, so store()
// binds both statements with one sequence; the 23rd is the id. created_at is left out and keeps
// its first value.
const QString kUpdateRecording = QStringLiteral(
    "UPDATE recordings SET file_path = ?, file_name = ?, file_size = ?, duration_ms = ?, thumbnail_path = ?, "
    "capture_mode = ?, monitor_index = ?, region_x = ?, region_y = ?, region_w = ?, region_h = ?, "
    "window_title = ?, audio_source = ?, video_encoder = ?, container = ?, has_camera_pip = ?, "
    "has_keystroke = ?, title = ?, tags = ?, notes = ?, updated_at = CURRENT_TIMESTAMP, is_deleted = ?, "
    "is_favorite = ? WHERE id = ?");

// The SQL must have exactly one ? mark, for the limit. A failure gives an empty list, just as an
// empty table does; only the log line tells them apart.
QList<Recording> fetchList(const QString& sql, int limit, const QString& errorText)
{
    QList<Recording> list;
    QSqlQuery query(connection());
    query.prepare(sql);
    query.addBindValue(limit);
    if (!query.exec()) {
        logError(errorText + query.lastError().text());
        return list;
    }
    while (query.next()) {
        Recording recording;
        recording.loadFromQuery(query);
        list.append(recording);
    }
    return list;
}

// The values must follow the order of the marks. True means that the statement ran: the number of
// changed rows is not examined, so an id without a row also gives true.
bool runUpdate(const QString& sql, const QList<QVariant>& values, const QString& errorText)
{
    QSqlQuery query(connection());
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        logError(errorText + query.lastError().text());
        return false;
    }
    return true;
}

} // namespace

void Recording::loadFromQuery(QSqlQuery& query)
{
    // The columns are looked up in one record: query.value(name) builds the whole record anew
    // for every column it is asked for, which made a listing of 1000 rows take 80 ms.
    const QSqlRecord record = query.record();
    // A name missing from the result has index -1 and yields an invalid value, read as 0 or empty
    // text. The query therefore has to select all columns named below, as SELECT * does once
    // migration 5 has added is_favorite.
    const auto column = [&query, &record](const QString& name) { return query.value(record.indexOf(name)); };
    id = column(QStringLiteral("id")).toInt();
    filePath = column(QStringLiteral("file_path")).toString();
    fileName = column(QStringLiteral("file_name")).toString();
    fileSize = column(QStringLiteral("file_size")).toLongLong();
    durationMs = column(QStringLiteral("duration_ms")).toLongLong();
    thumbnailPath = column(QStringLiteral("thumbnail_path")).toString();
    captureMode = column(QStringLiteral("capture_mode")).toString();
    monitorIndex = column(QStringLiteral("monitor_index")).toInt();
    // A NULL region reads as four zeros, which store() takes as no region and writes back as NULL.
    regionX = column(QStringLiteral("region_x")).toInt();
    regionY = column(QStringLiteral("region_y")).toInt();
    regionW = column(QStringLiteral("region_w")).toInt();
    regionH = column(QStringLiteral("region_h")).toInt();
    windowTitle = column(QStringLiteral("window_title")).toString();
    audioSource = column(QStringLiteral("audio_source")).toString();
    videoEncoder = column(QStringLiteral("video_encoder")).toString();
    container = column(QStringLiteral("container")).toString();
    hasCameraPip = column(QStringLiteral("has_camera_pip")).toInt() != 0;
    hasKeystroke = column(QStringLiteral("has_keystroke")).toInt() != 0;
    title = column(QStringLiteral("title")).toString();
    tags = column(QStringLiteral("tags")).toString();
    notes = column(QStringLiteral("notes")).toString();
    summary = column(QStringLiteral("summary")).toString();
    summaryLevel = column(QStringLiteral("summary_level")).toString();
    scriptPath = column(QStringLiteral("script_path")).toString();
    createdAt = detail::utcTimestamp(column(QStringLiteral("created_at")));
    updatedAt = detail::utcTimestamp(column(QStringLiteral("updated_at")));
    isDeleted = column(QStringLiteral("is_deleted")).toInt() != 0;
    isFavorite = column(QStringLiteral("is_favorite")).toInt() != 0;
}

// Soft-deleted rows are loaded too, with isDeleted set. When no row is found the object keeps the
// fields it had.
bool Recording::fetch(int rowId)
{
    QSqlQuery query(connection());
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM recordings WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

bool Recording::store()
{
    const bool isNew = id < 1;
    // A region counts only when both sides are positive: with a width of 640 and a height of 0,
    // all four columns become NULL, x and y included.
    const bool hasRegion = regionW > 0 && regionH > 0;
    const QVariant nullInt(QMetaType::fromType<int>());
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    query.prepare(isNew ? kInsertRecording : kUpdateRecording);
    // From here on the order of the calls is the order of the marks in both statements; a new
    // column has to be added at the same place in all three.
    query.addBindValue(requiredText(filePath));
    query.addBindValue(requiredText(fileName));
    query.addBindValue(fileSize);
    query.addBindValue(durationMs);
    query.addBindValue(textOrNull(thumbnailPath));
    query.addBindValue(requiredText(captureMode));
    query.addBindValue(monitorIndex);
    query.addBindValue(hasRegion ? QVariant(regionX) : nullInt);
    query.addBindValue(hasRegion ? QVariant(regionY) : nullInt);
    query.addBindValue(hasRegion ? QVariant(regionW) : nullInt);
    query.addBindValue(hasRegion ? QVariant(regionH) : nullInt);
    query.addBindValue(textOrNull(windowTitle));
    query.addBindValue(requiredText(audioSource));
    query.addBindValue(requiredText(videoEncoder));
    query.addBindValue(requiredText(container));
    query.addBindValue(hasCameraPip ? 1 : 0);
    query.addBindValue(hasKeystroke ? 1 : 0);
    query.addBindValue(textOrNull(title));
    query.addBindValue(textOrNull(tags));
    query.addBindValue(textOrNull(notes));
    query.addBindValue(isDeleted ? 1 : 0);
    query.addBindValue(isFavorite ? 1 : 0);
    // Only the update has a mark for the id, and it is the last one.
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("Recording::store 失败 · ") + query.lastError().text());
        return false;
    }
    // An UPDATE can succeed and still match no row, so a true result from exec() is not enough for
    // an existing recording.
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("Recording::store"), id))
        return false;
    if (isNew) {
        id = query.lastInsertId().toInt();
        // The row has been inserted by now, so the result stays true; without an id its times
        // cannot be read back.
        if (id < 1)
            return true;
    }
    // SQLite set the times inside the statement, so they are read back to bring the object in line
    // with its row. A failed read leaves the old times and does not change the result.
    QSqlQuery times(db);
    if (detail::selectById(times, QStringLiteral("SELECT created_at, updated_at FROM recordings WHERE id = ?"), id)) {
        createdAt = detail::utcTimestamp(times.value(0));
        updatedAt = detail::utcTimestamp(times.value(1));
    }
    return true;
}

// The row stays, so no cascade runs: marks, subtitles and the other child rows are kept, and the
// UNIQUE file_path remains taken.
bool Recording::remove()
{
    if (id < 1)
        return false;
    if (!runUpdate(QStringLiteral("UPDATE recordings SET is_deleted = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?"),
                   { id }, QStringLiteral("Recording::remove 软删除失败 · ")))
        return false;
    isDeleted = true;
    return true;
}

bool Recording::hardRemove()
{
    if (id < 1)
        return false;
    // This is a real DELETE, so with foreign keys on the child rows of the recording go with it.
    if (!detail::deleteById(QStringLiteral("DELETE FROM recordings WHERE id = ?"), id,
                            QStringLiteral("Recording::hardRemove 物理删除失败 · ")))
        return false;
    // The object no longer has a row; a later store() inserts a new one under a new id.
    id = 0;
    return true;
}

std::optional<Recording> Recording::findById(int rowId)
{
    Recording recording;
    if (!recording.fetch(rowId))
        return std::nullopt;
    return recording;
}

// A limit below 1 means 200. created_at counts whole seconds, so the id decides between rows of
// the same second and puts the later one first.
QList<Recording> Recording::fetchRecent(int limit)
{
    return fetchList(
        QStringLiteral("SELECT * FROM recordings WHERE is_deleted = 0 ORDER BY created_at DESC, id DESC LIMIT ?"),
        limit < 1 ? 200 : limit, QStringLiteral("Recording::fetchRecent 失败 · "));
}

qint64 Recording::totalFileSizeCreated(const QDateTime& fromUtc, const QDateTime& untilUtc)
{
    // This is the text form CURRENT_TIMESTAMP writes, in which alphabetical order is also time
    // order. Milliseconds are cut off: a bound of 10:00:00.900 compares as 10:00:00.
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QSqlQuery query(connection());
    // The start is included and the end is not, so periods that meet at a bound count no recording
    // twice. SUM over no rows is NULL, which COALESCE turns into 0. Soft-deleted recordings are
    // counted as well.
    query.prepare(QStringLiteral("SELECT COALESCE(SUM(file_size), 0) FROM recordings WHERE created_at >= ? AND created_at < ?"));
    query.addBindValue(fromUtc.toUTC().toString(format));
    query.addBindValue(untilUtc.toUTC().toString(format));
    if (!query.exec() || !query.next()) {
        logError(QStringLiteral("Recording::totalFileSizeCreated 失败 · ") + query.lastError().text());
        return 0;
    }
    return query.value(0).toLongLong();
}

// An empty optional means the question could not be answered, which a caller must not take for "no
// such file". Soft-deleted rows count as present, and the path has to match exactly, including
// case.
std::optional<bool> Recording::hasFile(const QString& path)
{
    QSqlQuery query(connection());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM recordings WHERE file_path = ?"));
    query.addBindValue(path);
    if (!query.exec() || !query.next()) {
        logError(QStringLiteral("Recording::hasFile 失败 · ") + query.lastError().text());
        return std::nullopt;
    }
    return query.value(0).toLongLong() > 0;
}

// Works like fetchRecent() without the is_deleted filter; a limit below 1 means 1000 here.
QList<Recording> Recording::fetchAllIncludingDeleted(int limit)
{
    return fetchList(QStringLiteral("SELECT * FROM recordings ORDER BY created_at DESC, id DESC LIMIT ?"),
                     limit < 1 ? 1000 : limit, QStringLiteral("Recording::fetchAllIncludingDeleted 失败 · "));
}

// Writes the text and its level in one statement, so a reader never sees one without the other.
// updated_at is left as it was.
bool Recording::updateSummary(int rowId, const QString& summary, const QString& level)
{
    return runUpdate(QStringLiteral("UPDATE recordings SET summary = ?, summary_level = ? WHERE id = ?"),
                     { textOrNull(summary), textOrNull(level), rowId },
                     QStringLiteral("Recording::updateSummary 失败 · "));
}

bool Recording::updateScriptPath(int rowId, const QString& path)
{
    return runUpdate(QStringLiteral("UPDATE recordings SET script_path = ? WHERE id = ?"), { textOrNull(path), rowId },
                     QStringLiteral("Recording::updateScriptPath 失败 · "));
}

// Touches just these two columns, so title, tags or notes changed in the meantime survive, whereas
// store() would write back all the values its object holds.
bool Recording::updateFileFacts(int rowId, qint64 fileSize, qint64 durationMs)
{
    return runUpdate(QStringLiteral("UPDATE recordings SET file_size = ?, duration_ms = ? WHERE id = ?"),
                     { fileSize, durationMs, rowId }, QStringLiteral("Recording::updateFileFacts 失败 · "));
}

// store() writes is_favorite too: an object loaded before this call and stored after it puts the
// earlier value back.
bool Recording::updateFavorite(int rowId, bool favorite)
{
    return runUpdate(QStringLiteral("UPDATE recordings SET is_favorite = ? WHERE id = ?"), { favorite ? 1 : 0, rowId },
                     QStringLiteral("Recording::updateFavorite 失败 · "));
}

} // namespace orvanta::database
