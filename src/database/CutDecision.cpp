/*
 * Maps cut_decisions rows to CutDecision objects and back. Single rows are written by store() and
 * remove(), with an id below 1 meaning that no row exists yet. Whole lists are swapped by
 * replaceForRecording(), while updateAcceptedBatch() changes nothing but the accepted flag of
 * existing rows. The INSERT text is shared by store() and replaceForRecording(), which therefore
 * bind the same eight values in one order. Reads end in loadFromQuery(), and findByRecording() can
 * also report why a read failed.
 */
#include "database/CutDecision.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>

namespace orvanta::database {

using detail::connection;
using detail::requiredText;
using detail::textOrNull;

namespace {

// Eight positional placeholders, numbered 0 to 7 where replaceForRecording() binds them;
// created_at comes from the database. The caller supplies seq, nothing here generates it.
const QString kInsertDecision
    = QStringLiteral("INSERT INTO cut_decisions (recording_id, seq, decision_type, start_ms, end_ms, "
                     "reason, confidence, accepted, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");

} // namespace

// Reads the query's current row, so the caller must have moved onto one first.
void CutDecision::loadFromQuery(QSqlQuery& query)
{
    id = query.value(QStringLiteral("id")).toInt();
    recordingId = query.value(QStringLiteral("recording_id")).toInt();
    seq = query.value(QStringLiteral("seq")).toInt();
    decisionType = query.value(QStringLiteral("decision_type")).toString();
    startMs = query.value(QStringLiteral("start_ms")).toLongLong();
    endMs = query.value(QStringLiteral("end_ms")).toLongLong();
    reason = query.value(QStringLiteral("reason")).toString();
    confidence = query.value(QStringLiteral("confidence")).toDouble();
    // The flag is kept as an integer: writes store 1 or 0, and any nonzero value reads back as
    // true.
    accepted = query.value(QStringLiteral("accepted")).toInt() != 0;
    createdAt = detail::utcTimestamp(query.value(QStringLiteral("created_at")));
    updatedAt = createdAt;
}

bool CutDecision::fetch(int rowId)
{
    QSqlQuery query(connection());
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM cut_decisions WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

// Inserts or updates depending on id. After an insert only id is refreshed; createdAt holds the
// database's timestamp only once the row is loaded again.
bool CutDecision::store()
{
    const bool isNew = id < 1;
    QSqlQuery query(connection());
    // The UPDATE lists its columns in the INSERT's order, so the eight binds below serve both
    // statements and only the id is added at the end.
    query.prepare(isNew ? kInsertDecision
                        : QStringLiteral("UPDATE cut_decisions SET recording_id = ?, seq = ?, decision_type = ?, "
                                         "start_ms = ?, end_ms = ?, reason = ?, confidence = ?, accepted = ? "
                                         "WHERE id = ?"));
    query.addBindValue(recordingId);
    query.addBindValue(seq);
    query.addBindValue(requiredText(decisionType));
    query.addBindValue(startMs);
    query.addBindValue(endMs);
    query.addBindValue(textOrNull(reason));
    query.addBindValue(confidence);
    query.addBindValue(accepted ? 1 : 0);
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("CutDecision::store 失败 · ") + query.lastError().text());
        return false;
    }
    // If the row was deleted in the meantime, the UPDATE runs without an error but changes
    // nothing; this check turns that into a failure.
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("CutDecision::store"), id))
        return false;
    if (isNew)
        id = query.lastInsertId().toInt();
    return true;
}

bool CutDecision::remove()
{
    if (id < 1)
        return false;
    if (!detail::deleteById(QStringLiteral("DELETE FROM cut_decisions WHERE id = ?"), id,
                            QStringLiteral("CutDecision::remove 失败 · ")))
        return false;
    // The object no longer stands for a row, so storing it again creates a new one under a new id.
    id = 0;
    return true;
}

int CutDecision::replaceForRecording(int recordingId, const QList<Item>& items)
{
    const detail::ReplaceTexts texts { QStringLiteral("CutDecision::replaceForRecording transaction() 失败 · "),
                                       QStringLiteral("CutDecision::replaceForRecording 删旧失败 · "),
                                       QStringLiteral("CutDecision::replaceForRecording 单条失败 · "),
                                       QStringLiteral("CutDecision::replaceForRecording commit 失败 · ") };
    // The bind positions follow the column order of kInsertDecision. recordingId comes from the
    // argument for each row, as Item carries none.
    return detail::replaceAll(texts, QStringLiteral("DELETE FROM cut_decisions WHERE recording_id = ?"), recordingId,
                              kInsertDecision, int(items.size()), [&](QSqlQuery& query, int i) {
                                  const Item& item = items[i];
                                  query.bindValue(0, recordingId);
                                  query.bindValue(1, item.seq);
                                  query.bindValue(2, requiredText(item.decisionType));
                                  query.bindValue(3, item.startMs);
                                  query.bindValue(4, item.endMs);
                                  query.bindValue(5, textOrNull(item.reason));
                                  query.bindValue(6, item.confidence);
                                  query.bindValue(7, item.accepted ? 1 : 0);
                              });
}

// Passes one UPDATE per change to the batch helper. With changes (4, true) and (9, false), where
// row 9 no longer exists, the result is 0, row 4 keeps its old flag and goneIds receives 9.
int CutDecision::updateAcceptedBatch(const QList<std::pair<int, bool>>& changes, QList<int>* goneIds)
{
    const detail::BatchTexts texts { QStringLiteral("CutDecision::updateAcceptedBatch transaction() 失败 · "),
                                     QStringLiteral("CutDecision::updateAcceptedBatch 单条失败 · "),
                                     QStringLiteral("CutDecision::updateAcceptedBatch commit 失败 · ") };
    // Collects positions in `changes`, not decision ids; idsAt() translates them below.
    QList<int> unmatched;
    const int written = detail::batchWrite(texts, QStringLiteral("UPDATE cut_decisions SET accepted = ? WHERE id = ?"),
                              int(changes.size()), [&](QSqlQuery& query, int i) {
                                  // The pair holds the id first, but the SQL takes the flag first,
                                  // so the order is swapped: (7, false) binds 0, then 7.
                                  query.bindValue(0, changes[i].second ? 1 : 0);
                                  query.bindValue(1, changes[i].first);
                              },
                              detail::OnItemFailure::RollBack, &unmatched);
    // The caller's list is overwritten rather than appended to, so ids left from an earlier call
    // don't linger.
    if (goneIds)
        *goneIds = detail::idsAt(changes, unmatched);
    return written;
}

// Rows of other types are filtered out before grouping: a recording with two 'cut' rows and one
// 'keep' row maps to 2, and one with only 'keep' rows has no entry.
QHash<int, int> CutDecision::cutCountsByRecording()
{
    return detail::countsByRecording(QStringLiteral("SELECT recording_id, COUNT(*) FROM cut_decisions "
                                                    "WHERE decision_type='cut' GROUP BY recording_id"),
                                     QStringLiteral("CutDecision::cutCountsByRecording 失败 · "));
}

QList<CutDecision> CutDecision::findByRecording(int recordingId, QString* error)
{
    QList<CutDecision> list;
    QSqlQuery query = detail::selectByRecording(QStringLiteral("cut_decisions"), QStringLiteral("seq"), recordingId);
    while (query.next()) {
        CutDecision decision;
        decision.loadFromQuery(query);
        list.append(decision);
    }
    // next() returns false both at the end of the rows and on an error, so only a check after the
    // loop can tell a complete list from an interrupted one.
    const QString failure = detail::readFailure(query);
    if (error)
        *error = failure;
    // Rows read before the failure are dropped, so a caller never takes part of a decision list
    // for the whole.
    if (!failure.isEmpty())
        list.clear();
    return list;
}

} // namespace orvanta::database
