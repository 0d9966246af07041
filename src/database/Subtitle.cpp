/*
 * Reads and writes the subtitle cues of recordings, each a time span with its raw text and an
 * optional polished text. Single cues go through fetch(), store() and remove(), where an id below
 * 1 means there is no row yet. insertBatch() adds cues, updatePolishedBatch() fills in polished
 * texts by id, and replaceForRecording() exchanges a recording's whole set in one transaction. The
 * two batches differ on purpose in failure handling: inserts skip a bad element, polishing is all
 * or nothing. Rows become objects through loadFromQuery().
 */
#include "database/Subtitle.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>
#include <QSqlRecord>

namespace orvanta::database {

using detail::connection;
using detail::requiredText;
using detail::textOrNull;

void Subtitle::loadFromQuery(QSqlQuery& query)
{
    // One record per row, not one per column: a recording's cues are read in thousands.
    const QSqlRecord record = query.record();
    // Looks a column up by name in the record fetched once above. A column the query didn't select
    // has index -1 and gives an invalid value, which ends up as 0 or an empty text.
    const auto value = [&](const char* column) { return query.value(record.indexOf(QLatin1String(column))); };
    id = value("id").toInt();
    recordingId = value("recording_id").toInt();
    startMs = value("start_ms").toLongLong();
    endMs = value("end_ms").toLongLong();
    rawText = value("raw_text").toString();
    polishedText = value("polished_text").toString();
    provider = value("provider").toString();
    wordsJson = value("words_json").toString();
    createdAt = detail::utcTimestamp(value("created_at"));
    updatedAt = createdAt;
}

bool Subtitle::fetch(int rowId)
{
    QSqlQuery query(connection());
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM subtitles WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

// Neither statement names words_json, so an update keeps the word data already in the row and
// wordsJson of this object is not saved. Unlike RecordingMark::store(), the creation time is not
// read back into the object.
bool Subtitle::store()
{
    const bool isNew = id < 1;
    QSqlQuery query(connection());
    query.prepare(isNew ? QStringLiteral("INSERT INTO subtitles "
                                         "(recording_id, start_ms, end_ms, raw_text, polished_text, provider, created_at) "
                                         "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)")
                        : QStringLiteral("UPDATE subtitles SET recording_id = ?, start_ms = ?, end_ms = ?, "
                                         "raw_text = ?, polished_text = ?, provider = ? WHERE id = ?"));
    query.addBindValue(recordingId);
    query.addBindValue(startMs);
    query.addBindValue(endMs);
    // raw_text goes through requiredText() because a null QString would be bound as NULL; the two
    // optional columns want exactly that NULL when empty.
    query.addBindValue(requiredText(rawText));
    query.addBindValue(textOrNull(polishedText));
    query.addBindValue(textOrNull(provider));
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("Subtitle::store 失败 · ") + query.lastError().text());
        return false;
    }
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("Subtitle::store"), id))
        return false;
    if (isNew)
        id = query.lastInsertId().toInt();
    return true;
}

// Gives true also when the row was already gone. The id becomes 0, so storing the object again
// would insert a new cue.
bool Subtitle::remove()
{
    if (id < 1)
        return false;
    if (!detail::deleteById(QStringLiteral("DELETE FROM subtitles WHERE id = ?"), id,
                            QStringLiteral("Subtitle::remove 失败 · ")))
        return false;
    id = 0;
    return true;
}

// Adds to the cues the recording already has. A failing cue is logged and skipped, so the result
// can be lower than the number of items. Word data in the items is not written here;
// replaceForRecording() does that.
int Subtitle::insertBatch(int recordingId, const QList<Item>& items, const QString& provider)
{
    const detail::BatchTexts texts { QStringLiteral("Subtitle::insertBatch transaction() 失败 · "),
                                     QStringLiteral("Subtitle::insertBatch 单条失败 · "),
                                     QStringLiteral("Subtitle::insertBatch commit 失败 · ") };
    const QVariant providerValue = textOrNull(provider);
    return detail::batchWrite(texts,
                              QStringLiteral("INSERT INTO subtitles (recording_id, start_ms, end_ms, raw_text, provider, "
                                             "created_at) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)"),
                              int(items.size()), [&](QSqlQuery& query, int i) {
                                  query.bindValue(0, recordingId);
                                  query.bindValue(1, items[i].startMs);
                                  query.bindValue(2, items[i].endMs);
                                  query.bindValue(3, requiredText(items[i].rawText));
                                  query.bindValue(4, providerValue);
                              });
}

// Each pair is a cue id and its polished text; an empty text clears the column to NULL. If cue 8
// of 7, 8 and 9 is gone, nothing is changed, the result is 0 and goneIds becomes [8], so the
// caller can drop that pair and try again.
int Subtitle::updatePolishedBatch(const QList<std::pair<int, QString>>& edits, QList<int>* goneIds)
{
    const detail::BatchTexts texts { QStringLiteral("Subtitle::updatePolishedBatch transaction() 失败 · "),
                                     QStringLiteral("Subtitle::updatePolishedBatch 单条失败 · "),
                                     QStringLiteral("Subtitle::updatePolishedBatch commit 失败 · ") };
    QList<int> unmatched;
    const int written = detail::batchWrite(texts, QStringLiteral("UPDATE subtitles SET polished_text = ? WHERE id = ?"),
                              int(edits.size()), [&](QSqlQuery& query, int i) {
                                  query.bindValue(0, textOrNull(edits[i].second));
                                  query.bindValue(1, edits[i].first);
                              },
                              detail::OnItemFailure::RollBack, &unmatched);
    // Assigned on every call, so the list is empty when no missing row was found. It can also be
    // partial, when an SQL error stopped the batch early.
    if (goneIds)
        *goneIds = detail::idsAt(edits, unmatched);
    return written;
}

// Works in the order measure, insert, delete, commit, all under one write lock, so no other
// connection can add cues between the steps. An empty list is refused, since it would amount to
// deleting the recording's cues.
Subtitle::ReplaceResult Subtitle::replaceForRecording(int recordingId, const QList<Item>& items,
                                                      const QString& provider)
{
    if (items.isEmpty()) {
        logWarning(QStringLiteral("Subtitle::replaceForRecording 拒绝用空列表替换 · recording=%1").arg(recordingId));
        return {};
    }
    QSqlDatabase db = connection();
    detail::WriteTransaction transaction(db);
    QString error;
    if (!transaction.begin(&error)) {
        logError(QStringLiteral("Subtitle::replaceForRecording transaction() 失败 · ") + error);
        return {};
    }
    // Common exit for the steps after begin(): it rolls back, logs the step and returns a fresh
    // result, so counts gathered so far don't reach the caller. The two-argument arg() substitutes
    // in one pass, which leaves a percent sign in the driver's text alone.
    const auto fail = [&transaction](const QString& step, const QString& text) {
        transaction.rollback();
        logError(QStringLiteral("Subtitle::replaceForRecording %1 失败，已回滚、旧字幕保留 · %2").arg(step, text));
        return ReplaceResult {};
    };

    ReplaceResult result;
    qint64 oldMaxId = 0;
    {
        QSqlQuery old(db);
        old.prepare(QStringLiteral("SELECT COALESCE(MAX(id), 0), "
                                   "COALESCE(SUM(CASE WHEN polished_text IS NOT NULL AND polished_text <> '' "
                                   "THEN 1 ELSE 0 END), 0) FROM subtitles WHERE recording_id = ?"));
        old.addBindValue(recordingId);
        // An aggregate without GROUP BY gives one row even for a recording without cues, and
        // COALESCE turns its NULLs into 0, so a missing row counts as a failure.
        if (!old.exec() || !old.next())
            return fail(QStringLiteral("查询旧字幕"), old.lastError().text());
        oldMaxId = old.value(0).toLongLong();
        // Counts the old cues whose polished text is lost in the exchange: with 'a', '' and NULL
        // in three cues this is 1.
        result.droppedPolished = old.value(1).toInt();
    }
    {
        QSqlQuery insert(db);
        // polished_text is not among the columns, so polished texts of the old cues are not
        // carried over.
        insert.prepare(QStringLiteral("INSERT INTO subtitles "
                                      "(recording_id, start_ms, end_ms, raw_text, provider, words_json, created_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)"));
        const QVariant providerValue = textOrNull(provider);
        for (const Item& item : items) {
            insert.bindValue(0, recordingId);
            insert.bindValue(1, item.startMs);
            insert.bindValue(2, item.endMs);
            insert.bindValue(3, requiredText(item.rawText));
            insert.bindValue(4, providerValue);
            insert.bindValue(5, textOrNull(item.wordsJson));
            if (!insert.exec())
                return fail(QStringLiteral("插入新字幕"), insert.lastError().text());
        }
        result.inserted = int(items.size());
    }
    {
        // AUTOINCREMENT ids only grow, so "id <= old maximum" is exactly the cues from before.
        QSqlQuery removal(db);
        removal.prepare(QStringLiteral("DELETE FROM subtitles WHERE recording_id = ? AND id <= ?"));
        removal.addBindValue(recordingId);
        // If the old cues were 5, 6 and 9, the bound is 9 and the new ones get 10 or higher and
        // stay. Without old cues the bound is 0 and nothing is deleted.
        removal.addBindValue(oldMaxId);
        if (!removal.exec())
            return fail(QStringLiteral("删除旧字幕"), removal.lastError().text());
        result.deleted = removal.numRowsAffected();
    }
    if (!transaction.commit(&error))
        return fail(QStringLiteral("commit"), error);
    // Set only after the commit, when the new cues are permanent.
    result.ok = true;
    return result;
}

QHash<int, int> Subtitle::countsByRecording()
{
    return detail::countsByRecording(QStringLiteral("SELECT recording_id, COUNT(*) FROM subtitles GROUP BY recording_id"),
                                     QStringLiteral("Subtitle::countsByRecording 失败 · "));
}

// Cues come in order of start time. Passing error lets the caller tell a recording without cues,
// where it is set to an empty text, from a read that failed.
QList<Subtitle> Subtitle::findByRecording(int recordingId, QString* error)
{
    QList<Subtitle> list;
    QSqlQuery query = detail::selectByRecording(QStringLiteral("subtitles"), QStringLiteral("start_ms"), recordingId);
    while (query.next()) {
        Subtitle subtitle;
        subtitle.loadFromQuery(query);
        list.append(subtitle);
    }
    const QString failure = detail::readFailure(query);
    if (error)
        *error = failure;
    // A read that breaks off midway would leave a truncated list that looks complete, so the cues
    // read so far are dropped.
    if (!failure.isEmpty())
        list.clear();
    return list;
}

} // namespace orvanta::database
