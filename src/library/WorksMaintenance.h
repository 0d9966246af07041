#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvanta::services::library
{

// A span of time in which an AI client started a recording; ignored when either end is invalid.
struct AiStartWindow {
    QDateTime start;
    QDateTime end;
};

// What to do with a tutorial's per-step takes.
enum class TakeSync : int { Trash = 0, Restore = 1, Purge = 2 };

// A take row that cleanupOrphanTakes removed.
struct OrphanTake {
    int recordingId = 0;
    QString title;
    QString path; // '/' separators
    QString tutorialId;
    bool purged = false; // deleted for good (false: moved to the trash)
};

// Passes that keep the recordings table in step with facts recorded elsewhere. GUI thread; each
// reads at most the 5000 newest rows once.

// Tags "ai-recording" on manual recordings whose default file name ("Orvanta_yyyyMMdd_HHmmss[_n].mp4")
// falls inside a window widened by 2000 ms each side. Returns how many rows were tagged.
int backfillAiRecordingTags(const QList<AiStartWindow>& windows);
bool fileNameMatchesAiStart(const QString& fileName, const QList<AiStartWindow>& windows);

// Trashes, restores or purges the takes of one tutorial (rows only); returns how many changed.
int syncTutorialTakes(const QString& tutorialId, TakeSync mode);

// Take rows whose video is gone: soft-deleted while their tutorial is in the tutorial trash,
// purged otherwise. Takes under a missing tutorials folder are left alone.
QList<OrphanTake> cleanupOrphanTakes();

} // namespace orvanta::services::library
