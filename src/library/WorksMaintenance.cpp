/*
 * Repairs recordings rows from evidence outside the table: the start time in a file name, the
 * tutorial folder in a path, and whether a video still exists. The passes fetch live and trashed
 * rows together, decide row by row, and count or list a row only once its change has succeeded.
 * They share the path and tag rules of the works catalog, so both agree on what is a take or a
 * manual recording.
 */
#include "library/WorksMaintenance.h"

#include "database/Recording.h"
#include "library/ThumbnailService.h"
#include "library/WorksCatalog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace orvanta::services::library
{

namespace
{

constexpr int kMaintenanceMaxRows = 5000;
// Widens both ends of a window, because the time in a file name has whole seconds and need not
// fall exactly inside the span.
constexpr qint64 kSlackMs = 2000;

QString lastComponent(const QString& path)
{
    return QDir::fromNativeSeparators(path).section(QLatin1Char('/'), -1);
}

bool hardRemoveWithCache(int id)
{
    std::optional<database::Recording> row = findIncludingDeleted(id);
    if (!row || !row->hardRemove())
        return false;
    history::ThumbnailService::purgeCacheFor(id);
    return true;
}

bool softRemove(int id)
{
    std::optional<database::Recording> row = database::Recording::findById(id);
    return row && row->remove();
}

} // namespace

bool fileNameMatchesAiStart(const QString& fileName, const QList<AiStartWindow>& windows)
{
    // Anchored, so the whole name must fit: "Orvanta_20240102_030405_2.mp4" yields
    // "20240102_030405", and a copy with a prefix is refused.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("Orvanta_(\\d{8}_\\d{6})(?:_\\d+)?\\.mp4")),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return false;
    const QDateTime at = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    // The pattern checks digits alone, so a month 13 gets this far and is refused here.
    if (!at.isValid())
        return false;
    const qint64 t = at.toMSecsSinceEpoch();
    for (const AiStartWindow& w : windows) {
        if (!w.start.isValid() || !w.end.isValid())
            continue;
        // Both ends are inclusive: for a window from 10:00:00 to 10:00:05, a name with 09:59:58
        // matches and one with 09:59:57 does not. The name is read as local time.
        if (w.start.toMSecsSinceEpoch() - kSlackMs <= t && t <= w.end.toMSecsSinceEpoch() + kSlackMs)
            return true;
    }
    return false;
}

int backfillAiRecordingTags(const QList<AiStartWindow>& windows)
{
    if (windows.isEmpty())
        return 0;
    int tagged = 0;
    // Takes a copy of each row, since its tags are changed before it is stored.
    for (database::Recording row : database::Recording::fetchAllIncludingDeleted(kMaintenanceMaxRows)) {
        // Rows tagged by an earlier run are no longer manual, so a repeated run leaves them alone.
        if (workSourceFor(row.captureMode, row.tags, row.filePath) != WorkSource::ManualRecording)
            continue;
        if (!fileNameMatchesAiStart(lastComponent(row.filePath), windows))
            continue;
        row.tags = addTag(row.tags, QStringLiteral("ai-recording"));
        if (row.store())
            ++tagged;
    }
    return tagged;
}

int syncTutorialTakes(const QString& tutorialId, TakeSync mode)
{
    // Rows that are not takes also yield an empty id, so without this test an empty argument would
    // match them all, and Purge would delete them.
    if (tutorialId.isEmpty())
        return 0;
    int changed = 0;
    for (const database::Recording& row : database::Recording::fetchAllIncludingDeleted(kMaintenanceMaxRows)) {
        if (tutorialIdForTakePath(row.filePath) != tutorialId)
            continue;
        switch (mode) {
        case TakeSync::Trash:
            if (!row.isDeleted && softRemove(row.id))
                ++changed;
            break;
        case TakeSync::Restore:
            if (row.isDeleted && restoreWork(row.id))
                ++changed;
            break;
        case TakeSync::Purge:
            // Purge takes live and trashed takes alike, while the other two modes skip rows
            // already in the wanted state.
            if (hardRemoveWithCache(row.id))
                ++changed;
            break;
        }
    }
    return changed;
}

QList<OrphanTake> cleanupOrphanTakes()
{
    QList<OrphanTake> removed;
    for (const database::Recording& row : database::Recording::fetchAllIncludingDeleted(kMaintenanceMaxRows)) {
        // Only ids that TutorialStore accepts come back here, so the trash path below stays
        // inside the tutorials folder.
        const QString id = tutorialIdForTakePath(row.filePath);
        if (id.isEmpty() || QFileInfo::exists(row.filePath))
            continue;
        const QString takesDir = QFileInfo(row.filePath).absolutePath();
        // Climbs two levels from the takes folder: "/v/tutorials/tut_1/takes" gives
        // "/v/tutorials".
        const QString root = QFileInfo(QFileInfo(takesDir).absolutePath()).absolutePath();
        // When the whole root is gone, for example on a drive that is not mounted, a missing file
        // says nothing about the take.
        if (!QFileInfo(root).isDir())
            continue;
        const bool trashed = QFileInfo(root + QStringLiteral("/.trash/") + id).isDir();
        // Already in the state it should have, so it is not reported again on each run.
        if (trashed && row.isDeleted)
            continue;
        OrphanTake take { row.id, titleOf(row), QDir::fromNativeSeparators(row.filePath), id, !trashed };
        // A tutorial in the trash can still come back, so its take rows are kept as trashed;
        // otherwise the row is deleted for good.
        if (trashed ? softRemove(row.id) : hardRemoveWithCache(row.id))
            removed.append(take);
    }
    return removed;
}

} // namespace orvanta::services::library
