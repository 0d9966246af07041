/*
 * Moves chapter rows between the chapters table and Chapter objects. Single rows go through
 * fetch(), store() and remove(), where id decides what happens: below 1 the object has no row yet.
 * Whole sets go through replaceForRecording(), which shares its INSERT text with store(), so both
 * must bind the same five values in the same order. Both fetch() and findByRecording() fill
 * objects through loadFromQuery().
 */
#include "database/Chapter.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>

namespace orvanta::database {

using detail::connection;
using detail::requiredText;
using detail::textOrNull;

namespace {

// Placeholders are positional: a changed column order must be followed in store() and in
// replaceForRecording(). The database itself fills created_at.
const QString kInsertChapter
    = QStringLiteral("INSERT INTO chapters (recording_id, start_ms, end_ms, title, provider, created_at) "
                     "VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");

} // namespace

// The query must already stand on a row. Columns are looked up by name, so the column order behind
// SELECT * doesn't matter.
void Chapter::loadFromQuery(QSqlQuery& query)
{
    id = query.value(QStringLiteral("id")).toInt();
    recordingId = query.value(QStringLiteral("recording_id")).toInt();
    startMs = query.value(QStringLiteral("start_ms")).toLongLong();
    endMs = query.value(QStringLiteral("end_ms")).toLongLong();
    title = query.value(QStringLiteral("title")).toString();
    provider = query.value(QStringLiteral("provider")).toString();
    createdAt = detail::utcTimestamp(query.value(QStringLiteral("created_at")));
    // The statements here write no update time, so the creation time stands in for it.
    updatedAt = createdAt;
}

// On failure the object keeps its previous values, because loading starts only after the row was
// found.
bool Chapter::fetch(int rowId)
{
    QSqlQuery query(connection());
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM chapters WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

bool Chapter::store()
{
    const bool isNew = id < 1;
    QSqlQuery query(connection());
    // Both statements take the same first five values in the same order; UPDATE needs the id as a
    // sixth and leaves created_at alone.
    query.prepare(isNew ? kInsertChapter
                        : QStringLiteral("UPDATE chapters SET recording_id = ?, start_ms = ?, end_ms = ?, "
                                         "title = ?, provider = ? WHERE id = ?"));
    query.addBindValue(recordingId);
    query.addBindValue(startMs);
    query.addBindValue(endMs);
    query.addBindValue(requiredText(title));
    query.addBindValue(textOrNull(provider));
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("Chapter::store 失败 · ") + query.lastError().text());
        return false;
    }
    // An UPDATE that matches no row still executes without an SQL error, so the row count is
    // checked separately.
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("Chapter::store"), id))
        return false;
    // Taking over the new key makes the next store() update this row instead of inserting a second
    // one.
    if (isNew)
        id = query.lastInsertId().toInt();
    return true;
}

bool Chapter::remove()
{
    if (id < 1)
        return false;
    if (!detail::deleteById(QStringLiteral("DELETE FROM chapters WHERE id = ?"), id,
                            QStringLiteral("Chapter::remove 失败 · ")))
        return false;
    // With the id cleared, a later store() inserts a new row; after a failed delete the id stays.
    id = 0;
    return true;
}

int Chapter::replaceForRecording(int recordingId, const QList<Item>& items, const QString& provider)
{
    const detail::ReplaceTexts texts { QStringLiteral("Chapter::replaceForRecording transaction() 失败 · "),
                                       QStringLiteral("Chapter::replaceForRecording 删旧失败 · "),
                                       QStringLiteral("Chapter::replaceForRecording 单条失败 · "),
                                       QStringLiteral("Chapter::replaceForRecording commit 失败 · ") };
    // One provider applies to the whole set, so it is converted once and bound for each item.
    const QVariant providerValue = textOrNull(provider);
    return detail::replaceAll(texts, QStringLiteral("DELETE FROM chapters WHERE recording_id = ?"), recordingId,
                              kInsertChapter, int(items.size()), [&](QSqlQuery& query, int i) {
                                  query.bindValue(0, recordingId);
                                  query.bindValue(1, items[i].startMs);
                                  query.bindValue(2, items[i].endMs);
                                  query.bindValue(3, requiredText(items[i].title));
                                  query.bindValue(4, providerValue);
                              });
}

QHash<int, int> Chapter::countsByRecording()
{
    return detail::countsByRecording(QStringLiteral("SELECT recording_id, COUNT(*) FROM chapters GROUP BY recording_id"),
                                     QStringLiteral("Chapter::countsByRecording 失败 · "));
}

QList<Chapter> Chapter::findByRecording(int recordingId)
{
    QList<Chapter> list;
    QSqlQuery query = detail::selectByRecording(QStringLiteral("chapters"), QStringLiteral("start_ms"), recordingId);
    while (query.next()) {
        Chapter chapter;
        chapter.loadFromQuery(query);
        list.append(chapter);
    }
    return list;
}

} // namespace orvanta::database
