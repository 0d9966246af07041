/*
 * Turns recording rows into home-page cards, leaving out tutorial takes and reading again with a
 * larger limit while cards are still short.
 */
#include "ui/main/RecentWorks.h"

#include "core/PeerText.h"
#include "database/Recording.h"
#include "library/WorksCatalog.h"

#include <QFileInfo>

namespace orvanta {

QList<RecentWork> collectRecentWorks(int wanted, const QSet<int>& newWorkIds)
{
    QList<RecentWork> works;
    // Zero or a negative count gives an empty list without touching the database.
    if (wanted < 1)
        return works;
    int batch = 60;
    int seen = 0;
    for (;;) {
        const QList<database::Recording> rows = database::Recording::fetchRecent(batch);
        // The rows before `seen` were walked by the previous, smaller batch.
        for (int i = seen; i < rows.size() && works.size() < wanted; ++i) {
            const database::Recording& row = rows.at(i);
            if (!services::library::tutorialIdForTakePath(row.filePath).isEmpty())
                continue;
            RecentWork work;
            work.id = row.id;
            // An AI client may have named the work: shown plain, like every outside text.
            work.title = plainPeerName(row.title.isEmpty() ? QFileInfo(row.filePath).completeBaseName() : row.title);
            work.durationMs = row.durationMs;
            work.thumbnailPath = row.thumbnailPath;
            QDateTime created = row.createdAt;
            // Relabels the stored clock time as UTC without shifting it, so toLocalTime does the
            // one conversion: 10:00 shows as 12:00 at UTC+2.
            created.setTimeSpec(Qt::UTC);
            work.createdAt = created.toLocalTime();
            work.isNew = newWorkIds.contains(row.id);
            works.append(work);
        }
        seen = rows.size();
        // A short read means the table has run out. With exactly 60 rows and too few cards, a
        // second read asks for 240, gets 60 and ends here.
        if (works.size() >= wanted || rows.size() < batch)
            return works;
        batch *= 4;
    }
}

} // namespace orvanta
