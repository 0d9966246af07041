/*
 * Maps findings to rows of the alignment_findings table, one at a time or as the whole set of a
 * recording. An id below 1 marks an object that has no row yet: store() then inserts and takes
 * over the new id, otherwise it updates, and remove() sets the id back to 0. replaceForRecording()
 * works on plain items and exchanges all rows of a recording at once. Both ways of writing share
 * one INSERT text, and both readers go through loadFromQuery().
 */
#include "database/AlignmentFinding.h"

#include "core/Logger.h"
#include "database/SqlSupport.h"

#include <QSqlError>

namespace orvanta::database {

using detail::connection;
using detail::requiredText;
using detail::textOrNull;

namespace {

// The order of the five placeholders is relied on twice, by the bindings in store() and by the
// indexes 0 to 4 in replaceForRecording(). A changed column list has to be followed in both.
const QString kInsertFinding
    = QStringLiteral("INSERT INTO alignment_findings "
                     "(recording_id, finding_type, outline_point, detail, severity, created_at) "
                     "VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");

} // namespace

// Expects the query to stand on a row. Columns are read by name, so their order in the table does
// not matter.
void AlignmentFinding::loadFromQuery(QSqlQuery& query)
{
    id = query.value(QStringLiteral("id")).toInt();
    recordingId = query.value(QStringLiteral("recording_id")).toInt();
    findingType = query.value(QStringLiteral("finding_type")).toString();
    outlinePoint = query.value(QStringLiteral("outline_point")).toString();
    detail = query.value(QStringLiteral("detail")).toString();
    severity = query.value(QStringLiteral("severity")).toString();
    // Before "::" the name detail means the namespace, although the class has a text field of the
    // same name; elsewhere in these methods it is the field.
    createdAt = detail::utcTimestamp(query.value(QStringLiteral("created_at")));
    updatedAt = createdAt;
}

bool AlignmentFinding::fetch(int rowId)
{
    QSqlQuery query(connection());
    // When no row is found the object keeps the values it had.
    if (!detail::selectById(query, QStringLiteral("SELECT * FROM alignment_findings WHERE id = ?"), rowId))
        return false;
    loadFromQuery(query);
    return true;
}

bool AlignmentFinding::store()
{
    const bool isNew = id < 1;
    QSqlQuery query(connection());
    // The UPDATE takes the same five values in the same order as the INSERT, with the id as a
    // sixth, so the bindings below serve both.
    query.prepare(isNew ? kInsertFinding
                        : QStringLiteral("UPDATE alignment_findings SET recording_id = ?, finding_type = ?, "
                                         "outline_point = ?, detail = ?, severity = ? WHERE id = ?"));
    query.addBindValue(recordingId);
    query.addBindValue(requiredText(findingType));
    query.addBindValue(textOrNull(outlinePoint));
    query.addBindValue(textOrNull(detail));
    query.addBindValue(textOrNull(severity));
    if (!isNew)
        query.addBindValue(id);
    if (!query.exec()) {
        logError(QStringLiteral("AlignmentFinding::store 失败 · ") + query.lastError().text());
        return false;
    }
    // An UPDATE whose id matches no row still executes without an error, so a successful exec()
    // alone does not show that anything was saved.
    if (!isNew && !detail::changedOneRow(query, QStringLiteral("AlignmentFinding::store"), id))
        return false;
    // With the id taken over, the next store() updates this row instead of adding a second one.
    // createdAt is not read back here; a fetch() brings it.
    if (isNew)
        id = query.lastInsertId().toInt();
    return true;
}

bool AlignmentFinding::remove()
{
    if (id < 1)
        return false;
    if (!detail::deleteById(QStringLiteral("DELETE FROM alignment_findings WHERE id = ?"), id,
                            QStringLiteral("AlignmentFinding::remove 失败 · ")))
        return false;
    // The object counts as new again, so a later store() would insert it as a fresh row. After a
    // failed delete the id is kept.
    id = 0;
    return true;
}

int AlignmentFinding::replaceForRecording(int recordingId, const QList<Item>& items)
{
    const detail::ReplaceTexts texts { QStringLiteral("AlignmentFinding::replaceForRecording transaction() 失败 · "),
                                       QStringLiteral("AlignmentFinding::replaceForRecording 删旧失败 · "),
                                       QStringLiteral("AlignmentFinding::replaceForRecording 单条失败 · "),
                                       QStringLiteral("AlignmentFinding::replaceForRecording commit 失败 · ") };
    // ScriptAlignService compares the returned count with the number of items and treats a smaller
    // one as a failed write. The lambda fills in the values of item i, and an empty list leaves it
    // nothing to bind.
    return detail::replaceAll(texts, QStringLiteral("DELETE FROM alignment_findings WHERE recording_id = ?"),
                              recordingId, kInsertFinding, int(items.size()), [&](QSqlQuery& query, int i) {
                                  const Item& item = items[i];
                                  query.bindValue(0, recordingId);
                                  query.bindValue(1, requiredText(item.findingType));
                                  query.bindValue(2, textOrNull(item.outlinePoint));
                                  query.bindValue(3, textOrNull(item.detail));
                                  query.bindValue(4, textOrNull(item.severity));
                              });
}

QList<AlignmentFinding> AlignmentFinding::findByRecording(int recordingId)
{
    QList<AlignmentFinding> list;
    QSqlQuery query = detail::selectByRecording(QStringLiteral("alignment_findings"), QStringLiteral("id"), recordingId);
    while (query.next()) {
        AlignmentFinding finding;
        finding.loadFromQuery(query);
        list.append(finding);
    }
    return list;
}

} // namespace orvanta::database
