/*
 * Answers two read-only library queries, one listing works and one describing a single work, and
 * matches video paths to works and tutorials. Both queries first ask whether the library could be
 * opened and pass its reason on as a failure. They share the rule that the capture mode decides
 * between tutorial and recording. The dispatcher reaches them through handlers set up at
 * registration, and the replies are JSON built from database rows plus a few checks on disk.
 */
#include "mcp/tools/WorksTools.h"

#include "database/Chapter.h"
#include "database/Recording.h"
#include "database/RecordingMark.h"
#include "database/Subtitle.h"
#include "library/WorksCatalog.h"
#include "mcp/protocol/ToolCatalog.h"
#include "mcp/server/McpEventBus.h"
#include "mcp/server/McpToolDispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace orvanta::mcp
{

using database::Recording;

namespace
{

// Applied before any filter, so matches beyond these rows are neither listed nor counted in the
// total.
constexpr int kListRows = 1000;
// Bounds the second lookup in workGet, which goes through rows one by one.
constexpr int kScanRows = 5000;
// Limits the subtitle items in one reply; the full count is still reported beside them.
constexpr int kMaxSubtitleItems = 500;

// The test relies on the exact text that registerTutorialWork stores, so both must change
// together.
bool isTutorialWork(const Recording& row)
{
    return row.captureMode == QLatin1String("tutorial");
}

QString titleOf(const Recording& row)
{
    return services::library::titleOf(row);
}

// An invalid time gives an empty string.
QString dbTimeIso(const QDateTime& time)
{
    if (!time.isValid())
        return {};
    // A time not marked as UTC is relabelled, not converted: a stored 10:00 stays 10:00 and only
    // gains the UTC mark. Converting it would shift it by the machine's offset.
    const QDateTime utc = time.timeSpec() == Qt::UTC ? time : QDateTime(time.date(), time.time(), Qt::UTC);
    return McpEventBus::isoTime(utc);
}

QString nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// The chapter count and `takeOf` come from the caller, which has already worked them out for
// filtering and counting. Duration is given in seconds here, so 90500 ms becomes 90.5, while
// workGet reports milliseconds.
QJsonObject listRow(const Recording& row, int chapters, const QString& takeOf)
{
    QJsonObject o { { QStringLiteral("id"), row.id }, { QStringLiteral("title"), titleOf(row) },
        { QStringLiteral("type"), isTutorialWork(row) ? QStringLiteral("tutorial") : QStringLiteral("recording") },
        { QStringLiteral("duration_s"), double(row.durationMs) / 1000.0 }, { QStringLiteral("chapters"), chapters },
        { QStringLiteral("created_at"), dbTimeIso(row.createdAt) },
        { QStringLiteral("path"), nativePath(row.filePath) },
        { QStringLiteral("flags"),
            QJsonObject { { QStringLiteral("favorite"), row.isFavorite },
                { QStringLiteral("file_exists"), QFileInfo::exists(row.filePath) },
                { QStringLiteral("has_summary"), !row.summary.trimmed().isEmpty() },
                { QStringLiteral("trashed"), row.isDeleted } } } };
    if (isTutorialWork(row)) {
        o.insert(QStringLiteral("tutorial_id"), tutorialIdForWorkPath(row.filePath));
        // A tutorial has one chapter per step, so the same number serves as both.
        o.insert(QStringLiteral("steps"), chapters);
    } else if (!takeOf.isEmpty()) {
        o.insert(QStringLiteral("take_of"), takeOf);
    }
    return o;
}

// The tools' answer while the library could not be opened: its reason, never an empty list.
std::optional<ToolReply> unopenedLibrary()
{
    // An empty reason means the library is usable, and the caller goes on when it gets no value.
    const QString problem = services::library::libraryUnavailableReason();
    if (problem.isEmpty())
        return std::nullopt;
    return ToolReply::failure(ErrorCode::Error, problem);
}

// Rows pass the take, type and text filters in that order; what survives is counted, then added
// while there is room. `total` can therefore exceed the number of works returned: 30 matches with
// a limit of 20 give 20 works and a total of 30.
ToolReply worksList(const QJsonObject& args)
{
    if (std::optional<ToolReply> refused = unopenedLibrary())
        return *refused;
    const QString type = args.value(QStringLiteral("type")).toString();
    // Without a type both kinds are listed. A value other than the two compared below filters
    // nothing either.
    const bool hasType = args.contains(QStringLiteral("type"));
    const QString query = args.value(QStringLiteral("query")).toString().trimmed();
    const int limit = args.value(QStringLiteral("limit")).toInt(20);
    const bool includeTrash = args.value(QStringLiteral("include_trash")).toBool(false);
    const bool includeTakes = args.value(QStringLiteral("include_takes")).toBool(false);

    const QList<Recording> rows
        = includeTrash ? Recording::fetchAllIncludingDeleted(kListRows) : Recording::fetchRecent(kListRows);
    // Fetched once for all rows, so the loop needs no chapter query per work. A work that is not
    // in the map counts as 0.
    const QHash<int, int> chapterCounts = database::Chapter::countsByRecording();
    QJsonArray works;
    int total = 0;
    for (const Recording& row : rows) {
        const bool tutorial = isTutorialWork(row);
        // Only recordings are looked up as step takes. Takes are left out unless asked for, even
        // when the type filter is "recording".
        const QString takeOf = tutorial ? QString() : tutorialIdForTakeFile(row.filePath);
        if (!takeOf.isEmpty() && !includeTakes)
            continue;
        if (hasType && type == QLatin1String("tutorial") && !tutorial)
            continue;
        if (hasType && type == QLatin1String("recording") && tutorial)
            continue;
        if (!query.isEmpty()) {
            // The fields are joined into one text, so a query matches in any of them, whatever its
            // case.
            const QString haystack
                = QStringList { titleOf(row), row.fileName, row.tags, row.notes }.join(QLatin1Char(' '));
            if (!haystack.contains(query, Qt::CaseInsensitive))
                continue;
        }
        ++total;
        // Continues instead of breaking, because the later matches still have to be counted.
        if (works.size() >= limit)
            continue;
        works.append(listRow(row, chapterCounts.value(row.id, 0), takeOf));
    }
    return ToolReply::success({ { QStringLiteral("works"), works }, { QStringLiteral("total"), total } });
}

// Collects the row, its marks, chapters and subtitles into one reply. An id that is missing or not
// an integer is read as 0.
ToolReply workGet(const QJsonObject& args)
{
    if (std::optional<ToolReply> refused = unopenedLibrary())
        return *refused;
    const int id = args.value(QStringLiteral("id")).toInt(0);
    std::optional<Recording> found = Recording::findById(id);
    if (!found) {
        // The second look includes deleted rows, so a trashed work can still be described; its
        // `trashed` flag tells the client.
        for (const Recording& row : Recording::fetchAllIncludingDeleted(kScanRows)) {
            if (row.id == id) {
                found = row;
                break;
            }
        }
    }
    if (!found)
        return ToolReply::failure(
            ErrorCode::NotFound, QStringLiteral("没有 id=%1 的作品。先调 works_list 拿准确的 id。").arg(id));
    const Recording& row = *found;

    QJsonArray marks;
    for (const database::RecordingMark& mark : database::RecordingMark::findByRecording(id)) {
        QJsonObject m { { QStringLiteral("at_ms"), mark.offsetMs },
            { QStringLiteral("kind"), database::RecordingMark::kindToString(mark.kind) } };
        if (!mark.label.isEmpty())
            m.insert(QStringLiteral("note"), mark.label);
        marks.append(m);
    }
    QJsonArray chapters;
    for (const database::Chapter& chapter : database::Chapter::findByRecording(id)) {
        chapters.append(QJsonObject { { QStringLiteral("start_ms"), chapter.startMs },
            { QStringLiteral("end_ms"), chapter.endMs }, { QStringLiteral("title"), chapter.title } });
    }
    const QList<database::Subtitle> subtitles = database::Subtitle::findByRecording(id);
    QJsonArray items;
    for (const database::Subtitle& s : subtitles) {
        // With 620 subtitles the reply holds 500 items, a count of 620 and `truncated` true. With
        // exactly 500 nothing is cut and `truncated` is false.
        if (items.size() >= kMaxSubtitleItems)
            break;
        items.append(QJsonObject { { QStringLiteral("start_ms"), s.startMs }, { QStringLiteral("end_ms"), s.endMs },
            { QStringLiteral("text"), s.polishedText.isEmpty() ? s.rawText : s.polishedText } });
    }
    const bool tutorial = isTutorialWork(row);
    QJsonObject o { { QStringLiteral("id"), row.id }, { QStringLiteral("title"), titleOf(row) },
        { QStringLiteral("type"), tutorial ? QStringLiteral("tutorial") : QStringLiteral("recording") },
        { QStringLiteral("path"), nativePath(row.filePath) },
        { QStringLiteral("file_exists"), QFileInfo::exists(row.filePath) },
        { QStringLiteral("size_bytes"), row.fileSize }, { QStringLiteral("duration_ms"), row.durationMs },
        { QStringLiteral("created_at"), dbTimeIso(row.createdAt) }, { QStringLiteral("capture_mode"), row.captureMode },
        { QStringLiteral("audio_source"), row.audioSource }, { QStringLiteral("video_encoder"), row.videoEncoder },
        { QStringLiteral("tags"), row.tags }, { QStringLiteral("notes"), row.notes },
        { QStringLiteral("summary"), row.summary }, { QStringLiteral("favorite"), row.isFavorite },
        { QStringLiteral("trashed"), row.isDeleted }, { QStringLiteral("marks"), marks },
        { QStringLiteral("chapters"), chapters },
        { QStringLiteral("subtitles"),
            QJsonObject { { QStringLiteral("count"), subtitles.size() },
                { QStringLiteral("truncated"), subtitles.size() > kMaxSubtitleItems },
                { QStringLiteral("items"), items } } } };
    if (tutorial) {
        o.insert(QStringLiteral("tutorial_id"), tutorialIdForWorkPath(row.filePath));
        o.insert(QStringLiteral("steps"), chapters.size());
        const QFileInfo file(row.filePath);
        // Sidecar files share the video's folder and name without its last suffix: build/a.b.mp4
        // leads to build/a.b.srt and build/a.b.chapters.json. Each path is reported only if that
        // file exists.
        const QString base = file.path() + QLatin1Char('/') + file.completeBaseName();
        if (QFileInfo::exists(base + QStringLiteral(".srt")))
            o.insert(QStringLiteral("srt_path"), nativePath(base + QStringLiteral(".srt")));
        if (QFileInfo::exists(base + QStringLiteral(".chapters.json")))
            o.insert(QStringLiteral("chapters_path"), nativePath(base + QStringLiteral(".chapters.json")));
    }
    return ToolReply::success(o);
}

} // namespace

// Relative paths are made absolute but links are not resolved, so the same video reached through a
// link does not match.
std::optional<int> workIdForPath(const QString& path)
{
    const QString target = QFileInfo(path).absoluteFilePath();
    for (const Recording& row : Recording::fetchRecent(50)) {
        if (QFileInfo(row.filePath).absoluteFilePath() == target) // paths differ by case on Linux
            return row.id;
    }
    return std::nullopt;
}

QString tutorialIdForWorkPath(const QString& path)
{
    return services::library::tutorialIdForPath(path);
}

QString tutorialIdForTakeFile(const QString& path)
{
    return services::library::tutorialIdForTakePath(path);
}

// Each handler ignores the call context and returns its finished reply from within the call.
void registerWorkTools(McpToolDispatcher& dispatcher)
{
    ToolSpec list;
    list.decl = builtinToolDecl(QStringLiteral("works_list"));
    list.handler = [](const CallContext&, const QJsonObject& args) { return worksList(args); };
    dispatcher.registerTool(list);
    ToolSpec get;
    get.decl = builtinToolDecl(QStringLiteral("work_get"));
    get.handler = [](const CallContext&, const QJsonObject& args) { return workGet(args); };
    dispatcher.registerTool(get);
}

} // namespace orvanta::mcp
