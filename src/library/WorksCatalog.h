#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace orvanta::database
{
class Recording;
}

namespace orvanta::services::library
{

// Where a work came from.
enum class WorkSource : int { TutorialVideo = 0, ManualRecording = 1, AiRecording = 2, ImportedVideo = 3 };

// The library's filter tabs; values other than 1 and 2 act as All.
enum class WorkFilter : int { All = 0, Tutorials = 1, Recordings = 2 };

// One library entry, built from one recordings row.
struct WorkItem {
    int id = 0;
    QString title;
    WorkSource source = WorkSource::ManualRecording;
    qint64 durationMs = 0;
    qint64 fileSizeBytes = 0;
    QDateTime createdAt; // local time
    QString filePath; // '/' separators
    QString thumbnailPath;
    bool fileExists = false;
    bool deleted = false; // in the trash
    int chapterCount = 0;
    int markCount = 0; // only for works that are not tutorial videos and have no chapters
    QString tutorialId; // tutorial videos: the tutorial of the build folder
    int stepCount = 0;
    qint64 narrationMs = 0;
    QList<int> retakeSteps; // 1-based step numbers whose status is needs_retake
    QString takeTutorialId; // per-step takes: their tutorial
};

struct WorkCounts {
    int total = 0;
    int tutorials = 0;
    int recordings = 0;
    qint64 totalBytes = 0;
};

// What a listing needs of one tutorial project, read once per tutorial id and listing.
struct TutorialSummary {
    bool loaded = false;
    int stepCount = 0;
    qint64 narrationMs = 0;
    QList<int> retakeSteps;
};

// The works catalog: free functions over the recordings table, called on the GUI thread. A listing
// reads at most the 5000 newest rows, the chapter and mark counts in one grouped query each, and
// each tutorial's project file at most once.

// Why the library (the database) cannot be used in this run, with what to do, or empty when it
// can: the listings below are then empty because nothing could be read, not because there are no
// works, and every page and tool says so instead of showing an empty library. Any thread.
QString libraryUnavailableReason();

// Live works (trash false) or only the trash (trash true), newest first.
QList<WorkItem> loadWorks(bool trash, const QString& tutorialsRoot);
// True when the work exists and is not in the trash; fills *out when given.
bool loadWork(int id, const QString& tutorialsRoot, WorkItem* out);

QList<WorkItem> filterWorks(const QList<WorkItem>& works, WorkFilter filter, const QString& query);
bool matchesFilter(const WorkItem& work, WorkFilter filter);
bool matchesQuery(const WorkItem& work, const QString& query);
QList<WorkItem> withoutTakes(const QList<WorkItem>& works);
WorkCounts countWorks(const QList<WorkItem>& works);
// Segments a card shows: chapters, else marks + 1, else 0.
int recordingSegmentCount(const WorkItem& work);

QString workSourceLabel(WorkSource source);
// 0 for tutorial videos, 1 for everything else.
int kindForSource(WorkSource source);
WorkSource workSourceFor(const QString& captureMode, const QString& tags, const QString& filePath);

// Tags are one comma-separated text, compared trimmed and without regard to case.
bool hasTag(const QString& tags, const QString& tag);
QString addTag(const QString& tags, const QString& tag);

// The tutorial id of <...>/tutorials/<id>/build/<file> (tutorialIdForPath) or
// <...>/tutorials/<id>/takes/<file> (tutorialIdForTakePath), after the path is made absolute and
// cleaned; empty for any other path and for an id that TutorialStore would refuse.
QString tutorialIdForPath(const QString& path);
QString tutorialIdForTakePath(const QString& path);

// Every length the pages show is in whole seconds, cut down: "00:05" ("1:00:00" from one
// hour on); formatClockShort drops the leading zero of the minutes ("0:05").
QString formatClock(qint64 ms);
QString formatClockShort(qint64 ms);
// The one size text of a file: "179 KB", "1 MB", "1.5 GB".
QString formatSize(qint64 bytes);
QString formatSeconds(qint64 ms);
QString formatWorkTime(const QDateTime& time, const QDateTime& now);
// A database time (UTC without a zone) as local time.
QDateTime dbTimeToLocal(const QDateTime& time);

// The video file is never touched; purging also deletes the cached thumbnails.
bool trashWork(int id);
bool restoreWork(int id);
bool purgeWork(int id);
int emptyTrash();

// Helpers shared with the maintenance passes.
QString titleOf(const database::Recording& row);
std::optional<database::Recording> findIncludingDeleted(int id);
WorkItem fromRecording(const database::Recording& row, const QHash<int, int>& chapterCounts,
    const QHash<int, int>& markCounts, const QString& tutorialsRoot, QHash<QString, TutorialSummary>& cache);

} // namespace orvanta::services::library
