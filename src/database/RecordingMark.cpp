/*
 * Reads and writes the points marked on a recording's timeline, one row of recording_marks each.
 * An id below 1 means the mark has no row yet: store() then inserts and takes over the new id,
 * otherwise it updates, and remove() sets the id back to 0. Rows become objects through
 * loadFromQuery(), whether they come from fetch() or findByRecording(). Batches, counts and
 * deletes go through the helpers in detail, which also log their errors.
 */
#include "database/RecordingMark.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>

namespace orvanta::database {

using detail::connection;
using detail::textOrNull;

// These words are the stored form of the kind, and kindFromString() compares against the same
// spelling, so the two functions must change together.
QString RecordingMark::kindToString(Kind kind)
{
    switch (kind) {
    case Cut:
        return QStringLiteral("cut");
    case Highlight:
        return QStringLiteral("highlight");
    default:
        return QStringLiteral("chapter");
    }
}

RecordingMark::Kind RecordingMark::kindFromString(const QString& text)
{
    if (text == QLatin1String("cut"))
        return Cut;
    if (text == QLatin1String("highlight"))
        return Highlight;
    return Chapter;
}

// Expects the query to stand on a row that has all the columns named here. The row supplies one
// time only, so updatedAt repeats created_at.
void RecordingMark::loadFromQuery(QSqlQuery& query)
{
    id = query.value(QStringLiteral("id")).toInt();
    recordingId = query.value(QStringLiteral("recording_id")).toInt();
    offsetMs = query.value(QStringLiteral("offset_ms")).toLongLong();
    label = query.value(QStringLiteral("label")).toString();
    kind = kindFromString(query.value(QStringLiteral("kind")).toString());
    createdAt = detail::utcTimestamp(query.value(QStringLiteral("created_at")));
    updatedAt = createdAt;
}

// Leaves the object as it was when no row is found, since fields are filled only after the select
// succeeds.
bool RecordingMark::fetch(int rowId)
{
    QSqlQuery query(connection());
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM recording_marks WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

bool RecordingMark::store()
{
    const bool isNew = id < 1;
    QSqlDatabase db = connection();
    QSqlQuery query(db);
    // Both statements take the same first four values in the same order, so one run of binds
    // serves both; the update needs the id as a fifth value for its WHERE.
    query.prepare(isNew ? QStringLiteral("INSERT INTO recording_marks (recording_id, offset_ms, label, kind, created_at) "
                                         "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP)")
                        : QStringLiteral("UPDATE recording_marks SET recording_id = ?, offset_ms = ?, label = ?, kind = ? "
                                         "WHERE id = ?"));
    query.addBindValue(recordingId);
    query.addBindValue(offsetMs);
    query.addBindValue(textOrNull(label));
    query.addBindValue(kindToString(kind));
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("RecordingMark::store 失败 · ") + query.lastError().text());
        return false;
    }
    // An UPDATE that matches no row is no SQL error, so a mark deleted meanwhile is detected here
    // by the row count.
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("RecordingMark::store"), id))
        return false;
    if (isNew)
        id = query.lastInsertId().toInt();
    // The write has succeeded by now; without a usable id there is only no row to read the time
    // back from.
    if (id < 1)
        return true;
    // CURRENT_TIMESTAMP is filled in by SQLite, so the object learns the value only by reading it
    // back. If that read fails, the old times stay and the store still counts as done.
    QSqlQuery times(db);
    if (detail::selectById(times, QStringLiteral("SELECT created_at FROM recording_marks WHERE id = ?"), id)) {
        createdAt = detail::utcTimestamp(times.value(0));
        updatedAt = createdAt;
    }
    return true;
}

// Deleting a row that is already gone also gives true, because only an SQL error counts as
// failure. With id back at 0, a later store() inserts a new row.
bool RecordingMark::remove()
{
    if (id < 1)
        return false;
    if (!detail::deleteById(QStringLiteral("DELETE FROM recording_marks WHERE id = ?"), id,
                            QStringLiteral("RecordingMark::remove 失败 · ")))
        return false;
    id = 0;
    return true;
}

// Uses the default Skip policy: if one of five inserts fails, it is logged, the other four are
// committed and the result is 4.
int RecordingMark::insertBatch(int recordingId, const QList<Item>& items)
{
    const detail::BatchTexts texts { QStringLiteral("RecordingMark::insertBatch transaction() 失败 · "),
                                     QStringLiteral("RecordingMark::insertBatch 单条失败 · "),
                                     QStringLiteral("RecordingMark::insertBatch commit 失败 · ") };
    return detail::batchWrite(texts,
                              QStringLiteral("INSERT INTO recording_marks (recording_id, offset_ms, kind, label, "
                                             "created_at) VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP)"),
                              int(items.size()), [&](QSqlQuery& query, int i) {
                                  // Positions follow this statement, where kind comes before
                                  // label, the reverse of store().
                                  query.bindValue(0, recordingId);
                                  query.bindValue(1, items[i].offsetMs);
                                  query.bindValue(2, kindToString(items[i].kind));
                                  query.bindValue(3, textOrNull(items[i].label));
                              });
}

int RecordingMark::insertBatch(int recordingId, const QList<qint64>& offsets)
{
    QList<Item> items;
    items.reserve(offsets.size());
    for (qint64 offset : offsets)
        items.append(Item { offset, Chapter });
    return insertBatch(recordingId, items);
}

QList<RecordingMark> RecordingMark::findByRecording(int recordingId)
{
    QList<RecordingMark> list;
    QSqlQuery query = detail::selectByRecording(QStringLiteral("recording_marks"), QStringLiteral("offset_ms"), recordingId);
    while (query.next()) {
        RecordingMark mark;
        mark.loadFromQuery(query);
        list.append(mark);
    }
    return list;
}

// Filters in memory after reading all marks of the recording, so the offsets keep the ascending
// order of findByRecording().
QList<qint64> RecordingMark::offsetsByKind(int recordingId, Kind kind)
{
    QList<qint64> offsets;
    const QList<RecordingMark> marks = findByRecording(recordingId);
    for (const RecordingMark& mark : marks) {
        if (mark.kind == kind)
            offsets.append(mark.offsetMs);
    }
    return offsets;
}

QHash<int, int> RecordingMark::countsByRecording()
{
    return detail::countsByRecording(
        QStringLiteral("SELECT recording_id, COUNT(*) FROM recording_marks GROUP BY recording_id"),
        QStringLiteral("RecordingMark::countsByRecording 失败 · "));
}

} // namespace orvanta::database
