/*
 * Turns rows of the recordings table into WorkItem values for listings, and moves those rows into
 * the trash, back out of it or out of the table. loadWorks and loadWork both go through
 * fromRecording, which settles the source first, because the source decides whether tutorial data
 * or mark counts are filled in. The filter, count and format functions are pure and work on the
 * finished items. Changes look the row up afresh by id, so a WorkItem already handed out keeps its
 * old values until it is loaded again.
 */
#include "library/WorksCatalog.h"

#include "core/Singleton.h"
#include "database/Chapter.h"
#include "database/DatabaseManager.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "library/ThumbnailService.h"
#include "tutorial/TutorialStore.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace orvanta::services::library
{

namespace
{

constexpr int kMaxRows = 5000;

// Paths are split and searched by '/' below, so native separators have to go first; where '/' is
// already the separator the text comes back unchanged.
QString slashed(const QString& path)
{
    return QDir::fromNativeSeparators(path);
}

// <...>/tutorials/<id>/<folder>/<file>: the id, when TutorialStore accepts it.
QString tutorialIdBeside(const QString& path, const QString& folder)
{
    // Made absolute and cleaned before the split, so that "." and ".." parts cannot shift the
    // positions counted from the end.
    const QString clean = QDir::cleanPath(slashed(QFileInfo(path).absoluteFilePath()));
    const QStringList parts = clean.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    // Positions count back from the file name: "/v/tutorials/tut_1/build/a.mp4" splits into 6
    // parts, the first empty, with the folder at 4, the id at 3 and "tutorials" at 2. Fewer than 4
    // parts would make n - 4 negative.
    if (n <= 3 || parts.at(n - 2) != folder || parts.at(n - 4) != QLatin1String("tutorials"))
        return {};
    const QString id = parts.at(n - 3);
    return tutorial::TutorialStore::isValidId(id) ? id : QString();
}

// A summary with loaded false stands for no root, no id or a project that does not load; its
// counts stay 0, and callers test loaded before they trust stepCount.
TutorialSummary summarize(const QString& tutorialsRoot, const QString& id)
{
    TutorialSummary summary;
    if (tutorialsRoot.isEmpty() || id.isEmpty())
        return summary;
    const std::optional<tutorial::Tutorial> t = tutorial::TutorialStore(tutorialsRoot).load(id);
    if (!t)
        return summary;
    summary.loaded = true;
    summary.stepCount = int(t->steps.size());
    for (int i = 0; i < t->steps.size(); ++i) {
        const tutorial::TutorialStep& step = t->steps.at(i);
        if (step.voice)
            summary.narrationMs += step.voice->durationMs;
        // Stored 1-based for display: a step at index 2 that needs a retake is listed as 3.
        if (step.status == tutorial::StepStatus::NeedsRetake)
            summary.retakeSteps.append(i + 1);
    }
    return summary;
}

} // namespace

// A title of blanks counts as missing, and the file name without its last suffix takes its place:
// "demo.v2.mp4" gives "demo.v2". A real title is returned untrimmed.
QString titleOf(const database::Recording& row)
{
    if (!row.title.trimmed().isEmpty())
        return row.title;
    return QFileInfo(row.filePath).completeBaseName();
}

std::optional<database::Recording> findIncludingDeleted(int id)
{
    if (std::optional<database::Recording> row = database::Recording::findById(id))
        return row;
    // The direct lookup comes first because it is cheap; this scan is for rows it does not return,
    // and reaches no further than kMaxRows rows.
    for (const database::Recording& row : database::Recording::fetchAllIncludingDeleted(kMaxRows)) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

// The cache belongs to the caller and lives for one listing, so several videos of the same
// tutorial share one read of its project.
WorkItem fromRecording(const database::Recording& row, const QHash<int, int>& chapterCounts,
    const QHash<int, int>& markCounts, const QString& tutorialsRoot, QHash<QString, TutorialSummary>& cache)
{
    WorkItem work;
    work.id = row.id;
    work.title = titleOf(row);
    work.source = workSourceFor(row.captureMode, row.tags, row.filePath);
    work.durationMs = row.durationMs;
    work.fileSizeBytes = row.fileSize;
    work.createdAt = dbTimeToLocal(row.createdAt);
    work.filePath = slashed(row.filePath);
    work.thumbnailPath = row.thumbnailPath;
    work.fileExists = !row.filePath.isEmpty() && QFileInfo::exists(row.filePath);
    work.deleted = row.isDeleted;
    work.chapterCount = chapterCounts.value(row.id, 0);
    work.takeTutorialId = tutorialIdForTakePath(row.filePath);
    if (work.source == WorkSource::TutorialVideo) {
        work.tutorialId = tutorialIdForPath(row.filePath);
        auto it = cache.find(work.tutorialId);
        // Failed loads are cached as well, under the empty id too, so a broken project is not read
        // again for the next row.
        if (it == cache.end())
            it = cache.insert(work.tutorialId, summarize(tutorialsRoot, work.tutorialId));
        // When the project cannot be read, the chapter count stands in for the steps; narration
        // and retakes then stay at 0 and empty.
        work.stepCount = it->loaded ? it->stepCount : work.chapterCount;
        work.narrationMs = it->narrationMs;
        work.retakeSteps = it->retakeSteps;
    } else if (work.chapterCount == 0) {
        work.markCount = markCounts.value(row.id, 0);
    }
    return work;
}

QString libraryUnavailableReason()
{
    return Singleton<database::DatabaseManager>::instance().unavailableReason();
}

QList<WorkItem> loadWorks(bool trash, const QString& tutorialsRoot)
{
    const QHash<int, int> chapters = database::Chapter::countsByRecording();
    const QHash<int, int> marks = database::RecordingMark::countsByRecording();
    const QList<database::Recording> rows
        = trash ? database::Recording::fetchAllIncludingDeleted(kMaxRows) : database::Recording::fetchRecent(kMaxRows);
    QHash<QString, TutorialSummary> cache;
    QList<WorkItem> works;
    for (const database::Recording& row : rows) {
        // The trash query returns live rows as well, so this test separates them; the live query
        // goes through the same test.
        if (row.isDeleted == trash)
            works.append(fromRecording(row, chapters, marks, tutorialsRoot, cache));
    }
    return works;
}

bool loadWork(int id, const QString& tutorialsRoot, WorkItem* out)
{
    // A work in the trash is not opened as a live one: it is restored first.
    const std::optional<database::Recording> row = database::Recording::findById(id);
    if (!row || row->isDeleted)
        return false;
    // With a null out the call is a plain existence check and skips the chapter, mark and project
    // reads.
    if (out) {
        QHash<int, int> marks;
        const int markCount = int(database::RecordingMark::findByRecording(id).size());
        // fromRecording expects a map from recording id to mark count, so the single count is
        // wrapped in one; a missing entry reads as 0.
        if (markCount > 0)
            marks.insert(id, markCount);
        QHash<QString, TutorialSummary> cache;
        *out = fromRecording(*row, database::Chapter::countsByRecording(), marks, tutorialsRoot, cache);
    }
    return true;
}

bool matchesFilter(const WorkItem& work, WorkFilter filter)
{
    switch (filter) {
    case WorkFilter::Tutorials:
        return work.source == WorkSource::TutorialVideo;
    case WorkFilter::Recordings:
        return work.source != WorkSource::TutorialVideo;
    default:
        return true;
    }
}

bool matchesQuery(const WorkItem& work, const QString& query)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return true;
    // Matches the title or the bare file name; the folders are left out, or a query such as
    // "tutorials" would hit every video stored below that folder.
    return work.title.contains(q, Qt::CaseInsensitive)
        || QFileInfo(work.filePath).fileName().contains(q, Qt::CaseInsensitive);
}

// Both tests must pass, and the order of the input is kept, so a list sorted by loadWorks stays
// sorted.
QList<WorkItem> filterWorks(const QList<WorkItem>& works, WorkFilter filter, const QString& query)
{
    QList<WorkItem> kept;
    for (const WorkItem& work : works) {
        if (matchesFilter(work, filter) && matchesQuery(work, query))
            kept.append(work);
    }
    return kept;
}

QList<WorkItem> withoutTakes(const QList<WorkItem>& works)
{
    QList<WorkItem> kept;
    for (const WorkItem& work : works) {
        if (work.takeTutorialId.isEmpty())
            kept.append(work);
    }
    return kept;
}

// Whatever is not a tutorial video counts as a recording, so total is always tutorials plus
// recordings. Takes are included unless the caller ran withoutTakes first.
WorkCounts countWorks(const QList<WorkItem>& works)
{
    WorkCounts counts;
    for (const WorkItem& work : works) {
        ++counts.total;
        if (work.source == WorkSource::TutorialVideo)
            ++counts.tutorials;
        else
            ++counts.recordings;
        counts.totalBytes += work.fileSizeBytes;
    }
    return counts;
}

int recordingSegmentCount(const WorkItem& work)
{
    if (work.chapterCount > 0)
        return work.chapterCount;
    // Marks are cut points, so 3 marks give 4 segments; without marks the result is 0, not 1.
    return work.markCount > 0 ? work.markCount + 1 : 0;
}

QString workSourceLabel(WorkSource source)
{
    switch (source) {
    case WorkSource::TutorialVideo:
        return QStringLiteral("教程成片");
    case WorkSource::AiRecording:
        return QStringLiteral("AI 录制");
    case WorkSource::ImportedVideo:
        return QStringLiteral("导入视频");
    default:
        return QStringLiteral("手动录制");
    }
}

int kindForSource(WorkSource source)
{
    return source == WorkSource::TutorialVideo ? 0 : 1;
}

// The first match wins, so the order is part of the rule: capture mode beats tags, and a row
// tagged both "ai-recording" and "imported" is an AI recording. The path test catches untagged
// files below a tutorial folder. backfillAiRecordingTags relies on ManualRecording meaning that
// nothing else matched.
WorkSource workSourceFor(const QString& captureMode, const QString& tags, const QString& filePath)
{
    if (captureMode == QLatin1String("tutorial"))
        return WorkSource::TutorialVideo;
    if (hasTag(tags, QStringLiteral("ai-recording")))
        return WorkSource::AiRecording;
    if (slashed(filePath).contains(QLatin1String("/tutorials/tut_"), Qt::CaseInsensitive))
        return WorkSource::AiRecording;
    if (hasTag(tags, QStringLiteral("imported")))
        return WorkSource::ImportedVideo;
    return WorkSource::ManualRecording;
}

bool hasTag(const QString& tags, const QString& tag)
{
    const QStringList parts = tags.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Whole entries are compared, so "ai" does not match "ai-recording", while " Imported"
        // does match "imported".
        if (part.trimmed().compare(tag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Adding a tag twice leaves the text as it was, and blank text is replaced so that no leading
// comma appears: "a" plus "b" gives "a,b".
QString addTag(const QString& tags, const QString& tag)
{
    if (hasTag(tags, tag))
        return tags;
    if (tags.trimmed().isEmpty())
        return tag;
    return tags + QLatin1Char(',') + tag;
}

QString tutorialIdForPath(const QString& path)
{
    return tutorialIdBeside(path, QStringLiteral("build"));
}

QString tutorialIdForTakePath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return tutorialIdBeside(path, QStringLiteral("takes"));
}

// Cuts to whole seconds before splitting: 59999 ms gives "00:59" and 3661000 ms gives "1:01:01".
// Zero and negative lengths show as "00:00".
QString formatClock(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("00:00");
    const qint64 s = ms / 1000;
    if (ms >= 3600000)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

QString formatClockShort(qint64 ms)
{
    if (ms < 1)
        return QStringLiteral("0:00");
    const qint64 s = ms / 1000;
    if (ms < 3600000)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

// Units are powers of 1024 and each rounds its own way: GB keeps one decimal, MB goes to the
// nearest whole number (1572864 bytes, 1.5 units, shows "2 MB"), and KB is cut down.
QString formatSize(qint64 bytes)
{
    constexpr qint64 kGiB = qint64(1) << 30;
    constexpr qint64 kMiB = qint64(1) << 20;
    if (bytes >= kGiB)
        return QStringLiteral("%1 GB").arg(double(bytes) / double(kGiB), 0, 'f', 1);
    if (bytes >= kMiB)
        return QStringLiteral("%1 MB").arg(qint64(std::llround(double(bytes) / double(kMiB))));
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    // A file of 1 to 1023 bytes would divide to 0, so it is raised to 1 KB and does not look
    // empty.
    return QStringLiteral("%1 KB").arg(std::max<qint64>(1, bytes / 1024));
}

// Negative lengths are raised to 0; 2340 ms gives "2.3s".
QString formatSeconds(qint64 ms)
{
    return QStringLiteral("%1s").arg(double(std::max<qint64>(ms, 0)) / 1000.0, 0, 'f', 1);
}

// Compares calendar dates, not elapsed hours, so 23:59 seen two minutes later already counts as
// yesterday. Both times must be in the same zone, since their dates are compared as they stand.
QString formatWorkTime(const QDateTime& time, const QDateTime& now)
{
    if (!time.isValid())
        return {};
    const QString hm = time.toString(QStringLiteral("HH:mm"));
    if (time.date() == now.date())
        return QStringLiteral("今天 %1").arg(hm);
    // Tested before the year, so that 31 December still reads as yesterday on 1 January.
    if (time.date() == now.date().addDays(-1))
        return QStringLiteral("昨天 %1").arg(hm);
    if (time.date().year() == now.date().year())
        return time.toString(QStringLiteral("MM-dd HH:mm"));
    return time.toString(QStringLiteral("yyyy-MM-dd"));
}

QDateTime dbTimeToLocal(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    if (time.timeSpec() == Qt::UTC)
        return time.toLocalTime();
    // The date and clock digits are kept and relabelled as UTC, then converted: at UTC+8, 04:00
    // becomes 12:00. Passing a time that is already local would therefore shift it a second time.
    return QDateTime(time.date(), time.time(), Qt::UTC).toLocalTime();
}

bool trashWork(int id)
{
    std::optional<database::Recording> row = database::Recording::findById(id);
    return row && row->remove();
}

bool restoreWork(int id)
{
    std::optional<database::Recording> row = findIncludingDeleted(id);
    if (!row)
        return false;
    // A live work counts as restored, without a write, so repeating the call does no harm.
    if (!row->isDeleted)
        return true;
    row->isDeleted = false;
    return row->store();
}

bool purgeWork(int id)
{
    std::optional<database::Recording> row = findIncludingDeleted(id);
    // The thumbnails go after the row, so a failed delete leaves the work with its pictures.
    if (!row || !row->hardRemove())
        return false;
    history::ThumbnailService::purgeCacheFor(id);
    return true;
}

// A row that fails to purge is passed over and not counted, so the result can be lower than the
// number of rows in the trash.
int emptyTrash()
{
    int purged = 0;
    for (const database::Recording& row : database::Recording::fetchAllIncludingDeleted(kMaxRows)) {
        if (row.isDeleted && purgeWork(row.id))
            ++purged;
    }
    return purged;
}

} // namespace orvanta::services::library
