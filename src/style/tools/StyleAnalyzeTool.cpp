// style_analyze: reads the caller's sources, gathers one transcript per source in the cheapest
// way that exists (subtitle files, a work's stored subtitles, a subtitle file beside a video,
// the transcript cache) and replies with the style analysis. Library look-ups and the reply run
// on the GUI thread; the subtitle files are collected, read and parsed, cache entries read, and
// the analysis computed on the analysis pool, under a run that stops the work when the client
// goes or its wait ends.

#include "style/tools/StyleAnalyzePlan.h"

#include "core/AppIdentity.h"
#include "fs/SafeRemove.h"
#include "fs/UserFiles.h"
#include "style/StyleAnalysis.h"
#include "style/StyleProfile.h"
#include "style/TranscriptCache.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <optional>

namespace orvanta::mcp
{

using services::style::AnalyzeSource;
using services::style::Cue;
using services::style::TranscriptCache;

namespace
{

const char kNext[] = "按 draft_hints 把 draft_profile 的 writing 补全、改好 meta.id / name，再 "
                     "style_save(profile, status=\"draft\")；本工具不保存任何东西";

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A subtitle file read: its cues, or why there are none.
struct SubtitleRead {
    QList<Cue> cues;
    QString problem; // the reader's reason ("这是一个链接", "不是普通文件", "文件太大", …)
};

// A subtitle file's cues, through the shared reader: a link, a file inside the program's data
// folder or one above the per-call cap is never read, and a FIFO swapped in after the files were
// collected is refused without waiting.
SubtitleRead readSubtitleFile(const QString& path, const QString& excludedRoot)
{
    SubtitleRead out;
    const std::optional<services::style::SubtitleFormat> format = services::style::formatForPath(path);
    if (!format || (!excludedRoot.isEmpty() && fs::isInsideResolved(excludedRoot, path)))
        return out;
    const fs::UserFileRead read = fs::readUserFile(path, kAnalyzeMaxBytes, fs::LinkPolicy::Refuse);
    if (!read.ok()) {
        out.problem = read.exists() ? read.reason : QStringLiteral("文件不存在");
        return out;
    }
    out.cues = services::style::parseSubtitle(read.bytes, *format);
    return out;
}

// One work or video as the caller named it, resolved against the library on the GUI thread.
struct MediaItem {
    QString kind; // "work" or "video"
    QString path;
    QString title;
    std::optional<StyleWorkSource> work;
    int unknownWorkId = 0; // a work id the library does not have; nothing else is set then
};

// What the analysis pool found on disk for one media item.
struct MediaFiles {
    bool exists = false;
    QString problem; // why what is at the video's path is no video file; empty when nothing is there
    QList<Cue> sidecar; // the lines of the subtitle file beside the video, when one was usable
    QList<Cue> cached; // the transcript cache's lines, when the ladder got that far and it had some
};

struct Request {
    QString instructor;
    QStringList files;
    QStringList folders;
    QStringList links;
    double maxCost = 0;
    QList<MediaItem> media;
    QString excludedRoot; // the program's data folder
    QString cacheDir; // the transcript cache
    QString cacheRoot; // the folder below which the cache may hold no link
};

struct Gathered {
    QList<AnalyzeSource> sources;
    QJsonArray skipped;
    QStringList warnings;
    QList<MediaFiles> media; // one per Request::media entry
};

// The pool half of the ladder: the subtitle files, and for each work or video without stored
// subtitles its existence, the first subtitle file beside it and the transcript cache.
Gathered gatherFiles(const Request& request, const std::atomic_bool* cancelled)
{
    Gathered out;
    const services::style::CollectedFiles collected = services::style::collectSubtitleFiles(
        request.files, request.folders, kAnalyzeMaxFiles, kAnalyzeMaxBytes, request.excludedRoot);
    out.warnings = collected.warnings;
    for (const QString& file : collected.files) {
        if (cancelled->load())
            return out;
        const SubtitleRead read = readSubtitleFile(file, request.excludedRoot);
        if (!read.problem.isEmpty()) {
            out.skipped.append(
                QJsonObject { { "path", native(file) }, { "reason", QStringLiteral("unreadable — %1").arg(read.problem) } });
            continue;
        }
        const QList<Cue>& cues = read.cues;
        if (cues.isEmpty()) {
            out.skipped.append(QJsonObject { { "path", native(file) }, { "reason", "empty — 没解析出字幕" } });
            continue;
        }
        const QString folder = collected.rootOf.value(file);
        out.sources.append(
            AnalyzeSource { folder.isEmpty() ? QStringLiteral("subtitle_file") : QStringLiteral("subtitle_dir"), file,
                QFileInfo(file).fileName(), QStringLiteral("file"), folder, 0, cues });
    }
    const TranscriptCache cache(request.cacheDir, kTranscriptCacheCap, request.cacheRoot);
    for (const MediaItem& item : request.media) {
        if (cancelled->load())
            return out;
        MediaFiles found;
        if (item.unknownWorkId == 0 && !(item.work && !item.work->cues.isEmpty())) {
            const QFileInfo video(item.path);
            for (const char* ext : { "srt", "vtt", "ass" }) {
                const QString beside
                    = video.absolutePath() + QLatin1Char('/') + video.completeBaseName() + QLatin1Char('.') + ext;
                if (QFileInfo(beside).isFile()) {
                    found.sidecar = readSubtitleFile(beside, request.excludedRoot).cues;
                    break;
                }
            }
            // Opened without waiting (a FIFO has no writer) only to learn what is there.
            fs::UserFile file;
            const fs::UserFile::Status status = file.open(item.path);
            found.exists = status == fs::UserFile::Status::Ok;
            if (!found.exists && status != fs::UserFile::Status::Absent)
                found.problem = file.reason();
            if (found.exists && found.sidecar.isEmpty())
                found.cached = cache.get(TranscriptCache::keyFor(item.path)).value_or(QList<Cue>());
        }
        out.media.append(found);
    }
    return out;
}

// A list argument: absent or null gives none; a string is taken as it is; an array is trimmed
// with empty entries and repeats dropped. Anything else is a problem, and so are more than
// kAnalyzeMaxListEntries entries or an entry longer than kAnalyzeMaxEntryChars.
QStringList stringList(const QJsonObject& sources, const QString& key, QString* problem)
{
    const QJsonValue value = sources.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    const QString wrong = QStringLiteral("sources.%1 必须是字符串数组").arg(key);
    QStringList out;
    if (value.isString()) {
        out.append(value.toString());
    } else if (value.isArray()) {
        QSet<QString> seen;
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isString()) {
                *problem = wrong;
                return {};
            }
            const QString trimmed = entry.toString().trimmed();
            if (!trimmed.isEmpty() && !seen.contains(trimmed)) {
                seen.insert(trimmed);
                out.append(trimmed);
            }
        }
    } else {
        *problem = wrong;
        return {};
    }
    if (out.size() > kAnalyzeMaxListEntries) {
        *problem = QStringLiteral("sources.%1 最多 %2 条（去掉重复后还有 %3 条），请分批调用")
                       .arg(key)
                       .arg(kAnalyzeMaxListEntries)
                       .arg(out.size());
        return {};
    }
    for (const QString& entry : std::as_const(out)) {
        if (entry.size() > kAnalyzeMaxEntryChars) {
            *problem
                = QStringLiteral("sources.%1 里有一条超过 %2 字，不是路径或链接").arg(key).arg(kAnalyzeMaxEntryChars);
            return {};
        }
    }
    return out;
}

ToolReply invalid(const QString& text)
{
    return ToolReply::failure(ErrorCode::Invalid, text);
}

// Steps that need nothing but the arguments; a refusal text, or empty when `request` is filled.
std::optional<ToolReply> readArguments(
    const QJsonObject& args, Request* request, QList<int>* workIds, QStringList* videos)
{
    const QJsonValue sourcesValue = args.value(QLatin1String("sources"));
    if (!sourcesValue.isObject())
        return invalid(
            QStringLiteral("sources 必须是对象 {subtitle_files?, subtitle_dirs?, platform_urls?, videos?, work_ids?}"));
    const QJsonObject sources = sourcesValue.toObject();
    QString problem;
    request->files = stringList(sources, QStringLiteral("subtitle_files"), &problem);
    request->folders = stringList(sources, QStringLiteral("subtitle_dirs"), &problem);
    request->folders += stringList(sources, QStringLiteral("subtitle_dir"), &problem);
    request->links = stringList(sources, QStringLiteral("platform_urls"), &problem);
    *videos = stringList(sources, QStringLiteral("videos"), &problem);
    QSet<int> seenIds;
    for (const QJsonValue& entry : sources.value(QLatin1String("work_ids")).toArray()) {
        const double id = entry.toDouble(0);
        if (!entry.isDouble() || id < 1 || id > 2147483647.0 || id != std::floor(id)) {
            problem = QStringLiteral("sources.work_ids 必须是正整数数组（works_list 的 id）");
        } else if (!seenIds.contains(int(id))) {
            seenIds.insert(int(id));
            workIds->append(int(id));
        }
    }
    if (workIds->size() > kAnalyzeMaxListEntries) {
        problem = QStringLiteral("sources.work_ids 最多 %1 条（去掉重复后还有 %2 条），请分批调用")
                      .arg(kAnalyzeMaxListEntries)
                      .arg(workIds->size());
        workIds->clear();
    }
    static const QStringList allowed { "subtitle_files", "subtitle_dirs", "subtitle_dir", "platform_urls", "videos",
        "work_ids" };
    for (const QString& key : sources.keys()) { // ascending
        if (!allowed.contains(key))
            problem = QStringLiteral("sources 不认识的字段：%1。允许：%2").arg(key, allowed.join(QStringLiteral(", ")));
    }
    if (!problem.isEmpty())
        return invalid(problem);
    if (request->files.isEmpty() && request->folders.isEmpty() && request->links.isEmpty() && videos->isEmpty()
        && workIds->isEmpty())
        return invalid(QStringLiteral(
            "sources 至少给一类来源：subtitle_files / subtitle_dirs / platform_urls / videos / work_ids"));
    const QJsonValue cost = args.value(QLatin1String("max_cost"));
    request->maxCost = cost.isDouble() ? cost.toDouble() : 0;
    if (request->maxCost < 0)
        return invalid(QStringLiteral("max_cost 不能为负（单位：元；缺省 0 = 不允许计费）"));
    return std::nullopt;
}

// The works, then the videos, resolved against the library.
QList<MediaItem> resolveMedia(const StyleToolDeps& deps, const QList<int>& workIds, const QStringList& videos)
{
    QList<MediaItem> media;
    for (const int id : workIds) {
        const std::optional<StyleWorkSource> work = deps.workSource ? deps.workSource(id) : std::nullopt;
        if (!work)
            media.append(MediaItem { QStringLiteral("work"), {}, {}, std::nullopt, id });
        else
            media.append(MediaItem { QStringLiteral("work"), work->path, work->title, work, 0 });
    }
    for (const QString& video : videos) {
        const std::optional<int> id = deps.workIdForPath ? deps.workIdForPath(video) : std::nullopt;
        const std::optional<StyleWorkSource> work = id && deps.workSource ? deps.workSource(*id) : std::nullopt;
        media.append(
            MediaItem { QStringLiteral("video"), video, work ? work->title : QFileInfo(video).fileName(), work, 0 });
    }
    return media;
}

// The ladder for one work or video, from what the pool found on disk.
void addMediaSource(AnalyzePlan& plan, const MediaItem& item, const MediaFiles& files)
{
    if (item.unknownWorkId > 0) {
        plan.skipped.append(QJsonObject {
            { "work_id", item.unknownWorkId }, { "reason", "not_found — 作品库里没有，works_list 看准确 id" } });
        return;
    }
    const int workId = item.work ? item.work->recordingId : 0;
    auto source = [&](const char* origin, const QList<Cue>& cues) {
        plan.sources.append(
            AnalyzeSource { item.kind, item.path, item.title, QString::fromLatin1(origin), {}, workId, cues });
    };
    if (item.work && !item.work->cues.isEmpty()) {
        source("library", item.work->cues);
        return;
    }
    if (!files.sidecar.isEmpty()) {
        source("sidecar", files.sidecar);
        return;
    }
    if (!files.exists) {
        QJsonObject entry { { "path", native(item.path) } };
        if (item.work) {
            entry.insert(QStringLiteral("work_id"), workId);
            entry.insert(QStringLiteral("reason"), QStringLiteral("file_missing — 作品文件不在了，也没有字幕"));
        } else if (!files.problem.isEmpty()) {
            entry.insert(QStringLiteral("reason"), QStringLiteral("unreadable — 视频读不了（%1）").arg(files.problem));
        } else {
            entry.insert(QStringLiteral("reason"), QStringLiteral("not_found — 视频不存在"));
        }
        plan.skipped.append(entry);
        return;
    }
    if (!files.cached.isEmpty()) {
        source("asr_cache", files.cached);
        return;
    }
    if (!item.work) {
        plan.skipped.append(QJsonObject { { "path", native(item.path) },
            { "reason",
                "not_in_library — 旁边没有同名字幕，也不在 Orvanta "
                "作品库里（计费识别只对作品库里的作品做）。给它配一份同名 "
                ".srt，或先导入作品库再传 work_ids" } });
        return;
    }
    plan.candidates.append(AsrCandidate { item.kind, item.path, item.title, workId, item.work->durationMs });
}

// The analysis of the plan on the pool, answered through the run.
void analyzeAndAnswer(const StyleToolsShared& shared, AnalyzeRun& run, AnalyzePlan plan, const QString& instructor,
    const QJsonObject& asr)
{
    const QString styleId = freeDraftId(shared, instructor);
    QPointer<AnalyzeRun> guarded(&run);
    run.run(
        [plan = std::move(plan), instructor, asr, styleId](const std::atomic_bool* cancelled) mutable {
            // The samples are let go with the work, before the pool hands memory back.
            const AnalyzePlan samples = std::move(plan);
            return finishAnalyze(samples, instructor, asr, styleId, cancelled);
        },
        [guarded](const ToolReply& reply) {
            if (guarded)
                guarded->answer(reply);
        });
}

// The GUI-thread half: the ladder's library rungs, then the decision.
void decide(const std::shared_ptr<const StyleToolsShared>& shared, const Request& request, const Gathered& gathered,
    const CallContext& context, AnalyzeRun& run)
{
    AnalyzePlan plan;
    plan.sources = gathered.sources;
    plan.skipped = gathered.skipped;
    plan.warnings = gathered.warnings;
    for (const QString& link : request.links)
        plan.platformHints.append(QJsonObject { { "url", link },
            { "hint",
                QStringLiteral("Orvanta 不下载平台视频。请先用 Quillmoor 的 get_transcript(url=\"%1\") "
                               "取字幕，把结果存成本地 .srt（有时间轴，能算节奏）或 .txt（只有文风），再把文件放进 "
                               "sources.subtitle_files 重新调 style_analyze")
                    .arg(link) } });
    for (qsizetype i = 0; i < request.media.size(); ++i)
        addMediaSource(plan, request.media.at(i), gathered.media.value(i));

    if (!plan.sources.isEmpty()) {
        for (const AsrCandidate& candidate : std::as_const(plan.candidates))
            plan.skipped.append(QJsonObject { { "path", native(candidate.path) }, { "work_id", candidate.workId },
                { "reason", "not_transcribed — 已有免费字幕来源，没有走计费识别" } });
        analyzeAndAnswer(*shared, run, std::move(plan), request.instructor, QJsonObject { { "used", false } });
        return;
    }
    if (plan.candidates.isEmpty()) {
        if (plan.platformHints.isEmpty()) {
            QStringList reasons;
            for (const QJsonValue& entry : std::as_const(plan.skipped))
                reasons.append(entry.toObject().value(QLatin1String("reason")).toString());
            reasons += plan.warnings;
            run.answer(invalid(
                QStringLiteral("no_usable_source — 没有可分析的字幕：%1").arg(reasons.join(QStringLiteral("；")))));
            return;
        }
        QJsonObject data { { "analyzed", false }, { "platform_hints", plan.platformHints },
            { "next",
                "先按 platform_hints 用 Quillmoor get_transcript 取字幕存成本地文件，再以 subtitle_files 重新调 "
                "style_analyze" } };
        if (!plan.skipped.isEmpty())
            data.insert(QStringLiteral("skipped"), plan.skipped);
        if (!plan.warnings.isEmpty())
            data.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(plan.warnings));
        run.answer(ToolReply::success(data));
        return;
    }
    transcribeCandidates(shared, std::move(plan), request.instructor, request.maxCost, context, run.handOver());
}

} // namespace

ToolReply finishAnalyze(const AnalyzePlan& plan, const QString& instructor, const QJsonObject& asr,
    const QString& styleId, const std::atomic_bool* cancelled)
{
    QJsonObject result = services::style::analyzeSources(plan.sources, instructor, styleId, cancelled);
    if (!plan.skipped.isEmpty())
        result.insert(QStringLiteral("skipped"), plan.skipped);
    if (!plan.warnings.isEmpty())
        result.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(plan.warnings));
    if (!plan.platformHints.isEmpty())
        result.insert(QStringLiteral("platform_hints"), plan.platformHints);
    result.insert(QStringLiteral("asr"), asr);
    result.insert(QStringLiteral("analyzed"), true);
    result.insert(QStringLiteral("next"), QString::fromUtf8(kNext));
    return ToolReply::success(result);
}

QString freeDraftId(const StyleToolsShared& shared, const QString& instructor)
{
    const services::style::StyleStore store(shared.deps.stylesRoot());
    const QString base
        = QStringLiteral("analyzed-%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")));
    // Ids of earlier minutes can never come back.
    shared.draftIds.removeIf([&](const QString& taken) { return !taken.contains(base); });
    QString id = base;
    for (int n = 2; store.styleExists(instructor, id) || shared.draftIds.contains(instructor + QLatin1Char('/') + id);
         ++n)
        id = base + QLatin1Char('-') + QString::number(n);
    shared.draftIds.insert(instructor + QLatin1Char('/') + id);
    return id;
}

void replyAnalyzed(const StyleToolsShared& shared, AnalyzePlan plan, const QString& instructor, const QJsonObject& asr,
    const CallContext& context, ToolReplyFn reply)
{
    const QPointer<AnalyzeRun> run = AnalyzeRun::start(shared, context, std::move(reply));
    if (run)
        analyzeAndAnswer(shared, *run, std::move(plan), instructor, asr);
}

void styleAnalyze(const std::shared_ptr<const StyleToolsShared>& shared, const CallContext& context,
    const QJsonObject& args, ToolReplyFn reply)
{
    const services::style::StyleStore store = bootstrappedStyleStore(*shared);
    Request request;
    request.instructor = args.value(QLatin1String("instructor")).toString().trimmed();
    if (request.instructor.isEmpty())
        request.instructor = store.defaults().value(QLatin1String("default_instructor")).toString();
    if (request.instructor.isEmpty())
        request.instructor = QString::fromLatin1(services::style::kDefaultInstructorId);
    if (request.instructor == QLatin1String(services::style::kBuiltinInstructor)
        || !store.instructor(request.instructor)) {
        reply(ToolReply::failure(ErrorCode::NotFound,
            QStringLiteral("讲师 %1 不存在。调 instructor_list 看现有讲师，或先 instructor_save 建讲师")
                .arg(request.instructor)));
        return;
    }
    QList<int> workIds;
    QStringList videos;
    if (const std::optional<ToolReply> refusal = readArguments(args, &request, &workIds, &videos)) {
        reply(*refusal);
        return;
    }
    const QPointer<AnalyzeRun> run = AnalyzeRun::start(*shared, context, std::move(reply));
    if (!run)
        return;
    request.media = resolveMedia(shared->deps, workIds, videos);
    request.excludedRoot = sharedDataPath();
    const QString styles = shared->deps.stylesRoot();
    request.cacheDir = styles + QStringLiteral("/_cache");
    request.cacheRoot = QFileInfo(styles).absolutePath();
    run->run([request](const std::atomic_bool* cancelled) { return gatherFiles(request, cancelled); },
        [shared, request, context, run](const Gathered& gathered) {
            if (run)
                decide(shared, request, gathered, context, *run);
        });
}

} // namespace orvanta::mcp
